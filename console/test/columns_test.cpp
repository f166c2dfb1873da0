// The columns that text takes on a terminal: the cases a table of ports meets
// (product names in any script), and the C library's own answer for every
// code point it knows.

#include "columns.hpp"
#include "unprintable.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#if defined(__GLIBC__)
#include <clocale>
#include <cwchar>
#endif

namespace {

struct columns_case {
    std::string name;
    std::string text;
    std::size_t columns;
    friend void PrintTo(const columns_case& c, std::ostream* os) { *os << c.name; }
};

class columns_test : public testing::TestWithParam<columns_case> {};

TEST_P(columns_test, counts_what_a_terminal_shows) {
    EXPECT_EQ(trajet::columns(GetParam().text), GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(texts, columns_test,
                         testing::Values(columns_case{"ascii", "FT232R USB UART", 15}, columns_case{"empty", "", 0},
                                         columns_case{"precomposed", "Périphérique", 12},
                                         // e and a combining acute accent: one character on screen.
                                         columns_case{"combining_mark", "Pe\xcc\x81riphe\xcc\x81rique", 12},
                                         columns_case{"ideographs", "\xe4\xb8\xb2\xe5\x8f\xa3", 4},       // 串口
                                         columns_case{"hangul_syllable", "\xed\x8f\xac\xed\x8a\xb8", 4},  // 포트
                                         columns_case{"conjoining_jamo", "\xe1\x84\x80\xe1\x85\xa1",
                                                      2},  // ᄀ and ᅡ, one syllable
                                         columns_case{"fullwidth", "\xef\xbc\xa1\xef\xbc\xa2", 4},           // ＡＢ
                                         columns_case{"halfwidth_katakana", "\xef\xbd\xb1\xef\xbd\xb2", 2},  // ｱｲ
                                         columns_case{"emoji", "\xf0\x9f\x94\x8c", 2},  // electric plug
                                         // A byte that starts no sequence is one column, as its
                                         // escape would be at least that.
                                         columns_case{"invalid_byte",
                                                      "a\xff"
                                                      "b",
                                                      3}),
                         [](const testing::TestParamInfo<columns_case>& row) { return row.param.name; });

#if defined(__GLIBC__)
// glibc's wcwidth(3) in C.UTF-8 is what programs around ours count by. Every
// printable code point that it knows takes the same columns here, but where
// its generator departs from the East_Asian_Width that terminals follow: the
// circled numbers on black squares U+3248..U+324F (Ambiguous) and the Yijing
// hexagrams U+4DC0..U+4DFF (Neutral), which it makes wide. Code points newer
// than its Unicode version, for which it answers -1, are not compared.
TEST(columns, agree_with_the_c_library) {
    const char* const previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = previous == nullptr ? "C" : previous;
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const auto departs = [](char32_t point) {
        return (point >= 0x3248 && point <= 0x324F) || (point >= 0x4DC0 && point <= 0x4DFF);
    };
    std::size_t compared = 0;
    for (char32_t point = 0x20; point <= 0x10FFFF; ++point) {
        if ((point >= 0xD800 && point <= 0xDFFF) || trajet::is_unprintable(point) || departs(point)) {
            continue;
        }
        const int theirs = ::wcwidth(static_cast<wchar_t>(point));
        if (theirs < 0) {
            continue;
        }
        ++compared;
        EXPECT_EQ(trajet::code_point_columns(point), static_cast<std::size_t>(theirs))
            << "U+" << std::hex << static_cast<unsigned long>(point);
    }
    EXPECT_NE(std::setlocale(LC_CTYPE, restore.c_str()), nullptr);
    EXPECT_GT(compared, 100000U) << "C.UTF-8 knows too few code points to compare";
}
#endif

}  // namespace
