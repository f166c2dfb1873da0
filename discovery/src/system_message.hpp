#pragma once

// The operating system's words for its own error codes, in UTF-8 and on
// one line.

#include <string>
#include <string_view>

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

}  // namespace discovery::detail
