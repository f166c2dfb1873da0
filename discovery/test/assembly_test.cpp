// Every path that gives a survey gives the same one: the plain survey, the
// survey of named ports and a watch's first survey, over one fake machine
// that has something for each member of a survey.

#include "assembly.hpp"

#include "fake_platform.hpp"
#include "watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

using discovery::port_report;
using discovery::survey_result;
using discovery::detail::refusal;
using testing::ElementsAre;
using trajet_test::fake_platform;

// A source of notices that never tells of any change.
class silent_source final : public discovery::detail::watch_source {
public:
    [[nodiscard]] discovery::detail::watch_notices wait(std::chrono::milliseconds) override { return {}; }
    void wake_at(std::optional<discovery::detail::watch_clock::time_point>) override {}
    [[nodiscard]] int descriptor() const noexcept override { return -1; }
    void interrupt() noexcept override {}
    [[nodiscard]] discovery::watch_method method() const override { return {}; }
};

// The candidates that the machine lists, in its order.
discovery::port_list listed_names() {
    return {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"};
}

// A machine with something for every member of a survey: a port refused by
// its mode, one with a device behind it, one held; a device without a port;
// a serial line that is no candidate; a note of the family's; a blind spot.
std::unique_ptr<fake_platform> machine() {
    auto os = std::make_unique<fake_platform>("linux", std::vector<std::string>{"ttyS0", "ttyUSB0", "ttyACM0", "null"});
    os->refuse_open("/dev/ttyS0", refusal::by_system(std::error_code(EACCES, std::generic_category()), "open"));
    os->set_group("/dev/ttyS0", "dialout");
    discovery::port_identity adapter;
    adapter.vendor_id = 0x0403;
    adapter.product_id = 0x6001;
    adapter.serial_number = "A50285BI";
    os->set_identity("/dev/ttyUSB0", adapter);
    discovery::detail::before_opening held;
    held.held.holders = {{812, "ModemManager"}};
    held.held.locks = {{discovery::port_lock::kind::posix, 900, {}}};
    held.held.holders_not_inspected = 3;
    os->set_command(900, "minicom");
    os->set_known("/dev/ttyACM0", held);
    discovery::device_without_port ft232;
    ft232.problem = discovery::device_without_port::kind::driver_not_loaded;
    ft232.device = "/sys/bus/usb/devices/1-1:1.0";
    ft232.wanted_driver = "ftdi_sio";
    os->set_devices_without_port({ft232});
    os->set_serial_lines({{"/dev/rfcomm0", "rfcomm"}, {"/dev/ttyS0", "serial"}});
    os->set_machine_notes({{discovery::machine_note::kind::wsl2, {}, {}}});
    os->set_blind_spots({{discovery::blind_spot::kind::lock_table_cut, "/proc/locks", {}, {}}});
    return os;
}

survey_result by_survey() {
    const auto os = machine();
    return discovery::detail::survey(*os, *os);
}

survey_result by_named_survey() {
    const auto os = machine();
    return discovery::detail::survey_of(*os, *os, listed_names());
}

survey_result by_watch(const discovery::port_list& only) {
    const auto os = machine();
    silent_source source;
    const discovery::detail::watch_core core(
        *os, [&os] { return std::make_unique<trajet_test::facts_view>(*os); }, source, discovery::probe_mode::open,
        std::chrono::milliseconds(200), discovery::detail::watch_clock::now, only);
    return core.initial_survey();
}

void expect_same_report(const port_report& a, const port_report& b) {
    // A member added to port_report fails to compile here until it is
    // compared.
    const auto& [name, state, error, detail, identity, holders, not_inspected, locks, stale, non_regular] = a;
    EXPECT_EQ(name, b.name);
    EXPECT_EQ(state, b.state) << name;
    EXPECT_EQ(error, b.error) << name;
    EXPECT_EQ(detail, b.detail) << name;
    EXPECT_EQ(identity, b.identity) << name;
    EXPECT_EQ(holders, b.holders) << name;
    EXPECT_EQ(not_inspected, b.holders_not_inspected) << name;
    EXPECT_EQ(locks, b.locks) << name;
    EXPECT_EQ(stale, b.stale_lock_files) << name;
    EXPECT_EQ(non_regular, b.non_regular_lock_files) << name;
}

// Each member of the reference is there (so that a path that leaves one out
// cannot agree by giving nothing) and each path gives the same.
void expect_same_survey(const survey_result& reference, const survey_result& other) {
    // A member added to survey_result fails to compile here until it is
    // filled by machine() and compared.
    const auto& [listing, ports, blind_spots, devices, lines_outside, notes] = reference;
    EXPECT_EQ(listing.directory, other.listing.directory);
    EXPECT_EQ(listing.pattern, other.listing.pattern);
    EXPECT_EQ(listing.error, other.listing.error);
    ASSERT_EQ(ports.size(), listed_names().size());
    ASSERT_EQ(other.ports.size(), ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        expect_same_report(ports[i], other.ports[i]);
    }
    ASSERT_FALSE(blind_spots.empty());
    EXPECT_EQ(blind_spots, other.blind_spots);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices, other.devices_without_port);
    ASSERT_FALSE(lines_outside.empty());
    EXPECT_EQ(lines_outside, other.serial_lines_outside);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes, other.machine_notes);
}

TEST(survey_assembly, every_path_gives_the_same_survey) {
    const survey_result reference = by_survey();
    // What the reference holds is what the machine has, written out.
    ASSERT_EQ(reference.ports.size(), 3U);
    EXPECT_EQ(reference.ports[0].detail, "open /dev/ttyS0: Permission denied (groupe propriétaire : dialout)");
    EXPECT_EQ(reference.ports[1].identity.serial_number, "A50285BI");
    EXPECT_EQ(reference.ports[2].detail,
              "/dev/ttyACM0: verrouillé par un autre programme ; verrou fcntl de "
              "minicom (PID 900) ; ouvert par ModemManager (PID 812)");
    EXPECT_EQ(reference.blind_spots.at(0).detail,
              "/proc/locks lu en partie (trop long) : un verrou qui n'y est pas vu n'est trouvé qu'en ouvrant le port");
    EXPECT_EQ(reference.devices_without_port.at(0).advice, "charger le module : modprobe ftdi_sio");
    EXPECT_THAT(reference.serial_lines_outside, ElementsAre(discovery::serial_line_outside{"/dev/rfcomm0", "rfcomm"}));
    EXPECT_FALSE(reference.machine_notes.at(0).detail.empty());

    {
        SCOPED_TRACE("survey of the named ports");
        expect_same_survey(reference, by_named_survey());
    }
    {
        SCOPED_TRACE("a watch's first survey");
        expect_same_survey(reference, by_watch({}));
    }
    {
        SCOPED_TRACE("a watch's first survey of the named ports");
        expect_same_survey(reference, by_watch(listed_names()));
    }
}

// The user who names a port that is missing is the one who most needs to be
// told why: a named port that is absent keeps the devices without a port
// and the notes, and a line that the kernel shows under its name without a
// node is told as such, in the survey and in a watch alike.
TEST(survey_assembly, a_named_port_that_is_absent_keeps_what_explains_it) {
    const auto os = machine();
    os->set_serial_lines({{"/dev/rfcomm0", "rfcomm"}, {"/dev/ttyS4", "serial"}});
    os->refuse_open("/dev/ttyS4", refusal::by_system(std::error_code(ENOENT, std::generic_category()), "open"));
    const survey_result named = discovery::detail::survey_of(*os, *os, {"/dev/ttyS4"});
    ASSERT_EQ(named.ports.size(), 1U);
    EXPECT_EQ(named.ports[0].state, discovery::port_state::absent);
    EXPECT_EQ(named.devices_without_port.size(), 1U);
    ASSERT_EQ(named.machine_notes.size(), 2U);
    EXPECT_EQ(named.machine_notes[0].what, discovery::machine_note::kind::serial_lines_without_nodes);
    EXPECT_THAT(named.machine_notes[0].names, ElementsAre("/dev/ttyS4"));
    EXPECT_EQ(named.machine_notes[1].what, discovery::machine_note::kind::wsl2);

    // Listed, the same machine's /dev has candidates of its own: no line is
    // said to lack a node.
    EXPECT_EQ(discovery::detail::survey(*os, *os).machine_notes.size(), 1U);
}

}  // namespace
