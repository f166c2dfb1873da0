#include "linux/proc_locks.hpp"

#include "linux/kernel_text.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The readers make plain system calls, with no stream or std::filesystem:
// serial_ports reads these tables at every call, and a program that only
// lists ports should carry and start no more than that.

namespace discovery::detail {
namespace {

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return found;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        found.push_back(line.substr(at, end - at));
        at = end;
    }
}

// A number spelt exactly as seq_printf() writes it with "%d", "%lu" or
// "%02x" (`width` 2): a minus only before a value below zero, lower-case
// hexadecimal digits, and no leading zero but those that pad to `width`
// digits. Another spelling of the same number is no line of the kernel's.
template <typename number>
bool parse_printed(std::string_view text, number& value, int base, std::size_t width = 1) {
    if (!parse_whole(text, value, base)) {
        return false;
    }
    const bool minus = text.front() == '-';
    const std::string_view digits = text.substr(minus ? 1 : 0);
    return digits.size() >= width && (digits.size() == width || digits.front() != '0') &&
           digits.find_first_of("ABCDEF") == std::string_view::npos && !(minus && value == 0);
}

// "MAJ:MIN:INODE": the device in hexadecimal ("%02x:%02x"), the inode in
// decimal ("%lu").
bool parse_file(std::string_view text, held_lock& lock) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    return parse_printed(text.substr(0, first), lock.device_major, 16, 2) &&
           parse_printed(text.substr(first + 1, second - first - 1), lock.device_minor, 16, 2) &&
           parse_printed(text.substr(second + 1), lock.inode, 10);
}

std::optional<held_lock> parse_lock_line(std::string_view line) {
    const std::vector<std::string_view> field = words(line);
    // "<id>:" kind class access pid file start end; a waiter has "->" after
    // the id, which is "%lld:".
    long long id = 0;
    if (field.size() < 6 || field[0].back() != ':' ||
        !parse_printed(field[0].substr(0, field[0].size() - 1), id, 10)) {
        return std::nullopt;
    }
    held_lock lock;
    if (field[1] == "FLOCK") {
        lock.kind = lock_kind::flock;
    } else if (field[1] == "POSIX") {
        lock.kind = lock_kind::posix;
    } else if (field[1] == "OFDLCK") {
        lock.kind = lock_kind::ofd;
    } else {
        return std::nullopt;
    }
    if (field[2] != "ADVISORY" && field[2] != "MANDATORY") {
        return std::nullopt;
    }
    if (field[3] == "WRITE") {
        lock.exclusive = true;
    } else if (field[3] != "READ") {
        return std::nullopt;
    }
    // The holder is "%d" of an int.
    int pid = 0;
    if (!parse_printed(field[4], pid, 10) || !parse_file(field[5], lock)) {
        return std::nullopt;
    }
    lock.pid = pid;
    return lock;
}

// No process id is above PID_MAX_LIMIT (include/linux/threads.h: four
// million).
constexpr long most_pid = 4L * 1024 * 1024;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<long> parse_text_pid(std::string_view content) {
    const std::size_t start = content.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t end = start;
    while (end < content.size() && is_digit(content[end])) {
        ++end;
    }
    constexpr std::size_t most_digits = 10;
    if (end == start || end - start > most_digits || (end < content.size() && !is_blank(content[end]))) {
        return std::nullopt;
    }
    long pid = 0;
    if (!parse_whole(content.substr(start, end - start), pid, 10) || pid <= 0 || pid > most_pid) {
        return std::nullopt;
    }
    return pid;
}

// Reads the entry `name` of an open lock directory into `lock`, and only if
// it is a regular file, all that a program taking a lock writes. Anyone may
// leave anything in the directory (mode 1777), and opening it is not
// harmless: a link leads anywhere, a FIFO's open wakes a writer that waits
// for a reader (fifo_open in fs/pipe.c), a device's runs its driver's open
// (chrdev_open in fs/char_dev.c), which moves a port's modem lines, arms a
// watchdog or rewinds a tape. So the type is read first, without following
// a link, and nothing else is opened. The entry can still be replaced before
// the open, but only by its owner (the directory is sticky) and with what he
// can make: a link, which O_NOFOLLOW refuses, or a FIFO of his own, whose
// non-blocking open waits for nothing and which the fstat after it leaves
// unread. A device node needs CAP_MKNOD (vfs_mknod in fs/namei.c), and a
// hard link cannot bring one from /dev into another mount.
// False when the entry has gone.
bool read_lock_entry(int directory, const char* name, lock_file& lock) {
    struct stat entry {};
    if (::fstatat(directory, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISREG(entry.st_mode)) {
        lock.state = lock_file_state::not_a_file;
        lock.file_type = entry.st_mode & S_IFMT;
        return true;
    }
    const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        lock.state = lock_file_state::not_a_file;
        lock.file_type = opened.st_mode & S_IFMT;
        return true;
    }
    // A lock file holds eleven bytes; anything much longer is no lock.
    constexpr std::size_t enough = 128;
    if (const std::optional<std::string> content = read_and_close(fd, enough)) {
        lock.pid = parse_lock_file_pid(*content);
    }
    if (lock.pid) {
        lock.state = process_exists(*lock.pid) ? lock_file_state::live : lock_file_state::stale;
    }
    return true;
}

void list_lock_files(const std::string& directory, std::vector<lock_file>& into) {
    constexpr std::string_view prefix = "LCK..";
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> open_dir(dir, ::closedir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) {
            continue;
        }
        lock_file lock;
        lock.path = directory + "/" + std::string(name);
        lock.device_name = name.substr(prefix.size());
        if (read_lock_entry(::dirfd(dir), static_cast<const char*>(entry->d_name), lock)) {
            into.push_back(std::move(lock));
        }
    }
}

}  // namespace

std::vector<held_lock> parse_proc_locks(std::string_view text) {
    std::vector<held_lock> locks;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (const std::optional<held_lock> lock = parse_lock_line(text.substr(at, end - at))) {
            locks.push_back(*lock);
        }
        at = end + 1;
    }
    return locks;
}

std::vector<held_lock> locks_on_file(const std::vector<held_lock>& locks, std::uint64_t st_dev, std::uint64_t st_ino) {
    std::vector<held_lock> on_file;
    std::copy_if(locks.begin(), locks.end(), std::back_inserter(on_file), [&](const held_lock& lock) {
        return lock.device_major == ::major(st_dev) && lock.device_minor == ::minor(st_dev) && lock.inode == st_ino;
    });
    return on_file;
}

std::optional<std::string> read_proc_locks(const std::string& proc) {
    // The table has a line a lock; a machine holds some hundreds at most.
    constexpr std::size_t limit = std::size_t{64} << 20U;
    return read_text_file(proc + "/locks", limit);
}

std::optional<long> parse_lock_file_pid(std::string_view content) {
    // Every process id is below 2^24, so its binary int holds a NUL byte in
    // either byte order, and text holds none: four bytes with a NUL are the
    // binary form even where their head reads as text ("1\n\0\0" is 2609,
    // not 1). Four bytes without one read as a binary int are far above any
    // process id.
    int binary = 0;
    if (content.size() != sizeof binary || content.find('\0') == std::string_view::npos) {
        return parse_text_pid(content);
    }
    std::memcpy(&binary, content.data(), sizeof binary);
    if (binary <= 0 || binary > most_pid) {
        return std::nullopt;
    }
    return binary;
}

bool process_exists(long pid) {
    // kill() looks the id up in the caller's PID namespace (find_vpid in
    // kill_proc_info, kernel/signal.c), and signal 0 only checks that it may
    // be sent: EPERM is a process of another user, ESRCH none. /proc cannot
    // tell: under hidepid=invisible, proc_pid_permission (fs/proc/base.c)
    // answers ENOENT for a process the caller may not see, and a /proc
    // mounted for another PID namespace looks the id up there.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::vector<lock_file> read_lock_files(const std::string& root) {
    std::vector<lock_file> locks;
    const std::string base = root.substr(0, root.find_last_not_of('/') + 1);
    const std::string run_lock = base + "/run/lock";
    const std::string var_lock = base + "/var/lock";
    list_lock_files(run_lock, locks);
    // Debian links /var/lock to /run/lock: the same directory is listed once.
    struct stat run {};
    struct stat var {};
    const bool same = ::stat(run_lock.c_str(), &run) == 0 && ::stat(var_lock.c_str(), &var) == 0 &&
                      run.st_dev == var.st_dev && run.st_ino == var.st_ino;
    if (!same) {
        list_lock_files(var_lock, locks);
    }
    std::sort(locks.begin(), locks.end(), [](const lock_file& a, const lock_file& b) { return a.path < b.path; });
    return locks;
}

}  // namespace discovery::detail
