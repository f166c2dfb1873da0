// The UUCP lock files of a port, with whatever else may lie in their
// world-writable directory.

#include "linux/lock_files.hpp"
#include "private_dev.hpp"
#include "pty.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using discovery::detail::lock_file;
using discovery::detail::lock_file_state;
using discovery::detail::parse_lock_file_pid;
using discovery::detail::read_lock_files;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

std::string binary_pid(int pid) {
    return {reinterpret_cast<const char*>(&pid), sizeof pid};  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

struct lock_file_case {
    const char* name;
    std::string content;
    std::optional<long> pid;
};

class lock_file_table : public testing::TestWithParam<lock_file_case> {};

TEST_P(lock_file_table, reads_the_process_id) {
    EXPECT_EQ(parse_lock_file_pid(GetParam().content), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(uucp, lock_file_table,
                         testing::Values(lock_file_case{"ten_digits", "      1234\n", 1234},
                                         lock_file_case{"short", "1234\n", 1234},
                                         lock_file_case{"no_line_feed", "1234", 1234},
                                         lock_file_case{"words_after", "       812 minicom dialout\n", 812},
                                         lock_file_case{"binary", binary_pid(4242), 4242},
                                         // Four bytes whose head reads as text ("1\n", "12\t" on
                                         // little-endian machines) hold a NUL: a binary int, as
                                         // every process id's is (found by the fuzz target).
                                         lock_file_case{"binary_with_a_line_feed", binary_pid(0x0a31), 0x0a31},
                                         lock_file_case{"binary_with_a_tab", binary_pid(0x093231), 0x093231},
                                         lock_file_case{"eleven_digits", "12345678901\n", std::nullopt},
                                         lock_file_case{"above_pid_max", "   4194305\n", std::nullopt},
                                         lock_file_case{"zero", "         0\n", std::nullopt},
                                         lock_file_case{"negative", "        -5\n", std::nullopt},
                                         lock_file_case{"letters", "abc\n", std::nullopt},
                                         lock_file_case{"digits_then_letters", "12ab\n", std::nullopt},
                                         lock_file_case{"empty", "", std::nullopt},
                                         lock_file_case{"line_feed", "\n", std::nullopt},
                                         lock_file_case{"binary_zero", binary_pid(0), std::nullopt},
                                         lock_file_case{"binary_negative", binary_pid(-1), std::nullopt}),
                         [](const testing::TestParamInfo<lock_file_case>& row) { return std::string(row.param.name); });

TEST(lock_files, are_live_stale_or_malformed) {
    const trajet_test::scratch_tree root;
    const long alive = ::getpid();
    const long gone = trajet_test::unused_pid();
    root.write("run/lock/LCK..ttyUSB0", trajet_test::lock_file_text(alive));
    root.write("run/lock/LCK..ttyS0", trajet_test::lock_file_text(gone));
    root.write("run/lock/LCK..ttyACM0", "garbage");
    root.write("run/lock/other.lock", trajet_test::lock_file_text(alive));
    root.write("run/lock/LCK..", trajet_test::lock_file_text(alive));
    root.write("var/lock/LCK..ttyUSB1", binary_pid(static_cast<int>(alive)));

    const std::vector<lock_file> locks = read_lock_files(root.root());

    ASSERT_EQ(locks.size(), 4U);
    EXPECT_EQ(locks[0].path, root.root() / "run/lock/LCK..ttyACM0");
    EXPECT_EQ(locks[0].device_name, "ttyACM0");
    EXPECT_EQ(locks[0].state, lock_file_state::malformed);
    EXPECT_EQ(locks[0].pid, std::nullopt);
    EXPECT_EQ(locks[1].device_name, "ttyS0");
    EXPECT_EQ(locks[1].state, lock_file_state::stale);
    EXPECT_EQ(locks[1].pid, gone);
    EXPECT_EQ(locks[2].device_name, "ttyUSB0");
    EXPECT_EQ(locks[2].state, lock_file_state::live);
    EXPECT_EQ(locks[3].path, root.root() / "var/lock/LCK..ttyUSB1");
    EXPECT_EQ(locks[3].state, lock_file_state::live);
}

// A lock file that this user may not read (a program's lock of mode 0600)
// is no stale one: its reservation holds, and it says it is unreadable.
// Read by nobody, for whom root's 0600 file answers EACCES
// (generic_permission in fs/namei.c).
TEST(lock_files, one_this_user_cannot_read_is_unreadable_not_stale) {
    TRAJET_REQUIRE_NOBODY();
    const trajet_test::scratch_tree root;
    root.write("run/lock/LCK..ttyUSB0", trajet_test::lock_file_text(::getpid()));
    for (const char* directory : {"", "/run", "/run/lock"}) {
        ASSERT_EQ(::chmod((root.root().string() + directory).c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod((root.root() / "run/lock/LCK..ttyUSB0").c_str(), 0600), 0);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(100);
        }
        const std::vector<lock_file> locks = read_lock_files(root.root());
        ::_exit(locks.size() == 1 && locks[0].state == lock_file_state::unreadable && !locks[0].pid ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the lock file was not found unreadable";
}

// What kill(pid, 0) answers, asked by root or by nobody (in a child), and
// what that says of the lock file's process: EPERM (check_kill_permission
// in kernel/signal.c) is a process that exists but is another user's.
struct liveness_case {
    const char* name;
    bool as_nobody;
    bool of_this_process;  // this process, else one that has ended
    int kill_error;
    bool exists;
};

class liveness_table : public testing::TestWithParam<liveness_case> {};

TEST_P(liveness_table, follows_what_kill_answers) {
    const liveness_case& c = GetParam();
    if (c.as_nobody) {
        TRAJET_REQUIRE_NOBODY();
    }
    const long pid = c.of_this_process ? ::getpid() : trajet_test::unused_pid();
    const passwd* nobody = ::getpwnam("nobody");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (c.as_nobody && (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(100);
        }
        // The answer as status: the error of kill, then whether the process exists.
        const int error = ::kill(static_cast<pid_t>(pid), 0) == 0 ? 0 : errno;
        ::_exit((error == c.kill_error ? 0 : 1) | (discovery::detail::process_exists(pid) ? 2 : 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "kill did not answer " << c.kill_error;
    EXPECT_EQ((WEXITSTATUS(status) & 2) != 0, c.exists);
}

INSTANTIATE_TEST_SUITE_P(kill, liveness_table,
                         testing::Values(liveness_case{"own_user", false, true, 0, true},
                                         liveness_case{"another_user", true, true, EPERM, true},
                                         liveness_case{"ended", false, false, ESRCH, false},
                                         liveness_case{"ended_as_another_user", true, false, ESRCH, false}),
                         [](const testing::TestParamInfo<liveness_case>& row) { return std::string(row.param.name); });

// Entries that anyone may leave in the world-writable lock directory, each
// named as a port's lock file: only a regular file is opened. Whether the
// entry (or what a link leads to) was opened or read is what the kernel
// tells inotify (fsnotify_open and fsnotify_access); a line waiting on a
// terminal or a FIFO must still be there for its own reader. That line is
// this process's id, so a lock file read from it would be live.
enum class planted { regular_file, link_to_terminal, fifo, directory, terminal };

struct planted_case {
    const char* name;
    planted what;
    lock_file_state state;
    mode_t type;  // as the survey reports an entry that is not a file
};

class planted_entries : public testing::TestWithParam<planted_case> {};

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "open");
        }
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    descriptor(descriptor&&) = delete;
    descriptor& operator=(descriptor&&) = delete;
    ~descriptor() { ::close(fd_); }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// What can be read from a descriptor, once something can: a terminal takes
// what its master writes through a work queue (flush_to_ldisc in
// drivers/tty/tty_buffer.c), not at once.
int bytes_waiting(int fd) {
    pollfd ready{fd, POLLIN, 0};
    constexpr int enough_ms = 10000;
    int waiting = -1;
    return ::poll(&ready, 1, enough_ms) == 1 && ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

TEST_P(planted_entries, only_a_regular_file_is_opened) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const planted_case& c = GetParam();
    trajet_test::private_dev dev;
    const trajet_test::private_lock_directory lock_directory;
    const std::string entry = "/run/lock/LCK..ttyPlanted";
    const std::string line = trajet_test::lock_file_text(::getpid());
    std::string watched = entry;
    std::optional<descriptor> reader;  // where the line waits

    switch (c.what) {
    case planted::regular_file: std::ofstream(entry) << line; break;
    case planted::link_to_terminal:
    case planted::terminal: {
        const trajet_test::pseudo_terminal& terminal = dev.add_pty("ttyPlanted");
        if (c.what == planted::link_to_terminal) {
            ASSERT_EQ(::symlink(terminal.path().c_str(), entry.c_str()), 0);
            watched = terminal.path();
        } else {
            std::ofstream(entry).flush();
            ASSERT_EQ(::mount(terminal.path().c_str(), entry.c_str(), nullptr, MS_BIND, nullptr), 0);
        }
        reader.emplace(::open(terminal.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_EQ(::write(terminal.master(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
        break;
    }
    case planted::fifo:
        ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0);
        // Open for reading and writing, which never waits (fifo_open).
        reader.emplace(::open(entry.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_EQ(::write(reader->get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
        break;
    case planted::directory: ASSERT_EQ(::mkdir(entry.c_str(), 0755), 0); break;
    }
    if (reader) {
        ASSERT_EQ(bytes_waiting(reader->get()), static_cast<int>(line.size()));
    }
    const descriptor notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(notify.get(), watched.c_str(), IN_OPEN | IN_ACCESS), 0) << watched;

    const std::vector<lock_file> locks = read_lock_files("/");

    std::array<char, 4096> events{};
    const ssize_t told = ::read(notify.get(), events.data(), events.size());
    const bool touched = told > 0;
    ASSERT_EQ(locks.size(), 1U);
    EXPECT_EQ(locks[0].path, entry);
    EXPECT_EQ(locks[0].state, c.state);
    EXPECT_EQ(touched, c.state != lock_file_state::not_a_file) << watched << " opened or read";
    if (c.state == lock_file_state::not_a_file) {
        EXPECT_EQ(locks[0].pid, std::nullopt);
        EXPECT_EQ(locks[0].file_type, c.type);
    }
    if (reader) {
        EXPECT_EQ(bytes_waiting(reader->get()), static_cast<int>(line.size()))
            << "the line waiting on " << watched << " was read";
    }
}

INSTANTIATE_TEST_SUITE_P(
    lock_directory, planted_entries,
    testing::Values(planted_case{"regular_file", planted::regular_file, lock_file_state::live, 0},
                    planted_case{"link_to_terminal", planted::link_to_terminal, lock_file_state::not_a_file, S_IFLNK},
                    planted_case{"fifo", planted::fifo, lock_file_state::not_a_file, S_IFIFO},
                    planted_case{"directory", planted::directory, lock_file_state::not_a_file, S_IFDIR},
                    planted_case{"terminal", planted::terminal, lock_file_state::not_a_file, S_IFCHR}),
    [](const testing::TestParamInfo<planted_case>& row) { return std::string(row.param.name); });

// What a watch keeps of the lock files answers, after each change, what a
// fresh read answers: a file made, removed or rewritten, in either
// directory, a directory replaced by a link, and a process that ended while
// its file stayed as it was.
TEST(kept_lock_files, answer_as_a_fresh_read_after_each_change) {
    struct row {
        const char* label;
        std::function<void(const trajet_test::scratch_tree&, long child)> change;
    };
    const long gone = trajet_test::unused_pid();
    const std::vector<row> rows = {
        {"a file made", [](const auto& root, long) { root.write("run/lock/LCK..ttyACM0", "      1\n"); }},
        {"a file removed",
         [](const auto& root, long) { std::filesystem::remove(root.root() / "run/lock/LCK..ttyUSB0"); }},
        {"a file rewritten",
         [gone](const auto& root, long) { root.write("run/lock/LCK..ttyUSB0", trajet_test::lock_file_text(gone)); }},
        {"a file made in the other directory",
         [](const auto& root, long) { root.write("var/lock/LCK..ttyS1", trajet_test::lock_file_text(1)); }},
        {"the other directory replaced by a link",
         [](const auto& root, long) {
             std::filesystem::remove_all(root.root() / "var/lock");
             root.link("var/lock", "run/lock");
         }},
        {"its process ended, the file untouched",
         [](const auto&, long child) {
             ::kill(static_cast<pid_t>(child), SIGKILL);
             ::waitpid(static_cast<pid_t>(child), nullptr, 0);
         }},
    };
    const auto seen = [](const std::vector<lock_file>& locks) {
        std::vector<std::string> lines;
        lines.reserve(locks.size());
        for (const lock_file& lock : locks) {
            lines.push_back(lock.path + " " + std::to_string(lock.pid.value_or(0)) + " " +
                            std::to_string(static_cast<int>(lock.state)));
        }
        return lines;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const trajet_test::scratch_tree root;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        root.write("run/lock/LCK..ttyUSB0", trajet_test::lock_file_text(child));
        root.write("var/lock/LCK..ttyS0", trajet_test::lock_file_text(1));
        discovery::detail::kept_lock_files kept(root.root());
        const std::vector<std::string> before = seen(kept.read());
        ASSERT_EQ(before, seen(read_lock_files(root.root())));
        r.change(root, child);
        EXPECT_EQ(seen(kept.read()), seen(read_lock_files(root.root())));
        EXPECT_NE(seen(kept.read()), before) << "the change shows";
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

TEST(lock_files, are_listed_once_where_var_lock_leads_to_run_lock) {
    const trajet_test::scratch_tree root;
    root.write("run/lock/LCK..ttyUSB0", "      4242\n");
    root.link("var/lock", "run/lock");
    EXPECT_THAT(read_lock_files(root.root()), ElementsAre(Field(&lock_file::device_name, "ttyUSB0")));
    EXPECT_THAT(read_lock_files(root.root() / "missing"), IsEmpty());
}

}  // namespace
