// These cases pin the dialogue's notations down: the list line of the ports,
// and which typed lines are trip numbers, with the canonical form of each.

#include "case_name.hpp"
#include "notation.hpp"

#include "text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using trajet::list_notation;
using trajet::quote;
using trajet::read_trip_number;

// Each name is put in single quotes and the names are separated by a comma and a space, in input
// order; an empty list gives "[]".
TEST(list_notation, writes_quoted_names_separated_by_comma_and_space) {
    EXPECT_EQ(list_notation({}), "[]");
    EXPECT_EQ(list_notation({"/dev/ttyUSB0"}), "['/dev/ttyUSB0']");
    EXPECT_EQ(list_notation({"COM3", "COM10"}), "['COM3', 'COM10']");
}

// canonical is nullopt for a line that must be rejected, otherwise the exact string
// read_trip_number must return.
struct trip_case {
    std::string line;
    std::optional<std::string> canonical;
    // Test names and failure messages show the line through quote rather than as raw bytes.
    friend void PrintTo(const trip_case& c, std::ostream* os) { *os << quote(c.line); }
};

class trip_number_test : public testing::TestWithParam<trip_case> {};

// The whole optional is compared, so a rejected line must give nullopt and an accepted one must
// match its canonical form exactly.
TEST_P(trip_number_test, reads_the_line_exactly) {
    EXPECT_EQ(read_trip_number(GetParam().line), GetParam().canonical) << quote(GetParam().line);
}

// The accepted lines show the rules. Surrounding space, tab, vertical tab and form feed are
// dropped, as is a trailing carriage return. One sign is allowed, and leading zeros are dropped,
// so minus zero gives "0". Single underscores between digits are removed. A thirty-digit number is
// kept whole, so no fixed-width integer bounds the value. Case names come from case_name with the
// row index.
INSTANTIATE_TEST_SUITE_P(accepted, trip_number_test,
                         testing::Values(trip_case{"42", "42"}, trip_case{" +007 ", "7"}, trip_case{"-0", "0"},
                                         trip_case{"+0", "0"}, trip_case{"000", "0"}, trip_case{"1_000", "1000"},
                                         trip_case{"-12", "-12"}, trip_case{"-0_012", "-12"}, trip_case{"1_2_3", "123"},
                                         trip_case{"42\r", "42"}, trip_case{"\t\v\f 5 \t", "5"},
                                         trip_case{"123456789012345678901234567890", "123456789012345678901234567890"}),
                         [](const auto& row) { return trajet_test::case_name(row.index, {row.param.line}); });

// Rejected: empty or blank lines, a lone or doubled sign, a sign followed by a space or an
// underscore, and an underscore at either end or doubled. Also rejected: decimal, hexadecimal and
// exponent forms, non-ASCII bytes, an embedded NUL byte, and a trailing escape sequence.
INSTANTIATE_TEST_SUITE_P(
    rejected, trip_number_test,
    testing::Values(trip_case{"", std::nullopt}, trip_case{"   ", std::nullopt}, trip_case{"a", std::nullopt},
                    trip_case{"1.5", std::nullopt}, trip_case{"1 2", std::nullopt}, trip_case{"1__0", std::nullopt},
                    trip_case{"_1", std::nullopt}, trip_case{"1_", std::nullopt}, trip_case{"+", std::nullopt},
                    trip_case{"-", std::nullopt}, trip_case{"+-1", std::nullopt}, trip_case{"--1", std::nullopt},
                    trip_case{"- 1", std::nullopt}, trip_case{"+_1", std::nullopt}, trip_case{"0x10", std::nullopt},
                    trip_case{"1e3", std::nullopt}, trip_case{"\xd9\xa4\xd9\xa2", std::nullopt},
                    trip_case{std::string("4\0"
                                          "2",
                                          3),
                              std::nullopt},
                    trip_case{"\xc2\xa0"
                              "1",
                              std::nullopt},
                    trip_case{"42\x1b[31m", std::nullopt}),
    [](const auto& row) { return trajet_test::case_name(row.index, {row.param.line}); });

}  // namespace
