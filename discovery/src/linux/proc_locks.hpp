#pragma once

// Linux: the locks that other programs hold on a port, read without taking
// one: the kernel's table of file locks, and the UUCP lock files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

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

// The process id in a UUCP lock file: as text, ten digits aligned right and
// a line feed (the HDB UUCP form that the FHS describes; fewer digits and
// words after them are taken too), or the native binary int of older files
// (four bytes, one of them NUL, as in every process id's int). Nothing when
// the content is neither, or no id that Linux gives a process.
[[nodiscard]] std::optional<long> parse_lock_file_pid(std::string_view content);

// Whether a process with this id exists in this process's PID namespace,
// whoever owns it.
[[nodiscard]] bool process_exists(long pid);

enum class lock_file_state {
    live,        // its process exists in this PID namespace
    stale,       // no such process: left behind by a program that ended
    malformed,   // no process id can be read from it
    not_a_file,  // a link, a FIFO, a directory, a device node: never opened
};

struct lock_file {
    std::string path;  // <root>/run/lock/LCK..ttyUSB0
    std::string device_name;     // ttyUSB0
    std::optional<long> pid;
    lock_file_state state = lock_file_state::malformed;
    // For lock_file_state::not_a_file, what the entry is: its S_IFMT bits
    // (S_IFLNK, S_IFIFO, S_IFDIR, S_IFCHR...).
    mode_t file_type = 0;
};

// The lock files named "LCK..<device>" in <root>/run/lock, and in
// <root>/var/lock where that is not the same directory (Debian links it to
// /run/lock), in path order. Only a regular file is opened and read; an
// entry of any other type is listed as not_a_file. A process is alive when
// process_exists says so. Unreadable directories give no lock files.
[[nodiscard]] std::vector<lock_file> read_lock_files(const std::string& root);

}  // namespace discovery::detail
