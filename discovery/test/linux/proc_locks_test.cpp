// The kernel's lock table as other programs leave it: each line as
// lock_get_status() in fs/locks.c prints it, then real locks that a child
// process takes on a pseudo-terminal.

#include "linux/proc_locks.hpp"
#include "private_dev.hpp"
#include "pty.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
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

using discovery::detail::held_lock;
using discovery::detail::lock_kind;
using discovery::detail::locks_on_file;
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
    testing::Values(
        proc_locks_case{"1: POSIX  ADVISORY  WRITE 1234 00:19:5 0 EOF\n",
                        held_lock{lock_kind::posix, true, 1234, 0x00, 0x19, 5}},
        proc_locks_case{"2: FLOCK  ADVISORY  READ 812 fe:00:11100274 0 EOF",
                        held_lock{lock_kind::flock, false, 812, 0xfe, 0x00, 11100274}},
        // No process owns an OFD lock: the kernel shows -1.
        proc_locks_case{"3: OFDLCK ADVISORY  WRITE -1 00:05:12 0 EOF",
                        held_lock{lock_kind::ofd, true, -1, 0x00, 0x05, 12}},
        // A holder outside this PID namespace shows as 0 (before Linux 6.9);
        // a range lock ends with its last byte.
        proc_locks_case{"4: POSIX  ADVISORY  READ 0 00:19:5 100 200", held_lock{lock_kind::posix, false, 0, 0, 0x19, 5}},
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
        proc_locks_case{"6: FLOCK  ADVISORY  WRITE 5 00:19:05 0 EOF", std::nullopt}));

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
        const std::optional<std::string> table = read_proc_locks("/proc");
        ASSERT_TRUE(table.has_value());
        const std::vector<held_lock> locks = locks_on_file(parse_proc_locks(*table), node.st_dev, node.st_ino);
        ASSERT_EQ(locks.size(), 1U) << *table;
        EXPECT_EQ(locks[0].kind, c.kind);
        EXPECT_EQ(locks[0].exclusive, c.exclusive);
        EXPECT_EQ(locks[0].pid, c.owned_by_process ? child.pid() : -1);
    }
    // The lock goes with the child's descriptor.
    EXPECT_THAT(locks_on_file(parse_proc_locks(read_proc_locks("/proc").value_or("")), node.st_dev, node.st_ino),
                IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(pty, kernel_locks,
                         testing::Values(
                             kernel_case{"flock", trajet_test::lock_kind::flock, false, lock_kind::flock, true, true},
                             kernel_case{"fcntl", trajet_test::lock_kind::posix, false, lock_kind::posix, true, true},
                             kernel_case{"ofd", trajet_test::lock_kind::ofd, true, lock_kind::ofd, false, false}),
                         [](const testing::TestParamInfo<kernel_case>& row) { return std::string(row.param.name); });

TEST(proc_locks, unreadable_table_is_no_answer) {
    EXPECT_FALSE(read_proc_locks("/nonexistent").has_value());
}

}  // namespace
