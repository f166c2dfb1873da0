#pragma once

// The escaping and the survey's JSON share this reading of UTF-8, so that they
// take the same bytes for valid text.

#include <cstddef>
#include <string_view>

namespace trajet {

// Whether `byte` continues a UTF-8 sequence (10xxxxxx) and so starts no
// character: text may be cut before any other byte, and only the others take
// a column on screen.
[[nodiscard]] constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// The length of the valid UTF-8 sequence that starts at `at` (1 for ASCII),
// or 0 when the bytes there are none: a stray continuation byte, an overlong
// form, a surrogate, or beyond U+10FFFF.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The code point of a sequence that utf8_sequence_length accepted whole.
[[nodiscard]] char32_t decode_utf8(std::string_view sequence);

}  // namespace trajet
