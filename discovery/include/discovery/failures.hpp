#pragma once

// The failures that the library's calls throw, and the system's words for an
// error code. A refused candidate is no failure: it is a report's state.

#include <discovery/export.hpp>

#include <stdexcept>
#include <string>
#include <system_error>

namespace discovery {

// The serial facility's own failure: the device opened, but it cannot serve
// as a serial port now. The reason tells why; the message names the device.
class DISCOVERY_EXPORT serial_error : public std::runtime_error {
public:
    enum class reason {
        not_a_terminal,  // a file, a pipe or a device that is no terminal
        no_hardware,     // nothing answers: a UART slot with no chip, a line hung up
        in_use,          // held by another program (exclusive mode or a lock)
    };

    serial_error(reason why, const std::string& message);

    [[nodiscard]] reason why() const noexcept { return why_; }

private:
    reason why_;
};

// Raised when the operating system is none of Windows, Linux, Cygwin and
// macOS. It is an operating-system error (a std::system_error) whose what()
// is exactly "Unsupported platform".
class DISCOVERY_EXPORT unsupported_platform : public std::system_error {
public:
    unsupported_platform();

    [[nodiscard]] const char* what() const noexcept override;
};

// The operating system's words for an error code, in UTF-8 and on one line,
// without the full stop that ends the system's own text: "Access denied", or
// "Accès refusé" on a French Windows. On Windows a code of
// std::system_category() is a GetLastError() value, whose text the system
// gives in the user's language; std::error_code::message() gives it in the
// ANSI code page (with mingw-w64's libstdc++), which is not UTF-8, and this
// function gives it in UTF-8. Any other code gives its category's message().
// Throws only std::bad_alloc, or what another category's message() throws.
[[nodiscard]] DISCOVERY_EXPORT std::string error_message(const std::error_code& code);

}  // namespace discovery
