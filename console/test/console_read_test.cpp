// The Windows console's answers to a read, row by row as Microsoft documents
// them (or as conhost was seen to give them), and where a typed line ends.

#include "console_read.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using trajet::console_read_outcome;

// One row of the table: what a console read reported (whether it succeeded, how many characters it
// counted, and the thread's last error) and the outcome that console_read_outcome_of must draw
// from them.
struct read_case {
    const char* name;
    bool succeeded;
    std::uint32_t count;
    // The last error matters only when no character came: 995 gives interrupted with a count of 0,
    // whether the read succeeded or failed, but characters with a count of 2.
    std::uint32_t last_error;
    console_read_outcome outcome;
    // Lets a failing row be reported by its name rather than by the raw bytes of the struct.
    friend void PrintTo(const read_case& row, std::ostream* out) { *out << row.name; }
};

class console_reads : public testing::TestWithParam<read_case> {};

TEST_P(console_reads, mean_what_the_console_says) {
    // The fields go in the order succeeded, count, last_error, and the enum results are compared
    // directly.
    EXPECT_EQ(trajet::console_read_outcome_of(GetParam().succeeded, GetParam().count, GetParam().last_error),
              GetParam().outcome);
}

// The name generator makes each row's name part of the test's name, so every name here must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    windows, console_reads,
    testing::Values(read_case{"characters", true, 4, 0, console_read_outcome::characters},
                    // "ReadConsole function": the count of characters actually read.
                    read_case{"nothing", true, 0, 0, console_read_outcome::end_of_input},
                    // conhost ends a cooked read that Ctrl+C interrupts with success, no
                    // character and ERROR_OPERATION_ABORTED (microsoft/terminal#334).
                    read_case{"ctrl_c", true, 0, 995, console_read_outcome::interrupted},
                    read_case{"ctrl_c_as_a_failure", false, 0, 995, console_read_outcome::interrupted},
                    // A last error left from before is no interrupt once characters came.
                    read_case{"characters_after_an_abort", true, 2, 995, console_read_outcome::characters},
                    read_case{"invalid_handle", false, 0, 6, console_read_outcome::failure},
                    // "ReadConsole function": a buffer larger than the 64 KB heap.
                    read_case{"not_enough_memory", false, 0, 8, console_read_outcome::failure}),
    [](const testing::TestParamInfo<read_case>& row) { return std::string(row.param.name); });

// The text is a string_view over string literals, which last as long as the program, so the rows
// never dangle; end is the offset of the first CR or LF, or npos when no break has come yet.
struct line_end_case {
    const char* name;
    std::string_view text;
    std::size_t end;
    friend void PrintTo(const line_end_case& row, std::ostream* out) { *out << row.name; }
};

class console_line_ends : public testing::TestWithParam<line_end_case> {};

// Only the first break counts: in "42\rabc\r" the line ends at 2 and the typed-ahead "abc" is not
// looked at, and "\r\n" ends at 0, an empty line.
TEST_P(console_line_ends, at_the_first_line_break) {
    EXPECT_EQ(trajet::console_line_end(GetParam().text), GetParam().end);
}

// Line input mode gives Enter as CR LF; without it ("SetConsoleMode
// function", ENABLE_LINE_INPUT) a lone CR comes.
INSTANTIATE_TEST_SUITE_P(windows, console_line_ends,
                         testing::Values(line_end_case{"cr_lf", "42\r\n", 2}, line_end_case{"lone_cr", "42\r", 2},
                                         line_end_case{"lone_lf", "42\n", 2},
                                         line_end_case{"typed_ahead", "42\rabc\r", 2},
                                         line_end_case{"bare_enter", "\r\n", 0},
                                         line_end_case{"not_yet", "42", std::string_view::npos},
                                         line_end_case{"nothing", "", std::string_view::npos}),
                         [](const testing::TestParamInfo<line_end_case>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// The first line of input as editors and shells write it, fed in pieces of
// every size from one byte up, as a pipe may give them.
struct input_case {
    const char* name;
    // A std::string rather than a literal pointer, so that the NUL bytes of the UTF-16 rows
    // survive; those rows pass an explicit length (12, 8, 10, 7), since the literal alone would
    // stop at its first zero byte.
    std::string bytes;
    std::optional<std::string> line;  // nothing: the input held no line
    friend void PrintTo(const input_case& row, std::ostream* out) { *out << row.name; }
};

class input_lines : public testing::TestWithParam<input_case> {};

// Each piece size from 1 to one past the length feeds a fresh input_line, so a mark or a line
// break split anywhere across two takes is tried. The last size hands over everything in one take,
// and for empty input no take happens at all.
TEST_P(input_lines, read_through_a_byte_order_mark) {
    const input_case& row = GetParam();
    for (std::size_t piece = 1; piece <= row.bytes.size() + 1; ++piece) {
        trajet::input_line line;
        for (std::size_t at = 0; at < row.bytes.size(); at += piece) {
            // substr clamps its count at the end of the bytes, so the last piece may be shorter:
            // with "42\n" and pieces of 2, the takes are "42" and then "\n". A true return means
            // the line is complete and nothing more is fed.
            if (line.take(std::string_view(row.bytes).substr(at, piece))) {
                break;
            }
        }
        // finish is called whether or not a take reported a line, so it must give the same answer
        // either way: nullopt when the input held no line.
        EXPECT_EQ(line.finish(), row.line) << "in pieces of " << piece;
    }
}

// The expected lines show that only LF ends a line and a CR before it stays ("42\r"), that UTF-16
// is given back as UTF-8, and that bytes after the break (the "9") are never read. In the
// lone-surrogate row, the high surrogate D83D followed by '4' and the odd last byte each become
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(editors, input_lines,
                         testing::Values(input_case{"plain", "42\n", "42"}, input_case{"last_line_unended", "42", "42"},
                                         input_case{"empty", "", std::nullopt}, input_case{"empty_line", "\nabc\n", ""},
                                         // Notepad before Windows 10 1903, PowerShell 5.1's Out-File -Encoding UTF8.
                                         input_case{"utf8_mark",
                                                    "\xef\xbb\xbf"
                                                    "42\r\n",
                                                    "42\r"},
                                         input_case{"utf8_mark_alone", "\xef\xbb\xbf", std::nullopt},
                                         input_case{"utf8_mark_then_empty_line", "\xef\xbb\xbf\n", ""},
                                         // PowerShell 5.1's "42 > file": UTF-16LE after its mark, CR LF.
                                         input_case{"utf16le_mark",
                                                    std::string("\xff\xfe"
                                                                "4\0"
                                                                "2\0"
                                                                "\r\0\n\0"
                                                                "9\0",
                                                                12),
                                                    "42\r"},
                                         input_case{"utf16be_mark",
                                                    std::string("\xfe\xff\0"
                                                                "4\0"
                                                                "2\0\n",
                                                                8),
                                                    "42"},
                                         input_case{"utf16le_accent_and_pair",
                                                    std::string("\xff\xfe\xe9\0"
                                                                "=\xd8\x0c\xdd\n\0",
                                                                10),
                                                    "\xc3\xa9\xf0\x9f\x94\x8c"},
                                         input_case{"utf16le_lone_surrogate_and_odd_byte",
                                                    std::string("\xff\xfe\x3d\xd8"
                                                                "4\0"
                                                                "2",
                                                                7),
                                                    "\xef\xbf\xbd"
                                                    "4\xef\xbf\xbd"},
                                         // A mark inside the line, or one cut short, is the line's own.
                                         input_case{"mark_inside",
                                                    "4\xef\xbb\xbf"
                                                    "2\n",
                                                    "4\xef\xbb\xbf"
                                                    "2"},
                                         input_case{"mark_cut_short", "\xef\xbb", "\xef\xbb"},
                                         input_case{"mark_cut_short_by_a_line_break", "\xef\n", "\xef"},
                                         input_case{"byte_like_a_mark",
                                                    "\xff"
                                                    "42\n",
                                                    "\xff"
                                                    "42"}),
                         [](const testing::TestParamInfo<input_case>& row) { return std::string(row.param.name); });

// typed is what a console without line input hands over, backspaces included, and line is what
// remains once they are applied.
struct backspace_case {
    const char* typed;
    const char* line;
};

class backspaces : public testing::TestWithParam<backspace_case> {};

TEST_P(backspaces, take_the_character_before_them) {
    EXPECT_EQ(trajet::with_backspaces_applied(GetParam().typed), GetParam().line);
}

// Each backspace removes the whole character before it, even a two-byte "é" or the four-byte plug,
// and a backspace with nothing left before it removes nothing: "4\b\b\b42" leaves "42".
INSTANTIATE_TEST_SUITE_P(console_without_line_input, backspaces,
                         testing::Values(backspace_case{"43\b2", "42"}, backspace_case{"\b42", "42"},
                                         backspace_case{"4\b\b\b42", "42"},
                                         backspace_case{"\xc3\xa9\b"
                                                        "42",
                                                        "42"},
                                         backspace_case{"4\xf0\x9f\x94\x8c\b"
                                                        "2",
                                                        "42"},
                                         backspace_case{"42", "42"}));

}  // namespace
