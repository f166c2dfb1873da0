// The watch and the survey that opens nothing, on this machine's kernel, over
// a private /dev: pseudo-terminals bound and removed, links, device nodes
// made with mknod, files and directories. Every open that the library makes
// goes through a recording layer over the real one, so that each test says
// exactly which names were opened.

#include "assembly.hpp"
#include "event_summary.hpp"
#include "native_platform_view.hpp"
#include "platform.hpp"
#include "port_facts.hpp"
#include "private_dev.hpp"
#include "probe.hpp"
#include "watch.hpp"
#include "hooks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using discovery::port_event;
using discovery::detail::watch_core;
using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::IsEmpty;
using trajet_test::private_dev;
using trajet_test::summary;

// The next events, at least `count` of them (a removal is told at once,
// what it changed elsewhere once things settle), waiting for them at most a
// minute (a guard against a hang, not a measure).
std::vector<port_event> next_events(watch_core& watch, std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::vector<port_event> events;
    while (events.size() < count && std::chrono::steady_clock::now() <= deadline) {
        std::vector<port_event> more = watch.wait(milliseconds(1000));
        std::move(more.begin(), more.end(), std::back_inserter(events));
    }
    return events;
}

constexpr unsigned no_driver_major = 60;

void make_node(const std::string& path, unsigned major, unsigned minor, mode_t mode) {
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | mode, ::makedev(major, minor)), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// What is known without opening, from the real nodes: a pseudo-terminal
// that only an open could tell about, one that a process holds, a dangling
// link, a file, a directory, and a character device that no tty driver
// serves (major 60, "local/experimental use" in
// Documentation/admin-guide/devices.txt, which no driver takes: the kernel
// hands out majors of its own from 234 to 254 and 384 to 511 only,
// find_dynamic_major in fs/char_dev.c).
TEST(survey_without_opening, tells_what_each_node_shows_and_opens_nothing) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();  // real root, for mknod
    private_dev dev;
    dev.add_pty("ttyUSB0");
    const trajet_test::lock_holder holder(dev.add_pty("ttyHeld").path(), trajet_test::lock_kind::none);
    ASSERT_EQ(::symlink("missing", "/dev/ttyGone"), 0);
    std::ofstream("/dev/ttyFile") << "data";
    ASSERT_EQ(::mkdir("/dev/ttyDir", 0755), 0);
    make_node("/dev/ttyNoDriver", no_driver_major, 0, 0666);

    trajet_test::native_platform_view os;
    const auto facts = discovery::detail::native_port_facts();
    const discovery::survey_result result = discovery::detail::survey(os, *facts, discovery::probe_mode::no_open);

    std::map<std::string, std::string> found;
    for (const discovery::port_report& report : result.ports) {
        found[report.name] = std::string(discovery::label(report.state)) + " | " + report.detail.substr(0, 70);
    }
    EXPECT_EQ(found["/dev/ttyUSB0"], "non essayé | ");
    EXPECT_THAT(found["/dev/ttyHeld"], testing::StartsWith("occupé | /dev/ttyHeld: occupé par un autre programme"));
    EXPECT_EQ(found["/dev/ttyGone"], "absent | stat /dev/ttyGone: No such file or directory");
    EXPECT_EQ(found["/dev/ttyFile"], "pas un port série | /dev/ttyFile: n'est pas un périphérique caractère");
    EXPECT_EQ(found["/dev/ttyDir"], "pas un port série | /dev/ttyDir: n'est pas un périphérique caractère");
    EXPECT_EQ(found["/dev/ttyNoDriver"],
              "pas un port série | /dev/ttyNoDriver: aucun pilote de terminal ne sert ce périphérique");
    EXPECT_THAT(os.opened(), IsEmpty());
}

struct watch_setup {
    const char* label;
    bool polling;
};

class watch_on_devices : public testing::TestWithParam<watch_setup> {
protected:
    std::unique_ptr<discovery::detail::watch_source> source() const {
        return GetParam().polling ? discovery::detail::polling_watch_source(milliseconds(100))
                                  : discovery::detail::native_watch_source(milliseconds(100));
    }
};

// Pseudo-terminals plugged and unplugged, a link to one, a device node made
// and its mode changed, another entry: exactly their events, and only what
// appeared or changed is opened.
TEST_P(watch_on_devices, reports_exactly_what_came_and_went_and_opens_only_that) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();  // real root, for mknod
    private_dev dev;
    dev.add_pty("ttyS0");
    trajet_test::native_platform_view os;
    const auto watching = source();
    watch_core watch(
        os, [] { return discovery::detail::native_port_facts(); }, *watching, discovery::probe_mode::open,
        milliseconds(50));
    EXPECT_THAT(os.opened(), ElementsAre("/dev/ttyS0"));

    dev.add_pty("ttyUSB0");
    EXPECT_THAT(summary(next_events(watch)), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    ASSERT_EQ(::symlink("ttyUSB0", "/dev/ttyLink"), 0);
    EXPECT_THAT(summary(next_events(watch)), ElementsAre("ajouté /dev/ttyLink disponible"));
    // Unplugged: the port is told gone without a probe, and the link that
    // led to it, whose target went, is probed again.
    dev.remove_pty("ttyUSB0");
    EXPECT_THAT(summary(next_events(watch, 2)),
                testing::UnorderedElementsAre("retiré /dev/ttyUSB0 absent", "modifié /dev/ttyLink absent"));
    // A node that no tty driver serves, told without an open, then a mode
    // that changes nothing for root, who may open any node: not looked at
    // again.
    make_node("/dev/ttyNode", no_driver_major, 0, 0600);
    EXPECT_THAT(summary(next_events(watch)), ElementsAre("ajouté /dev/ttyNode pas un port série"));
    ASSERT_EQ(::chmod("/dev/ttyNode", 0666), 0);
    std::ofstream("/dev/other") << "no candidate";
    EXPECT_THAT(watch.wait(milliseconds(500)), IsEmpty());

    EXPECT_THAT(os.opened(), ElementsAre("/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyLink", "/dev/ttyLink"));
}

INSTANTIATE_TEST_SUITE_P(sources, watch_on_devices,
                         testing::Values(watch_setup{"inotify", false}, watch_setup{"polling", true}),
                         [](const testing::TestParamInfo<watch_setup>& row) { return std::string(row.param.label); });

bool readable(int fd, int timeout_ms) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, timeout_ms) == 1;
}

// A program with a poll loop of its own: the descriptor is readable when a
// node is made, a wait of zero takes the notice without reporting yet, the
// descriptor is readable again when the change is due, and quiet after the
// events are taken.
TEST(watch_descriptor, is_readable_when_there_is_work_and_quiet_after) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    trajet_test::native_platform_view os;
    const auto watching = discovery::detail::native_watch_source(milliseconds(100));
    watch_core watch(
        os, [] { return discovery::detail::native_port_facts(); }, *watching, discovery::probe_mode::open,
        milliseconds(50));
    const int fd = watching->descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 0));

    dev.add_pty("ttyACM0");
    ASSERT_TRUE(readable(fd, 60'000));
    std::vector<port_event> events = watch.wait(milliseconds(0));
    while (events.empty()) {
        ASSERT_TRUE(readable(fd, 60'000)) << "the change never came due";
        events = watch.wait(milliseconds(0));
    }
    EXPECT_THAT(summary(events), ElementsAre("ajouté /dev/ttyACM0 disponible"));
    EXPECT_FALSE(readable(fd, 200)) << "nothing more to do";

    watching->interrupt();
    EXPECT_TRUE(readable(fd, 0));
    EXPECT_THAT(watch.wait(milliseconds::max()), IsEmpty()) << "an interrupt ends even a wait with no limit";
}

}  // namespace
