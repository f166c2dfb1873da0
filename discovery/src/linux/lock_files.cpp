// Reads the UUCP lock files of /run/lock and /var/lock with plain system
// calls, opening nothing but regular files: serial_ports reads them at every
// call, and anyone may leave anything in their directory.

#include "linux/lock_files.hpp"

#include "linux/kernel_text.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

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
        if (errno == EACCES || errno == EPERM) {
            lock.state = lock_file_state::unreadable;
        }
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

namespace {

// The two lock directories under `root`.
std::pair<std::string, std::string> lock_directories(const std::string& root) {
    const std::string base = root.substr(0, root.find_last_not_of('/') + 1);
    return {base + "/run/lock", base + "/var/lock"};
}

// Each directory's device and inode, {0, 0} where it cannot be reached.
std::vector<std::pair<dev_t, ino_t>> directory_identities(const std::pair<std::string, std::string>& directories) {
    std::vector<std::pair<dev_t, ino_t>> identities;
    for (const std::string* directory : {&directories.first, &directories.second}) {
        struct stat node {};
        identities.emplace_back(::stat(directory->c_str(), &node) == 0
                                    ? std::pair<dev_t, ino_t>{node.st_dev, node.st_ino}
                                    : std::pair<dev_t, ino_t>{});
    }
    return identities;
}

std::vector<lock_file> list_lock_directories(const std::pair<std::string, std::string>& directories,
                                             const std::vector<std::pair<dev_t, ino_t>>& identities) {
    std::vector<lock_file> locks;
    list_lock_files(directories.first, locks);
    // Debian links /var/lock to /run/lock: the same directory is listed once.
    const bool same = identities[0] != std::pair<dev_t, ino_t>{} && identities[0] == identities[1];
    if (!same) {
        list_lock_files(directories.second, locks);
    }
    std::sort(locks.begin(), locks.end(), [](const lock_file& a, const lock_file& b) { return a.path < b.path; });
    return locks;
}

// What changes a lock directory's listing, or what a file in it says; the
// directory's own removal, move and unmounting end the watch (IN_IGNORED,
// IN_UNMOUNT, which come unasked).
constexpr std::uint32_t lock_directory_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::vector<lock_file> read_lock_files(const std::string& root) {
    const std::pair<std::string, std::string> directories = lock_directories(root);
    return list_lock_directories(directories, directory_identities(directories));
}

kept_lock_files::kept_lock_files(std::string root) : root_(std::move(root)) {}

kept_lock_files::~kept_lock_files() {
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
}

std::vector<lock_file> kept_lock_files::read() {
    if (!still_listed()) {
        list();
    }
    for (lock_file& lock : kept_) {
        if (lock.state == lock_file_state::live || lock.state == lock_file_state::stale) {
            lock.state = process_exists(*lock.pid) ? lock_file_state::live : lock_file_state::stale;
        }
    }
    return kept_;
}

bool kept_lock_files::still_listed() {
    if (inotify_ < 0 || directory_identities(lock_directories(root_)) != directories_) {
        return false;
    }
    // Any event at all (one lost: IN_Q_OVERFLOW) means a listing again.
    std::array<char, 4096> events{};
    const ssize_t length = ::read(inotify_, events.data(), events.size());
    return length < 0 && errno == EAGAIN;
}

void kept_lock_files::list() {
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
    // The watch is made before the listing, so that a change during it is
    // told at the next read.
    const std::pair<std::string, std::string> directories = lock_directories(root_);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    directories_ = directory_identities(directories);
    for (std::size_t i = 0; i < directories_.size() && inotify_ >= 0; ++i) {
        const std::string& directory = i == 0 ? directories.first : directories.second;
        // A directory that is missing (no /var/lock) is looked for at each
        // read by its identity; one that inotify will not watch is listed
        // at every read.
        if (directories_[i] != std::pair<dev_t, ino_t>{} &&
            ::inotify_add_watch(inotify_, directory.c_str(), lock_directory_events) < 0) {
            ::close(inotify_);
            inotify_ = -1;
        }
    }
    kept_ = list_lock_directories(directories, directories_);
}

}  // namespace discovery::detail
