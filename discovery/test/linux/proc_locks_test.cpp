// The kernel's lock table as other programs leave it: each line as
// lock_get_status() in fs/locks.c prints it, then real locks that a child
// process takes on a pseudo-terminal.

#include "case_name.hpp"
#include "linux/proc_locks.hpp"
#include "private_dev.hpp"
#include "pty.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Far more than a test's table holds.
constexpr std::size_t table_limit = std::size_t{1} << 20U;

// The fdinfo of every descriptor that `pid` has open on `node` (a child
// also holds the terminal that it inherited), found by device and inode.
std::string fdinfo_of(long pid, const struct stat& node) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
        struct stat open_file {};
        if (::stat(entry.path().c_str(), &open_file) == 0 && open_file.st_dev == node.st_dev &&
            open_file.st_ino == node.st_ino) {
            std::ifstream in(process / "fdinfo" / entry.path().filename());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
    }
    return text;
}

using discovery::detail::held_lock;
using discovery::detail::lock_index;
using discovery::detail::lock_kind;
using discovery::detail::lock_table_text;
using discovery::detail::parse_fdinfo_locks;
using discovery::detail::parse_proc_locks;
using discovery::detail::read_proc_locks;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

struct proc_locks_case {
    const char* line;
    std::optional<held_lock> lock;
};

class proc_locks_table : public testing::TestWithParam<proc_locks_case> {};

TEST_P(proc_locks_table, reads_holders_only) {
    const proc_locks_case& c = GetParam();
    const std::vector<held_lock> locks = parse_proc_locks(c.line);
    if (c.lock) {
        EXPECT_THAT(locks, ElementsAre(*c.lock));
    } else {
        EXPECT_THAT(locks, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    fs_locks_c, proc_locks_table,
    testing::Values(proc_locks_case{"1: POSIX  ADVISORY  WRITE 1234 00:19:5 0 EOF\n",
                                    held_lock{lock_kind::posix, true, 1234, 0x00, 0x19, 5}},
                    proc_locks_case{"2: FLOCK  ADVISORY  READ 812 fe:00:11100274 0 EOF",
                                    held_lock{lock_kind::flock, false, 812, 0xfe, 0x00, 11100274}},
                    // No process owns an OFD lock: the kernel shows -1.
                    proc_locks_case{"3: OFDLCK ADVISORY  WRITE -1 00:05:12 0 EOF",
                                    held_lock{lock_kind::ofd, true, -1, 0x00, 0x05, 12}},
                    // A holder outside this PID namespace shows as 0 (before Linux 6.9);
                    // a range lock ends with its last byte.
                    proc_locks_case{"4: POSIX  ADVISORY  READ 0 00:19:5 100 200",
                                    held_lock{lock_kind::posix, false, 0, 0, 0x19, 5}},
                    // Devices whose numbers take more than two hexadecimal digits.
                    proc_locks_case{"9: FLOCK  ADVISORY  WRITE 10 103:1a2:42 0 EOF",
                                    held_lock{lock_kind::flock, true, 10, 0x103, 0x1a2, 42}},
                    // Waiters are indented under the lock they wait for; they hold nothing.
                    proc_locks_case{"1: -> FLOCK  ADVISORY  WRITE 999 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"1:  -> POSIX  ADVISORY  WRITE 998 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"5: LEASE  ACTIVE    READ 77 08:01:1234 0 EOF", std::nullopt},
                    proc_locks_case{"6: DELEG  ACTIVE    READ 77 08:01:1234 0 EOF", std::nullopt},
                    proc_locks_case{"7: POSIX  *NOINODE* WRITE 5 <none>:0 0 EOF", std::nullopt},
                    proc_locks_case{"8: FLOCK  ADVISORY  UNLCK 5 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"8: FLOCK  ADVISORY  WRITE five 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"8: FLOCK  ADVISORY  WRITE 5 00:19 0 EOF", std::nullopt},
                    proc_locks_case{"", std::nullopt},
                    // Numbers that seq_printf() never spells so with "%lld:", "%d" and
                    // "%02x:%02x:%lu" (the fuzz target prints each lock read back with
                    // these formats, and found the first).
                    proc_locks_case{".6: FLOCK  ADVISORY  WRITE 0 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"06: FLOCK  ADVISORY  WRITE 5 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE 0812 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE -0 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE 2147483648 00:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE 5 0:19:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE 5 00:019:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE 5 FE:00:5 0 EOF", std::nullopt},
                    proc_locks_case{"6: FLOCK  ADVISORY  WRITE 5 00:19:05 0 EOF", std::nullopt}),
    [](const auto& row) { return trajet_test::case_name(row.index, {row.param.line}); });

TEST(proc_locks, reads_every_line_of_a_table) {
    const std::string table =
        "1: POSIX  ADVISORY  WRITE 1234 00:19:5 0 EOF\n"
        "1: -> POSIX  ADVISORY  WRITE 4321 00:19:5 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 812 00:19:6 0 EOF\n";
    EXPECT_THAT(parse_proc_locks(table), ElementsAre(Field(&held_lock::pid, 1234), Field(&held_lock::pid, 812)));
}

// A child takes a lock on a pseudo-terminal, as another program would on a
// port, and holds it until the test has looked.
struct kernel_case {
    const char* name;
    trajet_test::lock_kind take;
    bool shared;
    lock_kind kind;
    bool exclusive;
    bool owned_by_process;
};

class kernel_locks : public testing::TestWithParam<kernel_case> {};

TEST_P(kernel_locks, are_found_on_the_node_by_device_and_inode) {
    const kernel_case& c = GetParam();
    const trajet_test::pty terminal;
    const struct stat node = terminal.node();
    {
        const trajet_test::lock_holder child(terminal.name(), c.take, c.shared);
        const lock_table_text table = read_proc_locks("/proc", table_limit);
        ASSERT_TRUE(table.text.has_value());
        const std::vector<held_lock> locks =
            lock_index(parse_proc_locks(*table.text)).on_file(node.st_dev, node.st_ino);
        ASSERT_EQ(locks.size(), 1U) << *table.text;
        EXPECT_EQ(locks[0].kind, c.kind);
        EXPECT_EQ(locks[0].exclusive, c.exclusive);
        EXPECT_EQ(locks[0].pid, c.owned_by_process ? child.pid() : -1);
        // The holder's own descriptor shows the same lock, as show_fd_locks
        // in fs/locks.c writes it.
        const std::string fdinfo = fdinfo_of(child.pid(), node);
        EXPECT_THAT(parse_fdinfo_locks(fdinfo), ElementsAre(locks[0])) << fdinfo;
    }
    // The lock goes with the child's descriptor.
    EXPECT_THAT(lock_index(parse_proc_locks(read_proc_locks("/proc", table_limit).text.value_or("")))
                    .on_file(node.st_dev, node.st_ino),
                IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    pty, kernel_locks,
    testing::Values(kernel_case{"flock", trajet_test::lock_kind::flock, false, lock_kind::flock, true, true},
                    kernel_case{"fcntl", trajet_test::lock_kind::posix, false, lock_kind::posix, true, true},
                    kernel_case{"ofd", trajet_test::lock_kind::ofd, true, lock_kind::ofd, false, false}),
    [](const testing::TestParamInfo<kernel_case>& row) { return std::string(row.param.name); });

TEST(proc_locks, unreadable_table_is_no_answer) {
    const lock_table_text table = read_proc_locks("/nonexistent", table_limit);
    EXPECT_FALSE(table.text.has_value());
    EXPECT_EQ(table.error, ENOENT);
}

// A table longer than the limit is cut at its last whole line, and says so:
// what the kernel gives a page a read() takes a time that grows with the
// square of its length.
TEST(proc_locks, a_table_longer_than_the_limit_is_cut_at_a_whole_line) {
    const trajet_test::scratch_tree proc;
    const std::string line = "1: FLOCK  ADVISORY  WRITE 812 00:19:6 0 EOF\n";
    proc.write("locks", line + line + line);
    const lock_table_text whole = read_proc_locks(proc.root().string(), 3 * line.size());
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(parse_proc_locks(whole.text.value_or("")).size(), 3U);
    const lock_table_text cut = read_proc_locks(proc.root().string(), 2 * line.size() + 5);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text.value_or(""), line + line);
}

// The lines of a descriptor's fdinfo, as fs/proc/fd.c and show_fd_locks
// write them: only the "lock:" lines are locks.
TEST(fdinfo_locks, are_the_lock_lines_alone) {
    const std::string fdinfo =
        "pos:\t0\nflags:\t0104002\nmnt_id:\t25\nino:\t5\n"
        "lock:\t1: FLOCK  ADVISORY  WRITE 812 00:19:5 0 EOF\n"
        "lock:\t2: POSIX  ADVISORY  READ 812 00:19:5 0 EOF\n";
    EXPECT_THAT(parse_fdinfo_locks(fdinfo),
                ElementsAre(Field(&held_lock::kind, lock_kind::flock), Field(&held_lock::kind, lock_kind::posix)));
    EXPECT_THAT(parse_fdinfo_locks("pos:\t0\nflags:\t02\n"), IsEmpty());
}

}  // namespace
