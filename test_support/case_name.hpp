#pragma once

// Names for the rows of a table of cases, as GoogleTest and ctest show them:
// short, made of what a test name may hold, and saying which case it is.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace trajet_test {

// The row's number, then its texts as words: ASCII letters and digits as
// they are, each other byte that is no printable ASCII (a control, a byte of
// UTF-8) as "x" and its two hex digits, each run of the rest (space,
// punctuation) as the underscore between words; an empty text is "empty".
// So row 3 of "tty[A-Za-z]*" and "ttyS0" is "3_tty_A_Za_z_ttyS0", and of
// "\x1b[2J" "3_x1b_2J". The number keeps apart two rows whose texts differ
// only in punctuation; a name stops at 40 characters, so that a ctest line
// stays readable.
inline std::string case_name(std::size_t index, std::initializer_list<std::string_view> texts) {
    constexpr std::size_t longest = 40;
    constexpr std::string_view hex = "0123456789abcdef";
    std::string name = std::to_string(index);
    bool gap = true;
    const auto word = [&](std::string_view part) {
        if (gap) {
            name += '_';
        }
        name += part;
        gap = false;
    };
    for (const std::string_view text : texts) {
        gap = true;
        if (text.empty()) {
            word("empty");
        }
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                word(std::string_view(&c, 1));
            } else if (byte < 0x20U || byte >= 0x7fU) {
                gap = true;
                word(std::string{'x', hex[byte >> 4U], hex[byte & 0xfU]});
                gap = true;
            } else {
                gap = true;
            }
        }
    }
    name.resize(std::min(name.size(), longest));
    return name;
}

}  // namespace trajet_test
