#include "probe.hpp"

#include "fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using discovery::serial_error;
using discovery::detail::probe_ports;
using discovery::detail::serial_ports;
using discovery::test::fake_platform;
using testing::ElementsAre;
using testing::IsEmpty;

void throw_busy() {
    throw std::system_error(EBUSY, std::generic_category(), "open");
}
void throw_not_a_terminal() {
    throw serial_error(serial_error::reason::not_a_terminal, "not a terminal");
}
void throw_in_use() {
    throw serial_error(serial_error::reason::in_use, "in use");
}
// How Windows refuses a port that another program holds.
void throw_access_denied() {
    constexpr int error_access_denied = 5;
    throw std::system_error(error_access_denied, std::system_category(), "CreateFileW COM2");
}
void throw_io_error() {
    throw std::system_error(EIO, std::generic_category(), "close");
}

TEST(probe_ports, closes_each_port_before_opening_the_next_and_keeps_order) {
    fake_platform os("linux", {"ttyUSB1", "ttyS0", "ttyACM0"});
    EXPECT_THAT(serial_ports(os), ElementsAre("/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0"));
    EXPECT_THAT(os.calls(), ElementsAre("list /dev", "open /dev/ttyUSB1", "close /dev/ttyUSB1", "open /dev/ttyS0",
                                        "close /dev/ttyS0", "open /dev/ttyACM0", "close /dev/ttyACM0"));
}

// A failure of one candidate's open or close, by the function that throws it.
struct failure_case {
    const char* label;
    bool at_close;
    void (*thrower)();
    friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }
};

class absorbed_failure_test : public testing::TestWithParam<failure_case> {};

TEST_P(absorbed_failure_test, leaves_the_port_out_and_goes_on) {
    const failure_case& c = GetParam();
    fake_platform os("win32");
    if (c.at_close) {
        os.fail_close("COM2", c.thrower);
    } else {
        os.fail_open("COM2", c.thrower);
    }
    EXPECT_THAT(probe_ports(os, {"COM1", "COM2", "COM3"}), ElementsAre("COM1", "COM3"));
    if (c.at_close) {
        EXPECT_THAT(os.calls(), ElementsAre("open COM1", "close COM1", "open COM2", "close COM2", "open COM3",
                                            "close COM3"));
    } else {
        EXPECT_THAT(os.calls(), ElementsAre("open COM1", "close COM1", "open COM2", "open COM3", "close COM3"));
    }
}

INSTANTIATE_TEST_SUITE_P(both_kinds_at_both_steps, absorbed_failure_test,
                         testing::Values(failure_case{"open_system_error", false, throw_busy},
                                         failure_case{"open_held_by_another_program", false, throw_access_denied},
                                         failure_case{"open_serial_error", false, throw_not_a_terminal},
                                         failure_case{"close_system_error", true, throw_io_error},
                                         failure_case{"close_serial_error", true, throw_in_use}),
                         [](const auto& test) { return std::string(test.param.label); });

class passed_on_failure_test : public testing::TestWithParam<failure_case> {};

TEST_P(passed_on_failure_test, ends_the_call_with_no_result) {
    const failure_case& c = GetParam();
    fake_platform os("linux", {"ttyS0", "ttyS1", "ttyS2"});
    if (c.at_close) {
        os.fail_close("/dev/ttyS1", c.thrower);
    } else {
        os.fail_open("/dev/ttyS1", c.thrower);
    }
    EXPECT_ANY_THROW((void)serial_ports(os));
    // Nothing after the failing probe was tried.
    EXPECT_EQ(os.calls().back(), c.at_close ? "close /dev/ttyS1" : "open /dev/ttyS1");
}

INSTANTIATE_TEST_SUITE_P(
    other_kinds, passed_on_failure_test,
    testing::Values(failure_case{"runtime_error_at_open", false, [] { throw std::runtime_error("driver"); }},
                    failure_case{"bad_alloc_at_open", false, [] { throw std::bad_alloc(); }},
                    failure_case{"logic_error_at_close", true, [] { throw std::logic_error("state"); }},
                    failure_case{"non_standard_at_close", true, [] { throw 42; }}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(survey, reports_every_candidate_once_with_its_outcome) {
    fake_platform os("linux", {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "ttyS2"});
    os.fail_open("/dev/ttyS1", [] { throw std::system_error(EACCES, std::generic_category(), "open /dev/ttyS1"); });
    os.set_group("/dev/ttyS1", "dialout");
    os.fail_open("/dev/ttyUSB0", throw_in_use);
    os.fail_close("/dev/ttyACM0", throw_io_error);
    os.fail_open("/dev/ttyS2", [] { throw std::system_error(ENOENT, std::generic_category(), "open /dev/ttyS2"); });

    const std::vector<discovery::port_report> reports = discovery::detail::survey(os);

    ASSERT_EQ(reports.size(), 5U);
    const std::vector<std::pair<std::string, discovery::port_state>> outcomes{
        {"/dev/ttyS0", discovery::port_state::available},       {"/dev/ttyS1", discovery::port_state::permission_denied},
        {"/dev/ttyUSB0", discovery::port_state::in_use},        {"/dev/ttyACM0", discovery::port_state::no_hardware},
        {"/dev/ttyS2", discovery::port_state::absent}};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].name, outcomes[i].first);
        EXPECT_EQ(reports[i].state, outcomes[i].second) << reports[i].name;
    }
    EXPECT_FALSE(reports[0].error);
    EXPECT_EQ(reports[0].detail, "");
    EXPECT_EQ(reports[1].error, std::error_code(EACCES, std::generic_category()));
    EXPECT_THAT(reports[1].detail, testing::HasSubstr("dialout"));
    EXPECT_FALSE(reports[2].error) << "the facility's own failure has no system code";
    EXPECT_EQ(reports[2].detail, "in use");
    EXPECT_EQ(reports[3].error, std::error_code(EIO, std::generic_category()));
    // One open per candidate, a close for each that opened, one group look-up.
    EXPECT_EQ(os.calls().size(), 1U + 5U + 2U + 1U);
    EXPECT_THAT(os.calls(), testing::Contains("group /dev/ttyS1"));
}

TEST(serial_ports, makes_the_same_probes_as_survey_and_looks_nothing_up) {
    fake_platform os("linux", {"ttyS0", "ttyS1"});
    os.fail_open("/dev/ttyS1", [] { throw std::system_error(EACCES, std::generic_category(), "open /dev/ttyS1"); });
    EXPECT_THAT(serial_ports(os), ElementsAre("/dev/ttyS0"));
    EXPECT_THAT(os.calls(), ElementsAre("list /dev", "open /dev/ttyS0", "close /dev/ttyS0", "open /dev/ttyS1"));
}

TEST(survey, passes_on_the_same_failures_as_serial_ports) {
    fake_platform unsupported("plan9");
    EXPECT_THROW((void)discovery::detail::survey(unsupported), discovery::unsupported_platform);
    fake_platform os("win32");
    os.fail_open("COM7", [] { throw std::runtime_error("driver"); });
    EXPECT_THROW((void)discovery::detail::survey(os), std::runtime_error);
}

TEST(serial_ports, unsupported_system_fails_before_anything_is_listed_or_opened) {
    fake_platform os("haiku", {"ttyS0"});
    EXPECT_THROW((void)serial_ports(os), discovery::unsupported_platform);
    EXPECT_THAT(os.calls(), IsEmpty());
}

TEST(serial_ports, nothing_that_opens_gives_an_empty_list) {
    fake_platform os("linux", {"ttyS0", "ttyS1"});
    os.fail_open("/dev/ttyS0", throw_busy);
    os.fail_open("/dev/ttyS1", throw_not_a_terminal);
    EXPECT_THAT(serial_ports(os), IsEmpty());
}

}  // namespace
