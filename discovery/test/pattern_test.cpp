// The wildcard matcher of the candidate rules, on the names of each rule and
// on the shapes of wildcards in general.

#include "case_name.hpp"
#include "pattern.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A pattern, a text, and whether wildcard_match must take the text.
struct match_case {
    std::string pattern;
    std::string text;
    bool matches;
    // Names a failing row as pattern ~ text in GoogleTest output.
    friend void PrintTo(const match_case& c, std::ostream* os) { *os << c.pattern << " ~ " << c.text; }
};

class wildcard_match_test : public testing::TestWithParam<match_case> {};

TEST_P(wildcard_match_test, matches_whole_name_exactly) {
    const match_case& c = GetParam();
    // Each row expects the whole text to match: "xttyS0" shows a pattern is not found inside a
    // longer name.
    EXPECT_EQ(discovery::detail::wildcard_match(c.pattern, c.text), c.matches)
        << "pattern " << c.pattern << " against " << c.text;
}

// "3_ttyS0_matches": the text, and whether the suite's pattern takes it.
std::string match_name(const testing::TestParamInfo<match_case>& row) {
    // Rows of one suite share a pattern, so the test name carries only the text and the outcome,
    // with the index keeping names apart.
    return trajet_test::case_name(row.index, {row.param.text, row.param.matches ? "matches" : "refused"});
}

// The same, after the row's own pattern, where rows differ in theirs.
std::string pattern_match_name(const testing::TestParamInfo<match_case>& row) {
    return trajet_test::case_name(row.index,
                                  {row.param.pattern, row.param.text, row.param.matches ? "matches" : "refused"});
}

// The Linux rule wants tty followed by an ASCII letter and anything after it. "tty" alone, a digit
// after tty, and upper-case TTY are refused.
INSTANTIATE_TEST_SUITE_P(
    linux_rule, wildcard_match_test,
    testing::Values(match_case{"tty[A-Za-z]*", "ttyS0", true}, match_case{"tty[A-Za-z]*", "ttyUSB0", true},
                    match_case{"tty[A-Za-z]*", "ttyACM0", true}, match_case{"tty[A-Za-z]*", "ttya", true},
                    match_case{"tty[A-Za-z]*", "ttyZ", true}, match_case{"tty[A-Za-z]*", "tty", false},
                    match_case{"tty[A-Za-z]*", "tty0", false}, match_case{"tty[A-Za-z]*", "tty1", false},
                    match_case{"tty[A-Za-z]*", "TTYS0", false}, match_case{"tty[A-Za-z]*", "xttyS0", false},
                    // The neighbours of the two letter ranges, and a letter that is not ASCII.
                    match_case{"tty[A-Za-z]*", "tty@", false}, match_case{"tty[A-Za-z]*", "tty[", false},
                    match_case{"tty[A-Za-z]*", "tty`", false}, match_case{"tty[A-Za-z]*", "tty{", false},
                    match_case{"tty[A-Za-z]*", "tty\xc3\xa9", false}),
    [](const auto& row) { return match_name(row); });

// The dot is literal: "tty." matches with nothing after it, while "ttyXusb" and the cu. form are
// refused.
INSTANTIATE_TEST_SUITE_P(macos_rule, wildcard_match_test,
                         testing::Values(match_case{"tty.*", "tty.usbserial-A1", true},
                                         match_case{"tty.*", "tty.", true}, match_case{"tty.*", "ttys000", false},
                                         match_case{"tty.*", "cu.usbserial-A1", false},
                                         match_case{"tty.*", "ttyXusb", false}),
                         [](const auto& row) { return match_name(row); });

// "*" matches the empty text, and an empty pattern matches only the empty text. "a*b*c" must still
// end in c. An unclosed '[' is matched as itself. "[ab-d]" mixes a single character with a range,
// so c is taken and e refused.
INSTANTIATE_TEST_SUITE_P(general, wildcard_match_test,
                         testing::Values(match_case{"*", "", true}, match_case{"", "", true},
                                         match_case{"", "a", false}, match_case{"a*b*c", "aXbYbZc", true},
                                         match_case{"a*b*c", "aXbYcZ", false}, match_case{"*[0-9]", "ttyS10", true},
                                         match_case{"a[", "a[", true}, match_case{"a[", "ab", false},
                                         match_case{"[ab-d]x", "cx", true}, match_case{"[ab-d]x", "ex", false}),
                         [](const auto& row) { return pattern_match_name(row); });

}  // namespace
