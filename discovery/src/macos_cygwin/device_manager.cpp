// macOS and Cygwin have no device manager that sets up a node after the
// kernel makes it: a node in /dev is whole when it appears.

#include "hooks.hpp"

#include <string>

namespace discovery::detail {

bool device_manager_done(const std::string&) {
    return true;
}

}  // namespace discovery::detail
