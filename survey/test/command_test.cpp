// The command's options as GNU programs take them, its exit statuses, and
// that the survey runs once, only when a listing is asked for.

#include "command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using survey::exit_status;
using testing::HasSubstr;
using testing::StartsWith;

struct result {
    exit_status status = exit_status::success;
    std::string out;
    std::string err;
    int surveys = 0;
};

result run(const std::vector<std::string_view>& arguments) {
    result r;
    std::ostringstream out;
    std::ostringstream err;
    r.status = survey::run(arguments, out, err, [&] {
        ++r.surveys;
        discovery::survey_result result;
        result.ports.emplace_back().name = "/dev/ttyUSB0";
        return result;
    });
    r.out = out.str();
    r.err = err.str();
    return r;
}

constexpr std::string_view hint = "Saisissez « trajet-survey --help » pour plus d'informations.\n";

struct option_case {
    const char* name;
    std::vector<std::string_view> arguments;
    exit_status status;
    std::string out_start;  // what standard output begins with
    std::string err;        // standard error, exactly
    int surveys;
};

class option_table : public testing::TestWithParam<option_case> {};

TEST_P(option_table, gives_status_output_and_errors) {
    const option_case& c = GetParam();
    const result r = run(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, StartsWith(c.out_start));
    if (c.out_start.empty()) {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.surveys, c.surveys);
}

constexpr const char* version_line = "trajet-survey (trajet) " TRAJET_VERSION "\n";

INSTANTIATE_TEST_SUITE_P(
    gnu, option_table,
    testing::Values(
        option_case{"none", {}, exit_status::success, "PORT", "", 1},
        option_case{"all", {"--all"}, exit_status::success, "PORT", "", 1},
        option_case{"json", {"--json"}, exit_status::success, "{\n  \"listing\": {", "", 1},
        option_case{"all_and_json", {"--all", "--json"}, exit_status::success, "{", "", 1},
        option_case{"help", {"--help"}, exit_status::success, "Utilisation : trajet-survey [OPTION]...\n", "", 0},
        option_case{"version", {"--version"}, exit_status::success, version_line, "", 0},
        // A long option may be shortened while it stays unambiguous.
        option_case{"shortened", {"--vers"}, exit_status::success, version_line, "", 0},
        option_case{"end_of_options", {"--"}, exit_status::success, "PORT", "", 1},
        // Options act in their order: help before a bad option wins.
        option_case{"help_first", {"--help", "--bogus"}, exit_status::success, "Utilisation", "", 0},
        option_case{"bad_first", {"--bogus", "--help"}, exit_status::usage, "",
                    "trajet-survey: option non reconnue '--bogus'\n" + std::string(hint), 0},
        option_case{"short", {"-a"}, exit_status::usage, "",
                    "trajet-survey: option non reconnue '-a'\n" + std::string(hint), 0},
        option_case{"operand", {"COM3"}, exit_status::usage, "",
                    "trajet-survey: argument inattendu 'COM3'\n" + std::string(hint), 0},
        option_case{"operand_after_end", {"--", "--all"}, exit_status::usage, "",
                    "trajet-survey: argument inattendu '--all'\n" + std::string(hint), 0},
        option_case{"dash", {"-"}, exit_status::usage, "", "trajet-survey: argument inattendu '-'\n" + std::string(hint),
                    0},
        option_case{"argument", {"--all=yes"}, exit_status::usage, "",
                    "trajet-survey: l'option --all ne prend pas d'argument\n" + std::string(hint), 0},
        option_case{"ambiguous", {"--="}, exit_status::usage, "",
                    "trajet-survey: option ambiguë '--='\n" + std::string(hint), 0},
        // What the user typed is shown escaped.
        option_case{"escaped", {"--\x1b[2J"}, exit_status::usage, "",
                    "trajet-survey: option non reconnue '--\\x1b[2J'\n" + std::string(hint), 0}),
    [](const testing::TestParamInfo<option_case>& row) { return std::string(row.param.name); });

TEST(command, failed_discovery_writes_nothing_and_gives_status_1) {
    std::ostringstream out;
    std::ostringstream err;
    const exit_status status = survey::run({}, out, err, []() -> discovery::survey_result {
        throw std::system_error(std::make_error_code(std::errc::not_supported), "Unsupported platform\n");
    });
    EXPECT_EQ(status, exit_status::discovery_failed);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), StartsWith("trajet-survey: Unsupported platform\\n"));
}

TEST(command, unwritable_output_gives_status_3) {
    for (const std::vector<std::string_view>& arguments :
         {std::vector<std::string_view>{}, {"--json"}, {"--help"}, {"--version"}}) {
        std::ostringstream out;
        out.setstate(std::ios::badbit);
        std::ostringstream err;
        EXPECT_EQ(survey::run(arguments, out, err, [] { return discovery::survey_result{}; }),
                  exit_status::output_failed)
            << (arguments.empty() ? "" : arguments[0]);
    }
}

}  // namespace
