#pragma once

// The kernel's table of file locks (/proc/locks), read as text without
// taking a lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::detail {

enum class lock_kind {
    flock,  // flock(2)
    posix,  // fcntl(2) F_SETLK, held by a process
    ofd,    // fcntl(2) F_OFD_SETLK, held by an open file description
};

// A lock held on a file, as /proc/locks lists it.
struct held_lock {
    lock_kind kind = lock_kind::flock;
    bool exclusive = false;  // a write lock; a read lock otherwise
    // The holder: -1 for an OFD lock, which no process owns; 0 for a holder
    // outside this PID namespace (kernels since 6.9 leave such locks out).
    long pid = 0;
    // The file: its file system's device (st_dev) and its inode (st_ino).
    unsigned device_major = 0;
    unsigned device_minor = 0;
    std::uint64_t inode = 0;

    bool operator==(const held_lock&) const = default;
};

// The locks held, from the text of /proc/locks in the format of
// lock_get_status() in fs/locks.c:
//   "1: POSIX  ADVISORY  WRITE 1234 00:19:5 0 EOF"
// with the file system's device in hexadecimal and the inode in decimal.
// Lines of waiters ("1: -> FLOCK ..."), leases and delegations (never taken
// on a device), locks without an inode and lines of any other form are left
// out, numbers spelt otherwise than the kernel prints them ("007", "0A")
// among them.
[[nodiscard]] std::vector<held_lock> parse_proc_locks(std::string_view text);

// The locks that a process holds through one of its descriptors, from the
// text of /proc/<pid>/fdinfo/<fd> (show_fd_locks in fs/locks.c writes each
// as "lock:\t" and a line of the form above); the other lines are left out.
[[nodiscard]] std::vector<held_lock> parse_fdinfo_locks(std::string_view text);

// Locks by the file they are on, so that the locks on one file are found
// without looking at all the others.
class lock_index {
public:
    lock_index() = default;
    explicit lock_index(std::vector<held_lock> locks);

    // Those held on the file with this st_dev and st_ino.
    [[nodiscard]] std::vector<held_lock> on_file(std::uint64_t st_dev, std::uint64_t st_ino) const;

private:
    std::vector<held_lock> locks_;  // by device and inode
};

// The text of <proc>/locks, read up to `limit` bytes. The kernel gives the
// table one page a read() and walks its list from the head again at each
// (locks_start in fs/locks.c, through seq_read_iter in fs/seq_file.c): the
// time to read it grows with the square of its length, and anyone may make
// it long. So a longer table is cut at the last whole line before `limit`.
struct lock_table_text {
    std::optional<std::string> text;  // nothing when it cannot be read
    int error = 0;                    // errno then
    bool cut = false;                 // only its first `limit` bytes were read
};
[[nodiscard]] lock_table_text read_proc_locks(const std::string& proc, std::size_t limit);

}  // namespace discovery::detail
