// The holders of a device as the real /proc shows them: a child that only
// has a pseudo-terminal open is named, and a process run as nobody counts
// root's processes, whose open files it may not see, without guessing.

#include "linux/open_files.hpp"
#include "hooks.hpp"
#include "private_dev.hpp"
#include "pty.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using discovery::detail::device_holder;
using discovery::detail::device_holders;
using discovery::detail::open_device;
using discovery::detail::open_devices;
using discovery::detail::read_device_holders;
using discovery::detail::read_open_devices;
using discovery::detail::wanted_device;
using testing::ElementsAre;
using testing::IsEmpty;

// The holders of a pseudo-terminal's slave, as the real /proc shows them.
device_holders holders_of(const trajet_test::pty& terminal) {
    const struct stat node = terminal.node();
    return read_device_holders("/proc", node.st_rdev, node.st_dev);
}

testing::Matcher<const open_device&> open_device_of(long pid) {
    return testing::Field(&open_device::held_by, testing::Field(&discovery::detail::holder_descriptor::pid, pid));
}

TEST(device_holders, names_each_process_with_the_device_open) {
    trajet_test::pty terminal;
    terminal.close_slave();
    const trajet_test::lock_holder child(terminal.name(), trajet_test::lock_kind::none, false, "ModemManager");

    const device_holders holders = holders_of(terminal);

    // The test itself holds the master, which is another device.
    EXPECT_THAT(holders.found, ElementsAre(device_holder{child.pid(), "ModemManager"}));
}

TEST(device_holders, nobody_holds_a_device_that_no_process_has_open) {
    trajet_test::pty held;
    held.close_slave();
    const trajet_test::lock_holder child(held.name(), trajet_test::lock_kind::none);
    trajet_test::pty other;
    other.close_slave();
    EXPECT_THAT(holders_of(other).found, IsEmpty());
}

// One pass for all the candidates of a call keeps only the descriptors on
// them, and names only their holders; without a device to look for, no
// process is read at all.
TEST(device_holders, the_table_keeps_the_wanted_devices_and_their_holders_only) {
    trajet_test::pty wanted;
    wanted.close_slave();
    trajet_test::pty other;
    other.close_slave();
    const trajet_test::lock_holder holder(wanted.name(), trajet_test::lock_kind::none, false, "minicom");
    const trajet_test::lock_holder bystander(other.name(), trajet_test::lock_kind::none, false, "screen");
    const struct stat node = wanted.node();

    const open_devices table = read_open_devices("/proc", {wanted_device{node.st_rdev, node.st_dev}});

    EXPECT_THAT(table.open, ElementsAre(open_device_of(holder.pid())));
    EXPECT_THAT(table.commands, ElementsAre(testing::Pair(holder.pid(), "minicom")));
    EXPECT_THAT(read_open_devices("/proc", {}).open, IsEmpty());
}

// The calling process is a holder like any other: a probe's close would
// drop its POSIX locks, and its open would move its lines.
TEST(device_holders, the_calling_process_holds_what_it_has_open) {
    const trajet_test::pty terminal;
    EXPECT_THAT(holders_of(terminal).found, ElementsAre(testing::Field(&device_holder::pid, ::getpid())));

    const std::unique_ptr<discovery::detail::platform> os = discovery::detail::native_platform();
    os->begin_probes({terminal.name()}, discovery::probe_mode::open);
    const discovery::detail::before_opening known = os->known_before_opening(terminal.name());
    EXPECT_TRUE(known.held_by_caller);
    EXPECT_THAT(known.held.holders, ElementsAre(testing::Field(&discovery::port_holder::pid, ::getpid())));
}

TEST(device_holders, another_process_holds_what_it_has_open_and_the_caller_does_not) {
    trajet_test::pty terminal;
    terminal.close_slave();
    const trajet_test::lock_holder child(terminal.name(), trajet_test::lock_kind::none, false, "minicom");
    const std::unique_ptr<discovery::detail::platform> os = discovery::detail::native_platform();
    os->begin_probes({terminal.name()}, discovery::probe_mode::open);
    const discovery::detail::before_opening known = os->known_before_opening(terminal.name());
    EXPECT_FALSE(known.held_by_caller);
    EXPECT_THAT(known.held.holders, ElementsAre(testing::Field(&discovery::port_holder::command, "minicom")));
}

// /proc/consoles as show_console_dev() in fs/proc/consoles.c writes it: the
// name and index padded to 20 columns, the operations, the flags, and the
// tty's number where the console has one.
struct console_case {
    const char* label;
    const char* text;
    std::optional<std::uint64_t> device;
    friend void PrintTo(const console_case& row, std::ostream* out) { *out << row.label; }
};

class consoles_table : public testing::TestWithParam<console_case> {};

TEST_P(consoles_table, names_the_tty_behind_dev_console) {
    EXPECT_EQ(discovery::detail::parse_console_device(GetParam().text), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    rows, consoles_table,
    testing::Values(console_case{"serial_console", "ttyS0                -W- (EC p a)    4:64\n", ::makedev(4, 64)},
                    console_case{"virtual_console", "tty0                 -WU (EC p  )    4:1\n", ::makedev(4, 1)},
                    // console_device() takes the first console with a tty.
                    console_case{"network_console_first",
                                 "netcon0              -W- (E     )\n"
                                 "ttyAMA0              -W- (EC   a)  204:64\n"
                                 "tty0                 -WU (E  p  )    4:1\n",
                                 ::makedev(204, 64)},
                    console_case{"no_console_with_a_tty", "netcon0              -W- (E     )\n", std::nullopt},
                    console_case{"empty", "", std::nullopt}),
    [](const testing::TestParamInfo<console_case>& row) { return std::string(row.param.label); });

// /sys/class/tty/console/active as show_cons_active() in
// drivers/tty/tty_io.c writes it: the consoles with a tty, the kernel's list
// backwards, spaces between, a line feed after the last.
struct active_console_case {
    const char* label;
    const char* text;
    std::optional<std::string> tty;
    friend void PrintTo(const active_console_case& row, std::ostream* out) { *out << row.label; }
};

class active_console_table : public testing::TestWithParam<active_console_case> {};

TEST_P(active_console_table, names_the_tty_behind_dev_console) {
    EXPECT_EQ(discovery::detail::parse_active_console(GetParam().text), GetParam().tty);
}

INSTANTIATE_TEST_SUITE_P(rows, active_console_table,
                         testing::Values(active_console_case{"serial_console", "ttyS0\n", "ttyS0"},
                                         // console_device() takes the first of the list: the last.
                                         active_console_case{"two_consoles", "tty0 ttyS0\n", "ttyS0"},
                                         // The virtual terminals' console, which show_cons_active()
                                         // leaves unresolved: no tty is known.
                                         active_console_case{"virtual_terminals", "ttyS0 tty0\n", std::nullopt},
                                         active_console_case{"empty", "", std::nullopt},
                                         active_console_case{"no_console", "\n", std::nullopt},
                                         active_console_case{"no_entry_name", "../../block/sda\n", std::nullopt}),
                         [](const testing::TestParamInfo<active_console_case>& row) {
                             return std::string(row.param.label);
                         });

// A devpts instance of its own at a directory, with one pseudo-terminal,
// as a container or another private /dev has.
class devpts_instance {
public:
    devpts_instance() {
        std::string directory = "/tmp/trajet-devpts-XXXXXX";
        if (::mkdtemp(directory.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        directory_ = directory;
        if (::mount("devpts", directory_.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
            throw std::system_error(errno, std::generic_category(), "mount devpts");
        }
        master_ = ::open((directory_ + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int unlock = 0;
        unsigned number = 0;
        if (master_ < 0 || ::ioctl(master_, TIOCSPTLCK, &unlock) != 0 || ::ioctl(master_, TIOCGPTN, &number) != 0) {
            throw std::system_error(errno, std::generic_category(), "pty in " + directory_);
        }
        slave_ = directory_ + "/" + std::to_string(number);
    }
    devpts_instance(const devpts_instance&) = delete;
    devpts_instance& operator=(const devpts_instance&) = delete;
    devpts_instance(devpts_instance&&) = delete;
    devpts_instance& operator=(devpts_instance&&) = delete;
    ~devpts_instance() {
        ::close(master_);
        ::umount2(directory_.c_str(), MNT_DETACH);
        ::rmdir(directory_.c_str());
    }
    [[nodiscard]] const std::string& slave() const { return slave_; }

private:
    std::string directory_;
    std::string slave_;
    int master_ = -1;
};

// Pseudo-terminals of two devpts instances may bear the same number: a
// process that holds one does not hold the other.
TEST(device_holders, tells_pseudo_terminals_of_two_devpts_apart) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    trajet_test::private_dev dev;
    const trajet_test::pseudo_terminal& ours = dev.add_pty("ttyUSB0");
    const devpts_instance other;
    struct stat our_node {};
    struct stat other_node {};
    ASSERT_EQ(::stat(ours.path().c_str(), &our_node), 0);
    ASSERT_EQ(::stat(other.slave().c_str(), &other_node), 0);
    ASSERT_EQ(our_node.st_rdev, other_node.st_rdev) << "both instances start at pseudo-terminal 0";

    // Devices are looked for under /dev: the other slave is bound there, as
    // a container's /dev has its devices.
    ::close(::open("/dev/ttyOther", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_EQ(::mount(other.slave().c_str(), "/dev/ttyOther", nullptr, MS_BIND, nullptr), 0);
    const trajet_test::lock_holder child("/dev/ttyOther", trajet_test::lock_kind::none);

    EXPECT_THAT(read_device_holders("/proc", our_node.st_rdev, our_node.st_dev).found, IsEmpty());
    EXPECT_THAT(read_device_holders("/proc", other_node.st_rdev, other_node.st_dev).found,
                ElementsAre(testing::Field(&device_holder::pid, child.pid())));
}

// Run as nobody, the child sees its own descriptor on the terminal (opened
// before it gave up root) and cannot see its root parent's open files.
TEST(device_holders, counts_the_processes_it_may_not_inspect) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::pty terminal;
    terminal.close_slave();
    const struct stat node = terminal.node();
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::array<int, 2> result{};
    ASSERT_EQ(::pipe(result.data()), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // A process that changed its user is not dumpable, and its /proc
        // entries stay root's: make it as a program started by that user is.
        if (::open(terminal.name().c_str(), O_RDWR | O_NOCTTY) < 0 || ::setgroups(0, nullptr) != 0 ||
            ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) {
            ::_exit(1);
        }
        const device_holders holders = read_device_holders("/proc", node.st_rdev, node.st_dev);
        const bool self_only = holders.found.size() == 1 && holders.found[0].pid == ::getpid();
        const char answer = self_only && holders.not_inspected >= 1 ? 'y' : 'n';
        static_cast<void>(::write(result[1], &answer, 1));
        ::_exit(0);
    }
    ::close(result[1]);
    char answer = 'n';
    EXPECT_EQ(::read(result[0], &answer, 1), 1);
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(answer, 'y') << "as nobody: only itself found, and at least its parent not inspected";
}

}  // namespace
