#pragma once

// The operating system's words for its own error codes, in UTF-8 and on
// one line.

#include <string>
#include <string_view>
#include <system_error>

namespace discovery::detail {

// The operating system's words for one of its own codes (std::system_category:
// errno on POSIX, GetLastError() on Windows), in UTF-8, as one_line_message
// gives them. Defined once for each platform family.
[[nodiscard]] std::string system_message(int code);

// The system's text for a person, on one line: each line break, with the
// white space around it, becomes one space; the white space at either end
// goes, and so does one full stop that ends the text, which follows a call's
// name and a colon ("CreateFileW COM6: Accès refusé"). Only ASCII bytes are
// looked at, so UTF-8 text stays whole.
[[nodiscard]] std::string one_line_message(std::string_view text);

// A refusal of the operating system that leaves the library: the system's
// own code, in std::system_category(), and a what() of the refused call, a
// colon and system_message(code), in UTF-8. A std::system_error built the
// usual way appends its category's message(), which on Windows is in the
// ANSI code page, and would reach a person as escaped bytes.
class system_failure final : public std::system_error {
public:
    system_failure(int code, std::string_view call);

    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace discovery::detail
