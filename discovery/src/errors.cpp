// The library's own failures and the operating system's words for an error
// code.

#include "system_message.hpp"

#include <discovery/discovery.hpp>

namespace discovery {

serial_error::serial_error(reason why, const std::string& message) : std::runtime_error(message), why_(why) {}

unsupported_platform::unsupported_platform()
    : std::system_error(std::make_error_code(std::errc::not_supported), "Unsupported platform") {}

const char* unsupported_platform::what() const noexcept {
    // std::system_error appends the code's own text; the message is fixed.
    return "Unsupported platform";
}

namespace detail {

system_failure::system_failure(int code, std::string_view call)
    : std::system_error(code, std::system_category()), message_(std::string(call) + ": " + system_message(code)) {}

}  // namespace detail

std::string error_message(const std::error_code& code) {
    if (code.category() == std::system_category()) {
        return detail::system_message(code.value());
    }
    return code.message();
}

}  // namespace discovery
