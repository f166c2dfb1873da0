/*
 * Reads and writes UTF-8 by hand as a reference. decode_at reads one scalar value at an offset and
 * gives its byte count, or a length of 0 when the bytes there are not well-formed. valid_utf8
 * walks a whole text with decode_at, one sequence at a time, and stops at the first 0. append_utf8
 * goes the other way and writes a value's shortest form.
 */
#pragma once

// The fuzz targets read UTF-8 here by their own reading of RFC 3629, apart
// from the code under test: the shortest form of a scalar value, nothing
// beyond U+10FFFF, no surrogate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_reference {

struct decoded {
    char32_t point = 0;
    std::size_t length = 0;  // 0: the bytes at that place are no UTF-8
};

// The caller must pass at < text.size(), because text[at] is read unchecked; a lead below 0x80
// keeps length 1 and the byte as its own value.
inline decoded decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t point = lead;
    if (lead >= 0xF8) {
        return {};
    }
    if (lead >= 0xF0) {
        length = 4;
        point = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        point = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        point = lead & 0x1FU;
    } else if (lead >= 0x80) {
        return {};
    }
    // A sequence cut short by the end of the text is rejected rather than read past it.
    if (text.size() - at < length) {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0U) != 0x80U) {
            return {};
        }
        point = (point << 6U) | (next & 0x3FU);
    }
    // Indexed by length, this gives the smallest value that needs that many bytes: C0 80 decodes
    // to 0, which is below 0x80, and E0 80 80 decodes to 0, which is below 0x800, so both overlong
    // forms fail.
    constexpr std::array<std::uint32_t, 5> shortest{0, 0, 0x80, 0x800, 0x10000};
    // F4 90 80 80 decodes to 0x110000, above the limit; ED A0 80 decodes to 0xD800, a surrogate,
    // and is rejected.
    if (point < shortest.at(length) || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return {};
    }
    return {static_cast<char32_t>(point), length};
}

inline bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const decoded sequence = decode_at(text, at);
        if (sequence.length == 0) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

// U+20AC becomes E2, then 0x80 | 0x02, then 0x80 | 0x2C, which is E2 82 AC; the lead takes the
// high bits, and each continuation byte carries six more.
inline void append_utf8(std::string& text, char32_t point) {
    const auto byte = [&text](std::uint32_t value) { text += static_cast<char>(value); };
    if (point < 0x80) {
        byte(point);
        return;
    }
    if (point < 0x800) {
        byte(0xC0U | (point >> 6U));
    } else if (point < 0x10000) {
        byte(0xE0U | (point >> 12U));
        byte(0x80U | ((point >> 6U) & 0x3FU));
    } else {
        byte(0xF0U | (point >> 18U));
        byte(0x80U | ((point >> 12U) & 0x3FU));
        byte(0x80U | ((point >> 6U) & 0x3FU));
    }
    byte(0x80U | (point & 0x3FU));
}

}  // namespace fuzz_reference
