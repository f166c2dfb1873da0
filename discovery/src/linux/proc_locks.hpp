#pragma once

// The kernel's table of file locks (/proc/locks), read as text without
// taking a lock.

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

// Those of `locks` held on the file with this st_dev and st_ino.
[[nodiscard]] std::vector<held_lock> locks_on_file(const std::vector<held_lock>& locks, std::uint64_t st_dev,
                                                   std::uint64_t st_ino);

// The text of <proc>/locks, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> read_proc_locks(const std::string& proc);

}  // namespace discovery::detail
