// The survey as Prometheus metrics: the label escapes of the exposition
// format, the series of a survey, which Prometheus' own promtool reads, the
// survey that a watch's changes make, and the file replaced at once.

#include "metrics.hpp"
#include "reports.hpp"
#include "scratch_tree.hpp"

#if defined(TRAJET_PROMTOOL)
#include "private_dev.hpp"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using discovery::port_change;
using discovery::port_state;
using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

struct escape_case {
    const char* name;
    std::string text;
    std::string escaped;
    friend void PrintTo(const escape_case& row, std::ostream* out) { *out << row.name; }
};

class label_escape : public testing::TestWithParam<escape_case> {};

TEST_P(label_escape, is_what_the_exposition_format_asks) {
    EXPECT_EQ(survey::metrics_label_value(GetParam().text), GetParam().escaped);
}

// The format escapes these three alone; any other byte, UTF-8 included,
// stays as it is.
INSTANTIATE_TEST_SUITE_P(text_format, label_escape,
                         testing::Values(escape_case{"plain", "FT232R USB UART", "FT232R USB UART"},
                                         escape_case{"backslash", R"(C:\ports)", R"(C:\\ports)"},
                                         escape_case{"double_quote", R"(say "hi")", R"(say \"hi\")"},
                                         escape_case{"line_feed", "two\nlines", R"(two\nlines)"},
                                         escape_case{"all_three_in_a_row", "\\\"\n", R"(\\\"\n)"},
                                         escape_case{"utf8_and_braces", "Carte série {v2}, 100 %",
                                                     "Carte série {v2}, 100 %"}),
                         [](const testing::TestParamInfo<escape_case>& row) { return std::string(row.param.name); });

// A product string that tries to close its label, end its line and add a
// series of its own, with a control and a byte that is no UTF-8.
constexpr const char* hostile_product = "Evil\"} 1\nfake_metric 1\n\\\x1b\xff";
// What it becomes: trajet::printable's escapes ("\n", "\x1b", "\xff"; the
// backslash before the escape stays as it is), each backslash and the quote
// then escaped for the format.
constexpr const char* hostile_label = R"(product="Evil\"} 1\\nfake_metric 1\\n\\\\x1b\\xff")";

// A held FTDI adapter with the hostile product, a pseudo-terminal whose
// other processes could not be inspected, two devices without a port and a
// blind spot.
discovery::survey_result lab_survey() {
    discovery::port_report adapter = trajet_test::report("/dev/ttyUSB0", port_state::in_use);
    adapter.identity = trajet_test::ftdi();
    adapter.identity.product = hostile_product;
    adapter.identity.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    adapter.identity.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"};
    adapter.holders = {{4242, "picocom"}, {4243, "tio"}};
    discovery::port_report pty = trajet_test::report("/dev/ttyp0", port_state::available);
    pty.holders_not_inspected = std::nullopt;
    discovery::survey_result survey = trajet_test::linux_survey({adapter, pty});
    survey.devices_without_port = trajet_test::devices_without_port();
    survey.blind_spots = {{discovery::blind_spot::kind::processes_hidden,
                           "/proc",
                           {},
                           "/proc cache les processus des autres utilisateurs"}};
    return survey;
}

constexpr auto survey_time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'250));

std::string metrics_of(const discovery::survey_result& survey) {
    std::ostringstream out;
    survey::write_metrics(out, survey, survey_time);
    return out.str();
}

TEST(metrics, give_each_port_its_identity_state_and_holders) {
    const std::string text = metrics_of(lab_survey());
    EXPECT_THAT(text, HasSubstr("trajet_port_info{port=\"/dev/ttyUSB0\",vendor_id=\"0403\",product_id=\"6001\","
                                "serial=\"A50285BI\",manufacturer=\"FTDI\"," +
                                std::string(hostile_label) +
                                ",interface=\"00\",driver=\"ftdi_sio\",bus=\"usb\","
                                "by_id=\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\","
                                "by_path=\"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\"} 1\n"));
    // One series per state: 1 for the port's own, 0 for the others.
    EXPECT_THAT(text, HasSubstr("trajet_port_state{port=\"/dev/ttyUSB0\",state=\"available\"} 0\n"
                                "trajet_port_state{port=\"/dev/ttyUSB0\",state=\"absent\"} 0\n"
                                "trajet_port_state{port=\"/dev/ttyUSB0\",state=\"permission_denied\"} 0\n"
                                "trajet_port_state{port=\"/dev/ttyUSB0\",state=\"in_use\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("trajet_port_state{port=\"/dev/ttyp0\",state=\"available\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("trajet_port_holders{port=\"/dev/ttyUSB0\"} 2\n"
                                "trajet_port_holders{port=\"/dev/ttyp0\"} 0\n"));
    // A count that is unknown has no series.
    EXPECT_THAT(text, HasSubstr("trajet_port_holders_not_inspected{port=\"/dev/ttyUSB0\"} 0\n# HELP"));
    EXPECT_THAT(text, Not(HasSubstr("trajet_port_holders_not_inspected{port=\"/dev/ttyp0\"}")));
    // No line starts with what the hostile string carried.
    EXPECT_THAT(text, Not(HasSubstr("\nfake_metric")));
}

TEST(metrics, count_the_devices_without_a_port_and_the_blind_spots_by_kind) {
    const std::string text = metrics_of(lab_survey());
    EXPECT_THAT(text, HasSubstr("trajet_devices_without_port{problem=\"driver_not_loaded\"} 1\n"
                                "trajet_devices_without_port{problem=\"driver_missing\"} 0\n"
                                "trajet_devices_without_port{problem=\"bound_elsewhere\"} 0\n"
                                "trajet_devices_without_port{problem=\"claimed_by_program\"} 1\n"
                                "trajet_devices_without_port{problem=\"driver_failed\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("trajet_device_without_port_info{device=\"/sys/bus/usb/devices/1-2:1.0\","
                                "problem=\"claimed_by_program\",vendor_id=\"1a86\",product_id=\"7523\",serial=\"\","
                                "product=\"USB Serial\",wanted_driver=\"ch341\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("product=\"FT232R\\\\x1b[2J\""));
    EXPECT_THAT(text, HasSubstr("trajet_blind_spots{kind=\"processes_unreadable\"} 0\n"
                                "trajet_blind_spots{kind=\"processes_hidden\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("# TYPE trajet_survey_timestamp_seconds gauge\n"
                                "trajet_survey_timestamp_seconds 1800000000.250\n"));
}

// No candidate at all still gives the counts and the time, and no family
// without a series.
TEST(metrics, of_no_port_give_the_counts_and_the_time) {
    const std::string text = metrics_of(trajet_test::linux_survey({}));
    EXPECT_THAT(text, Not(HasSubstr("trajet_port")));
    EXPECT_THAT(text, Not(HasSubstr("trajet_device_without_port_info")));
    EXPECT_THAT(text, HasSubstr("trajet_devices_without_port{problem=\"driver_failed\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("trajet_survey_timestamp_seconds 1800000000.250\n"));
}

#if defined(TRAJET_PROMTOOL)
// Prometheus' own checker reads the text, hostile product included, and
// finds nothing to say (its lint included).
TEST(metrics, pass_promtool_check_metrics) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_PROMTOOL, "prometheus");
    for (const discovery::survey_result& survey : {lab_survey(), trajet_test::linux_survey({})}) {
        trajet_test::program_run promtool;
        promtool.command = {TRAJET_PROMTOOL, "check", "metrics"};
        promtool.input = metrics_of(survey);
        const trajet_test::program_result checked = trajet_test::run_program(promtool);
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err << promtool.input;
        EXPECT_EQ(checked.out + checked.err, "");
    }
}
#endif

TEST(metrics, watch_changes_make_the_survey_of_now) {
    discovery::survey_result current = lab_survey();
    discovery::port_report acm = trajet_test::report("/dev/ttyACM0", port_state::available);
    discovery::port_report freed = current.ports[0];
    freed.state = port_state::available;
    freed.holders.clear();
    discovery::port_report pty_gone = current.ports[1];
    pty_gone.state = port_state::absent;
    discovery::device_without_port claimed = current.devices_without_port[0];
    claimed.holders.clear();
    claimed.problem = discovery::device_without_port::kind::driver_not_loaded;
    survey::apply_changes(current,
                          {{port_change::added, acm}, {port_change::changed, freed}, {port_change::removed, pty_gone}},
                          {{port_change::changed, claimed}, {port_change::removed, current.devices_without_port[1]}});
    ASSERT_EQ(current.ports.size(), 2U);
    EXPECT_EQ(current.ports[0].name, "/dev/ttyUSB0");
    EXPECT_EQ(current.ports[0].state, port_state::available);
    EXPECT_EQ(current.ports[1].name, "/dev/ttyACM0");
    ASSERT_EQ(current.devices_without_port.size(), 1U);
    EXPECT_EQ(current.devices_without_port[0], claimed);
}

// The file is replaced, not rewritten in place: a reader that opened the
// old one reads it whole, and nothing is left beside the new one.
TEST(metrics_file, is_replaced_at_once) {
    const trajet_test::scratch_tree files;
    const std::string path = files.file("trajet.prom");
    survey::replace_file(path, "old 1\n");
    std::ifstream reader(path, std::ios::binary);
    survey::replace_file(path, "new 2\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), "old 1\n");
    EXPECT_EQ(files.read("trajet.prom"), "new 2\n");
    EXPECT_THAT(files.entries(), ElementsAre("trajet.prom"));
}

// Two programs that write one file at once (a timer's run during a watch)
// replace it in turn: a reader finds one text or the other, whole, never a
// mixture of the two in one temporary file.
TEST(metrics_file, two_writers_at_once_replace_it_in_turn) {
    const trajet_test::scratch_tree files;
    const std::string path = files.file("trajet.prom");
    const std::string mine = "mine 1\n";
    const std::string theirs = "theirs, a longer text than mine 2\n" + std::string(4096, '#') + "\n";
    survey::replace_file(path, mine);
    const pid_t other = ::fork();
    ASSERT_NE(other, -1);
    if (other == 0) {
        for (int round = 0; round < 300; ++round) {
            survey::replace_file(path, theirs);
        }
        ::_exit(0);
    }
    for (int round = 0; round < 300; ++round) {
        survey::replace_file(path, mine);
        ASSERT_THAT(files.read("trajet.prom"), AnyOf(mine, theirs)) << "round " << round;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_THAT(files.read("trajet.prom"), AnyOf(mine, theirs));
    EXPECT_THAT(files.entries(), ElementsAre("trajet.prom"));
}

TEST(metrics_file, that_cannot_be_renamed_leaves_nothing_behind) {
    const trajet_test::scratch_tree files;
    std::filesystem::create_directories(files.root() / "trajet.prom" / "inside");  // a directory in its place
    try {
        survey::replace_file(files.file("trajet.prom"), "x 1\n");
        FAIL() << "a directory is not replaced";
    } catch (const std::system_error& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("remplacement de '" + files.file("trajet.prom") + "'"));
    }
    EXPECT_THAT(files.entries(), ElementsAre("trajet.prom"));
}

}  // namespace
