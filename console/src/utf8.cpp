// UTF-8 is read strictly here (RFC 3629: no overlong form, no surrogate,
// nothing beyond U+10FFFF), so that escaped text never holds bytes that a
// terminal would decode otherwise.

#include "utf8.hpp"

#include <numeric>

namespace trajet {

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        second_high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < second_low || second > second_high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_utf8_continuation(text[at + i])) {
            return 0;
        }
    }
    return length;
}

char32_t decode_utf8(std::string_view sequence) {
    // The lead byte carries 7 bits of the point alone, and 5, 4 or 3 at the
    // head of two, three or four bytes.
    const unsigned lead_bits = sequence.size() == 1 ? 7U : 7U - static_cast<unsigned>(sequence.size());
    const auto lead = static_cast<char32_t>(static_cast<unsigned char>(sequence[0]) & ((1U << lead_bits) - 1U));
    return std::accumulate(sequence.begin() + 1, sequence.end(), lead, [](char32_t point, char c) {
        return static_cast<char32_t>((point << 6U) | (static_cast<unsigned char>(c) & 0x3FU));
    });
}

}  // namespace trajet
