// What a node is, decided on the machine's own kernel before anything is
// opened: nodes of every kind under tty names in a private /dev, in both
// modes, and a node that another replaces after the call has read its
// tables.

#include "assembly.hpp"
#include "native_platform_view.hpp"
#include "port_facts.hpp"
#include "private_dev.hpp"
#include "probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using discovery::port_state;
using discovery::probe_mode;
using testing::HasSubstr;
using trajet_test::private_dev;

void make_character_device(const std::string& path, unsigned major, unsigned minor) {
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, minor)), 0)
        << path << ": " << std::strerror(errno);
}

struct node_case {
    const char* name;  // under /dev
    std::function<void(const std::string& path)> make;
    port_state state;
    const char* detail;  // part of the report's detail
};

const char* const not_a_character_device = "n'est pas un périphérique caractère";
const char* const no_terminal_driver = "aucun pilote de terminal ne sert ce périphérique";

// The kinds that stat and the kernel's table of tty drivers (/proc/tty/drivers,
// show_tty_driver in drivers/tty/tty_io.c) decide. Major 4 minor 200 lies
// beyond the UARTs that Debian's kernels register (64 to 95 at most), and
// 5:0 and 4:1 are /dev/tty and the first virtual console: the kernel's own
// terminals.
const std::vector<node_case>& node_cases() {
    static const std::vector<node_case> cases{
        {"ttyFile",
         [](const std::string& path) {
             const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
             ASSERT_GE(file, 0);
             ::close(file);
         },
         port_state::not_a_serial_device, not_a_character_device},
        {"ttyDir", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
         port_state::not_a_serial_device, not_a_character_device},
        {"ttySock",
         [](const std::string& path) {
             const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(listener, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof address.sun_path);
             std::copy(path.begin(), path.end(), std::begin(address.sun_path));
             // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bind takes any address as the generic one.
             ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(listener);
         },
         port_state::not_a_serial_device, not_a_character_device},
        {"ttyLoop",
         [](const std::string& path) { ASSERT_EQ(::mknod(path.c_str(), S_IFBLK | 0660, ::makedev(7, 0)), 0); },
         port_state::not_a_serial_device, not_a_character_device},
        {"ttyZero", [](const std::string& path) { make_character_device(path, 1, 5); }, port_state::not_a_serial_device,
         no_terminal_driver},
        {"ttyFull", [](const std::string& path) { make_character_device(path, 1, 7); }, port_state::not_a_serial_device,
         no_terminal_driver},
        {"ttyS200", [](const std::string& path) { make_character_device(path, 4, 200); }, port_state::absent,
         "aucun périphérique à ce numéro"},
        {"ttyKernel", [](const std::string& path) { make_character_device(path, 5, 0); },
         port_state::not_a_serial_device, "terminal du noyau"},
        {"ttyVt", [](const std::string& path) { make_character_device(path, 4, 1); }, port_state::not_a_serial_device,
         "terminal du noyau"},
    };
    return cases;
}

// A child blocked in open() of a FIFO for writing, as a program that waits
// for its reader: any open for reading would let it go on, and it ends at
// once then.
class waiting_writer {
public:
    explicit waiting_writer(const std::string& fifo) : pid_(::fork()) {
        if (pid_ == 0) {
            ::open(fifo.c_str(), O_WRONLY);
            ::_exit(0);
        }
    }
    waiting_writer(const waiting_writer&) = delete;
    waiting_writer& operator=(const waiting_writer&) = delete;
    waiting_writer(waiting_writer&&) = delete;
    waiting_writer& operator=(waiting_writer&&) = delete;
    ~waiting_writer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Whether it is still waiting, a moment after the call.
    [[nodiscard]] bool still_waiting() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }

private:
    pid_t pid_;
};

std::string mode_name(const testing::TestParamInfo<probe_mode>& info) {
    return info.param == probe_mode::open ? "opening" : "no_open";
}

class nodes_decided_before_opening : public testing::TestWithParam<probe_mode> {};

TEST_P(nodes_decided_before_opening, each_kind_without_an_open) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    for (const node_case& node : node_cases()) {
        node.make("/dev/" + std::string(node.name));
    }
    ASSERT_EQ(::mkfifo("/dev/ttyFifo", 0666), 0);
    const waiting_writer writer("/dev/ttyFifo");
    // A link to a device that every process may hold, as /dev/null: what
    // it is decides, never who holds it.
    make_character_device("/dev/nullish", 1, 3);
    const trajet_test::lock_holder holding_null("/dev/nullish", trajet_test::lock_kind::none);
    ASSERT_EQ(::symlink("nullish", "/dev/ttyNULL"), 0);

    trajet_test::native_platform_view os;
    const auto facts = discovery::detail::native_port_facts();
    const discovery::survey_result result = discovery::detail::survey(os, *facts, GetParam());

    EXPECT_THAT(os.opened(), testing::IsEmpty());
    EXPECT_TRUE(writer.still_waiting()) << "the FIFO was opened";
    std::vector<node_case> expected = node_cases();
    expected.push_back({"ttyFifo", {}, port_state::not_a_serial_device, not_a_character_device});
    expected.push_back({"ttyNULL", {}, port_state::not_a_serial_device, no_terminal_driver});
    for (const node_case& node : expected) {
        const std::string path = "/dev/" + std::string(node.name);
        const auto report = std::find_if(result.ports.begin(), result.ports.end(),
                                         [&](const discovery::port_report& port) { return port.name == path; });
        ASSERT_NE(report, result.ports.end()) << path;
        EXPECT_EQ(report->state, node.state) << path;
        EXPECT_THAT(report->detail, HasSubstr(node.detail)) << path;
        EXPECT_THAT(report->holders, testing::IsEmpty()) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(both_modes, nodes_decided_before_opening,
                         testing::Values(probe_mode::open, probe_mode::no_open), mode_name);

// The name is bound to a held pseudo-terminal after the call read its
// tables, as a device replugged during a long walk of /proc: the call must
// decide on the node that it would open, and open none of it. inotify sees
// every open of the node but one with O_PATH, which reaches no driver
// (fsnotify_open is not called for it in do_dentry_open, fs/open.c).
TEST(node_replaced_after_the_tables, is_decided_again_and_not_opened) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyFree");
    const trajet_test::pseudo_terminal& held = dev.add_pty("held");  // no candidate name
    const trajet_test::lock_holder holder(held.path(), trajet_test::lock_kind::none);
    ASSERT_EQ(::symlink("ttyFree", "/dev/ttyUSB1"), 0);
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, held.path().c_str(), IN_OPEN), 0);

    trajet_test::native_platform_view os;
    os.after_begin([] {
        ASSERT_EQ(::symlink("held", "/dev/ttyUSB1.new"), 0);
        ASSERT_EQ(::rename("/dev/ttyUSB1.new", "/dev/ttyUSB1"), 0);
    });
    const auto facts = discovery::detail::native_port_facts();
    const discovery::survey_result result = discovery::detail::survey(os, *facts, probe_mode::open);

    const auto report = std::find_if(result.ports.begin(), result.ports.end(),
                                     [](const discovery::port_report& port) { return port.name == "/dev/ttyUSB1"; });
    ASSERT_NE(report, result.ports.end());
    EXPECT_EQ(report->state, port_state::in_use);
    std::vector<int> holders;
    for (const discovery::port_holder& each : report->holders) {
        holders.push_back(static_cast<int>(each.pid));
    }
    EXPECT_THAT(holders, testing::Contains(holder.pid()));
    std::array<char, 4096> events{};
    EXPECT_EQ(::read(watcher, events.data(), events.size()), -1) << "the held node was opened";
    ::close(watcher);
    // And the probe of the list, which trajet makes, leaves it out.
    ASSERT_EQ(::unlink("/dev/ttyUSB1"), 0);
    ASSERT_EQ(::symlink("ttyFree", "/dev/ttyUSB1"), 0);
    EXPECT_EQ(discovery::detail::serial_ports(os), private_dev::in_listing_order({"ttyFree"}));
}

}  // namespace
