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
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>
#include <system_error>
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
    // Returns once the child sleeps in its open, as /proc tells (its state
    // is S): an open for reading made before would not wake it.
    void wait_until_blocked() const {
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        for (int tries = 0; tries < 400; ++tries) {
            std::ifstream in(stat);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t end = text.rfind(')');
            if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S') {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the writer never blocked in its open";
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

// A name that led to no node when the call read its tables is absent, and
// is not looked up again: a node that comes under it before its probe (here
// a free pseudo-terminal, linked to in a step) is the next call's to decide,
// and nothing is opened through it.
TEST(name_absent_from_the_tables, stays_absent_and_nothing_is_opened) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    const trajet_test::pseudo_terminal& free = dev.add_pty("free");  // no candidate name
    free.set_mode(0666);
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, free.path().c_str(), IN_OPEN), 0);
    ASSERT_EQ(::symlink("nowhere", "/dev/ttyUSB1"), 0);

    trajet_test::native_platform_view os;
    os.after_begin([] {
        ASSERT_EQ(::symlink("free", "/dev/ttyUSB1.new"), 0);
        ASSERT_EQ(::rename("/dev/ttyUSB1.new", "/dev/ttyUSB1"), 0);
    });
    const auto facts = discovery::detail::native_port_facts();
    const discovery::survey_result result = discovery::detail::survey(os, *facts, probe_mode::open);

    const auto report = std::find_if(result.ports.begin(), result.ports.end(),
                                     [](const discovery::port_report& port) { return port.name == "/dev/ttyUSB1"; });
    ASSERT_NE(report, result.ports.end());
    EXPECT_EQ(report->state, port_state::absent);
    std::array<char, 4096> events{};
    EXPECT_EQ(::read(watcher, events.data(), events.size()), -1) << "the node that came under the name was opened";
    ::close(watcher);
    // The next call finds it, and opens it.
    EXPECT_EQ(discovery::detail::serial_ports(os), private_dev::in_listing_order({"ttyUSB1"}));
}

// The report of one port of a survey.
const discovery::port_report& report_of(const discovery::survey_result& result, const std::string& name) {
    const auto report = std::find_if(result.ports.begin(), result.ports.end(),
                                     [&](const discovery::port_report& port) { return port.name == name; });
    if (report == result.ports.end()) {
        throw std::runtime_error(name + " not in the survey");
    }
    return *report;
}

// nodev belongs to a mount, not to a file system: one node of /dev bound
// again with nodev refuses alone, told as such, whether it comes before or
// after a node of the same file system without it.
class nodev_node : public testing::TestWithParam<const char*> {};

TEST_P(nodev_node, refuses_alone_with_its_cause) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyA").set_mode(0666);
    dev.add_pty("ttyB").set_mode(0666);
    const std::string nodev = std::string("/dev/") + GetParam();
    const std::string normal = nodev == "/dev/ttyA" ? "/dev/ttyB" : "/dev/ttyA";
    ASSERT_EQ(::mount(nullptr, nodev.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NODEV, nullptr), 0)
        << std::strerror(errno);

    trajet_test::native_platform_view os;
    const auto facts = discovery::detail::native_port_facts();
    const discovery::survey_result result = discovery::detail::survey(os, *facts, probe_mode::open);

    EXPECT_EQ(report_of(result, normal).state, port_state::available);
    EXPECT_EQ(report_of(result, nodev).state, port_state::permission_denied);
    EXPECT_THAT(report_of(result, nodev).detail, HasSubstr("monté nodev"));
    EXPECT_THAT(os.opened(), testing::ElementsAre(normal));
    EXPECT_EQ(discovery::detail::serial_ports(os), std::vector<std::string>{normal});
}

INSTANTIATE_TEST_SUITE_P(before_and_after, nodev_node, testing::Values("ttyA", "ttyB"),
                         [](const testing::TestParamInfo<const char*>& row) { return std::string(row.param); });

// A character device of this machine that no tty driver serves, and whose
// major no fixed number tells (a vc or cpuid device, a watchdog, an RTC),
// from sysfs: its "MAJ:MIN" and its class.
std::optional<std::pair<unsigned, unsigned>> device_of_another_class() {
    DIR* dir = ::opendir("/sys/dev/char");
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::optional<std::pair<unsigned, unsigned>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        const std::size_t colon = name.find(':');
        unsigned major = 0;
        unsigned minor = 0;
        if (colon == std::string_view::npos ||
            std::from_chars(name.data(), name.data() + colon, major).ec != std::errc() ||
            std::from_chars(name.data() + colon + 1, name.data() + name.size(), minor).ec != std::errc() ||
            major == 1 || major == 4 || major == 5 || major == 10) {
            continue;
        }
        std::array<char, 256> target{};
        const std::string link = std::string("/sys/dev/char/") + static_cast<const char*>(entry->d_name) + "/subsystem";
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
        const std::string subsystem(target.data(), static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
        if (length > 0 && !subsystem.ends_with("/tty")) {
            found = std::make_pair(major, minor);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// With /proc mounted subset=pid there is no /proc/tty/drivers: a device of
// another class than tty under a tty name (as a watchdog, which an open
// starts) is told from sysfs and never opened.
TEST(without_the_drivers_table, a_device_of_another_class_is_not_opened) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const auto device = device_of_another_class();
    if (!device) {
        GTEST_SKIP() << "no character device of another class than tty in /sys/dev/char";
    }
    private_dev dev;
    make_character_device("/dev/ttyWatch", device->first, device->second);
    const trajet_test::private_proc proc("subset=pid");

    trajet_test::native_platform_view os;
    const auto facts = discovery::detail::native_port_facts();
    const discovery::survey_result result = discovery::detail::survey(os, *facts, probe_mode::open);

    EXPECT_THAT(os.opened(), testing::IsEmpty());
    EXPECT_EQ(report_of(result, "/dev/ttyWatch").state, port_state::not_a_serial_device);
    EXPECT_THAT(report_of(result, "/dev/ttyWatch").detail, HasSubstr(no_terminal_driver));
}

namespace swaps {

using discovery::detail::candidate_snapshot;
using discovery::detail::pinned_candidate;

// What /proc is while a node is swapped: the kernel's own, an empty tmpfs
// (none at all, as a container that mounts none), or a tmpfs whose
// /proc/self/fd/N are links to a FIFO, as a /proc that is no proc may hold
// anything under those names.
enum class proc_kind { proc, absent, trap };
// When the name comes to lead to another node: after the tables were read
// and before the pin, or after the pin and before the open.
enum class swap_point { before_pin, before_open };
// How: a link repointed, or another node bound over the name; to a free
// pseudo-terminal, or to a FIFO whose writer waits.
enum class swap_kind { link_to_pty, link_to_fifo, bind_pty, bind_fifo };

struct swap_case {
    proc_kind proc;
    swap_point point;
    swap_kind kind;
};

std::string swap_name(const testing::TestParamInfo<swap_case>& info) {
    const std::array<const char*, 3> procs{"proc", "absent", "trap"};
    const std::array<const char*, 2> points{"before_pin", "before_open"};
    const std::array<const char*, 4> kinds{"link_to_pty", "link_to_fifo", "bind_pty", "bind_fifo"};
    return std::string(procs.at(static_cast<std::size_t>(info.param.proc))) + "_" +
           points.at(static_cast<std::size_t>(info.param.point)) + "_" +
           kinds.at(static_cast<std::size_t>(info.param.kind));
}

// A tmpfs over /proc for the object's lifetime, empty or with the trap.
class fake_proc {
public:
    explicit fake_proc(proc_kind kind) {
        if (kind == proc_kind::proc) {
            return;
        }
        EXPECT_EQ(::mount("none", "/proc", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        mounted_ = true;
        if (kind == proc_kind::trap) {
            EXPECT_EQ(::mkdir("/proc/self", 0755), 0);
            EXPECT_EQ(::mkdir("/proc/self/fd", 0755), 0);
            for (int fd = 0; fd < 256; ++fd) {
                EXPECT_EQ(::symlink("/dev/trap", ("/proc/self/fd/" + std::to_string(fd)).c_str()), 0);
            }
        }
    }
    fake_proc(const fake_proc&) = delete;
    fake_proc& operator=(const fake_proc&) = delete;
    fake_proc(fake_proc&&) = delete;
    fake_proc& operator=(fake_proc&&) = delete;
    ~fake_proc() {
        if (mounted_) {
            ::umount2("/proc", MNT_DETACH);
        }
    }

private:
    bool mounted_ = false;
};

bool same_node(int fd, const struct stat& node) {
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 && opened.st_dev == node.st_dev && opened.st_ino == node.st_ino;
}

class node_swaps : public testing::TestWithParam<swap_case> {};

// Whatever the swap, the open is of the node decided on, or of nothing that
// stays open: a node swapped in before the pin is decided afresh (and never
// counts the pin among its holders), one swapped in after it is never
// reached where /proc is the kernel's, and where it is not, the name that
// must be opened again reaches it but the descriptor is closed at once (the
// blind spot opened_by_name says so).
TEST_P(node_swaps, open_only_the_node_decided) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const swap_case& row = GetParam();
    private_dev dev;
    dev.add_pty("ttyFree");
    dev.add_pty("ttyOther");
    ASSERT_EQ(::mkfifo("/dev/ttyFifo", 0666), 0);
    ASSERT_EQ(::mkfifo("/dev/trap", 0666), 0);
    const waiting_writer fifo_writer("/dev/ttyFifo");
    const waiting_writer trap_writer("/dev/trap");
    fifo_writer.wait_until_blocked();
    trap_writer.wait_until_blocked();
    const bool by_link = row.kind == swap_kind::link_to_pty || row.kind == swap_kind::link_to_fifo;
    const bool to_fifo = row.kind == swap_kind::link_to_fifo || row.kind == swap_kind::bind_fifo;
    const std::string name = by_link ? "/dev/ttyUSB1" : "/dev/ttyFree";
    if (by_link) {
        ASSERT_EQ(::symlink("ttyFree", name.c_str()), 0);
    }
    struct stat decided_node {};
    ASSERT_EQ(::stat(name.c_str(), &decided_node), 0);
    const std::string swapped_in = to_fifo ? "/dev/ttyFifo" : "/dev/ttyOther";
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, "/dev/ttyOther", IN_OPEN), 0);
    const auto swap = [&] {
        if (by_link) {
            ASSERT_EQ(::symlink(swapped_in.c_str(), "/dev/ttyUSB1.new"), 0);
            ASSERT_EQ(::rename("/dev/ttyUSB1.new", name.c_str()), 0);
        } else {
            ASSERT_EQ(::mount(swapped_in.c_str(), name.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        }
    };
    const auto other_opened = [&] {
        std::array<char, 4096> events{};
        return ::read(watcher, events.data(), events.size()) > 0;
    };
    const auto swapped_in_opened = [&] { return to_fifo ? !fifo_writer.still_waiting() : other_opened(); };
    constexpr int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

    int fd = -1;
    bool replaced = false;
    bool changed = false;
    std::optional<discovery::detail::finding> decided;
    std::vector<discovery::port_holder> holders;
    {
        const fake_proc proc(row.proc);
        const candidate_snapshot snapshot = candidate_snapshot::read({name});
        if (row.point == swap_point::before_pin) {
            swap();
        }
        pinned_candidate pin = snapshot.pin(name);
        changed = pin.changed;
        decided = pin.known.node;
        holders = pin.known.held.holders;
        if (row.point == swap_point::before_open) {
            swap();
        }
        if (!decided) {
            fd = discovery::detail::open_pinned(pin, name, flags);
            replaced = pin.replaced;
        } else {
            ::close(pin.node);
        }
    }
    const bool trap_reached = !trap_writer.still_waiting();

    EXPECT_FALSE(trap_reached) << "a name under a /proc that is no proc's was opened";
    EXPECT_THAT(holders, testing::IsEmpty()) << "the pin was counted as a holder";
    if (row.point == swap_point::before_pin) {
        EXPECT_TRUE(changed);
        if (to_fifo) {
            EXPECT_EQ(decided, discovery::detail::finding::not_a_character_device);
            EXPECT_FALSE(swapped_in_opened());
        } else {
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat other {};
            ASSERT_EQ(::stat("/dev/ttyOther", &other), 0);
            EXPECT_TRUE(same_node(fd, other));
        }
    } else if (row.proc == proc_kind::proc) {
        EXPECT_FALSE(changed);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_TRUE(same_node(fd, decided_node));
        EXPECT_FALSE(swapped_in_opened()) << "the node swapped in after the pin was opened";
    } else {
        // The name is all there is to open: what it leads to now opens, and
        // is closed at once.
        EXPECT_EQ(fd, -1);
        EXPECT_TRUE(replaced);
        EXPECT_TRUE(swapped_in_opened());
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!by_link) {
        ::umount2(name.c_str(), MNT_DETACH);
    }
    ::close(watcher);
}

std::vector<swap_case> all_swaps() {
    std::vector<swap_case> rows;
    for (const proc_kind proc : {proc_kind::proc, proc_kind::absent, proc_kind::trap}) {
        for (const swap_point point : {swap_point::before_pin, swap_point::before_open}) {
            for (const swap_kind kind :
                 {swap_kind::link_to_pty, swap_kind::link_to_fifo, swap_kind::bind_pty, swap_kind::bind_fifo}) {
                rows.push_back({proc, point, kind});
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(table, node_swaps, testing::ValuesIn(all_swaps()), swap_name);

}  // namespace swaps

}  // namespace
