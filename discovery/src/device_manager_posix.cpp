// macOS and Cygwin: a node in /dev is whole when it appears; nothing sets it
// up afterwards that a watch should wait for.

#include "device_manager.hpp"

namespace discovery::detail {

bool device_manager_done(const std::string&) {
    return true;
}

}  // namespace discovery::detail
