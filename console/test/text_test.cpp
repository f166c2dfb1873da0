// These cases pin the escaping down: every kind of byte and code point that
// must be shown escaped, and the printable text that must stay as it is.

#include "case_name.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using trajet::quote;

struct quoting_case {
    std::string name;
    std::string shown;
    friend void PrintTo(const quoting_case& c, std::ostream* os) { *os << c.shown; }
};

class quoting_test : public testing::TestWithParam<quoting_case> {};

TEST_P(quoting_test, shows_every_byte_safely) {
    EXPECT_EQ(quote(GetParam().name), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    names, quoting_test,
    testing::Values(quoting_case{"/dev/ttyS0", "'/dev/ttyS0'"}, quoting_case{"", "''"},
                    quoting_case{"/dev/tty'x", R"('/dev/tty\'x')"}, quoting_case{"/dev/tty\\x", R"('/dev/tty\x5cx')"},
                    // Windows' names keep their backslashes, as Device Manager shows them.
                    quoting_case{R"(USB\VID_067B&PID_2303\5&2A3B4C5D&0&2)",
                                 R"('USB\VID_067B&PID_2303\5&2A3B4C5D&0&2')"},
                    quoting_case{R"(\\.\COM10)", R"('\\.\COM10')"}, quoting_case{R"(C:\COM3)", R"('C:\COM3')"},
                    // Where it would read as an escape, it is one.
                    quoting_case{R"(C:\temp\new)", R"('C:\x5ctemp\x5cnew')"}, quoting_case{R"(a\'b)", R"('a\x5c\'b')"},
                    quoting_case{"a\\\x1b", R"('a\\x1b')"}, quoting_case{"a\\", R"('a\x5c')"},
                    quoting_case{"a\tb\nc\rd", R"('a\tb\nc\rd')"}, quoting_case{std::string("a\0b", 3), R"('a\x00b')"},
                    quoting_case{"\x1b[31m", R"('\x1b[31m')"}, quoting_case{"\x7f", R"('\x7f')"},
                    // Stray, overlong, surrogate, beyond U+10FFFF and cut-short sequences
                    // are escaped byte by byte.
                    quoting_case{"\xff", R"('\xff')"}, quoting_case{"\xc0\xaf", R"('\xc0\xaf')"},
                    quoting_case{"\xed\xa0\x80", R"('\xed\xa0\x80')"},
                    quoting_case{"\xf4\x90\x80\x80", R"('\xf4\x90\x80\x80')"},
                    quoting_case{"\xe2\x82", R"('\xe2\x82')"}, quoting_case{"\xc3", R"('\xc3')"},
                    // Code points that drive the terminal, reorder or hide text, or show
                    // as a space: C1 controls (U+009B opens a terminal command on some
                    // consoles), U+00A0, U+00AD, U+200B, U+2060, U+202E, U+2066, U+2028,
                    // U+2029, U+3000, U+FEFF.
                    quoting_case{"\xc2\x80", R"('\u0080')"}, quoting_case{"\xc2\x9b", R"('\u009b')"},
                    quoting_case{"\xc2\xa0"
                                 "42",
                                 R"('\u00a042')"},
                    quoting_case{"\xc2\xad", R"('\u00ad')"}, quoting_case{"\xe2\x80\x8b", R"('\u200b')"},
                    quoting_case{"\xe2\x81\xa0", R"('\u2060')"},
                    quoting_case{"abc\xe2\x80\xae"
                                 "fed",
                                 R"('abc\u202efed')"},
                    quoting_case{"\xe2\x81\xa6", R"('\u2066')"}, quoting_case{"\xe2\x80\xa8", R"('\u2028')"},
                    quoting_case{"\xe2\x80\xa9", R"('\u2029')"}, quoting_case{"\xe3\x80\x80", R"('\u3000')"},
                    quoting_case{"\xef\xbb\xbf"
                                 "COM3",
                                 R"('\ufeffCOM3')"},
                    // Printable by category but showing nothing: U+034F, the Hangul
                    // fillers U+115F and U+3164, variation selectors in both planes.
                    quoting_case{"\xcd\x8f", R"('\u034f')"}, quoting_case{"\xe1\x85\x9f", R"('\u115f')"},
                    quoting_case{"\xe3\x85\xa4", R"('\u3164')"}, quoting_case{"\xef\xb8\x8f", R"('\ufe0f')"},
                    quoting_case{"\xf3\xa0\x84\x80", R"('\U000e0100')"},
                    // Private use, unassigned and noncharacters, in and beyond the BMP;
                    // U+D7A4 is the first code point after the Hangul syllables.
                    quoting_case{"\xee\x80\x80", R"('\ue000')"}, quoting_case{"\xf3\xb0\x80\x80", R"('\U000f0000')"},
                    quoting_case{"\xcd\xb8", R"('\u0378')"}, quoting_case{"\xef\xbf\xbf", R"('\uffff')"},
                    quoting_case{"\xed\x9e\xa4", R"('\ud7a4')"}, quoting_case{"\xf0\x90\x80\x8c", R"('\U0001000c')"},
                    // Printable UTF-8 stays: U+00A1 just after the C1 controls and the
                    // no-break space, CJK ideographs and Hangul syllables (each block
                    // given by its first and last code point in the database), letters,
                    // an emoji and a combining mark.
                    quoting_case{"\xc2\xa1", "'\xc2\xa1'"}, quoting_case{"\xe4\xb8\x80", "'\xe4\xb8\x80'"},
                    quoting_case{"\xe9\xbe\xa5", "'\xe9\xbe\xa5'"}, quoting_case{"\xe9\xbf\xbf", "'\xe9\xbf\xbf'"},
                    quoting_case{"\xea\xb0\x80", "'\xea\xb0\x80'"}, quoting_case{"\xed\x9e\xa3", "'\xed\x9e\xa3'"},
                    quoting_case{"tty.caf\xc3\xa9", "'tty.caf\xc3\xa9'"}, quoting_case{"\xc3\xbc", "'\xc3\xbc'"},
                    quoting_case{"\xe2\x82\xac\xf0\x9f\x98\x80", "'\xe2\x82\xac\xf0\x9f\x98\x80'"},
                    quoting_case{"e\xcc\x81", "'e\xcc\x81'"}),
    [](const auto& row) { return trajet_test::case_name(row.index, {row.param.name}); });

TEST(printable, escapes_controls_but_not_quotes) {
    EXPECT_EQ(trajet::printable("l'entr\xc3\xa9"
                                "e\x1b"),
              "l'entr\xc3\xa9"
              "e\\x1b");
}

}  // namespace
