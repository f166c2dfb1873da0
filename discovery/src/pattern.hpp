#pragma once

// Matches an entry name against a shell wildcard of the candidate rules.

#include <string_view>

namespace discovery::detail {

// Whole-name, case-sensitive wildcard match. "*" is any run of characters,
// the empty one included; "[A-Za-z]" is one character from the listed ASCII
// ranges and single characters; every other character stands for itself.
// Bytes are compared as they are, whatever the locale.
[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace discovery::detail
