// The Windows console's answers to a read, row by row as Microsoft documents
// them (or as conhost was seen to give them), and where a typed line ends.

#include "console_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using trajet::console_read_outcome;

struct read_case {
    const char* name;
    bool succeeded;
    std::uint32_t count;
    std::uint32_t last_error;
    console_read_outcome outcome;
    friend void PrintTo(const read_case& row, std::ostream* out) { *out << row.name; }
};

class console_reads : public testing::TestWithParam<read_case> {};

TEST_P(console_reads, mean_what_the_console_says) {
    EXPECT_EQ(trajet::console_read_outcome_of(GetParam().succeeded, GetParam().count, GetParam().last_error),
              GetParam().outcome);
}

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

struct line_end_case {
    const char* name;
    std::string_view text;
    std::size_t end;
    friend void PrintTo(const line_end_case& row, std::ostream* out) { *out << row.name; }
};

class console_line_ends : public testing::TestWithParam<line_end_case> {};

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
