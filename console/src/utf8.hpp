#pragma once

#include <cstddef>
#include <string_view>

namespace trajet {

// The length of the valid UTF-8 sequence that starts at `at` (1 for ASCII),
// or 0 when the bytes there are none: a stray continuation byte, an overlong
// form, a surrogate, or beyond U+10FFFF.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The code point of a sequence that utf8_sequence_length accepted whole.
[[nodiscard]] char32_t decode_utf8(std::string_view sequence);

}  // namespace trajet
