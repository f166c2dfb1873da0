// The POSIX words for an errno value.

#include "system_message.hpp"

#include <system_error>

namespace discovery::detail {

// strerror's text, already on one line: in English, unless the program has
// set a locale of its own (trajet and trajet-survey never do).
std::string system_message(int code) {
    return std::system_category().message(code);
}

}  // namespace discovery::detail
