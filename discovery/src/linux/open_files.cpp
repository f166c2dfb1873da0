// Finds the processes that have a candidate open, from their descriptors in
// /proc, with plain system calls relative to open directories and per
// descriptor only what the kernel must be asked: serial_ports reads every
// process's descriptors at every call, and a machine runs thousands of them.

#include "linux/open_files.hpp"

#include "linux/kernel_text.hpp"
#include "posix/file_descriptor.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

// The process id that a directory of /proc is named by, or 0.
long process_id(std::string_view name) {
    long pid = 0;
    return parse_whole(name, pid, 10) && pid > 0 ? pid : 0;
}

// Calls `visit` with the name of each entry of an open directory, listed
// with getdents64 into `buffer`: opendir and fdopendir would add an fstat,
// fcntl calls and an allocation for every process. A short answer is not
// the end (filldir64 in fs/readdir.c stops filling at a pending signal),
// so the listing goes on until the kernel gives nothing more.
template <typename visitor>
void for_each_name(int directory, std::span<char> buffer, const visitor& visit) {
    while (true) {
        const ssize_t length = ::getdents64(directory, buffer.data(), buffer.size());
        if (length <= 0) {
            return;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
            unsigned short record = 0;
            std::memcpy(&record, buffer.data() + at + offsetof(dirent64, d_reclen), sizeof record);
            visit(static_cast<const char*>(buffer.data() + at + offsetof(dirent64, d_name)));
            at += record;
        }
    }
}

// The /dev/console device (TTYAUX_MAJOR 5, minor 1 in the kernel's
// devices.txt).
constexpr std::uint64_t console_device_number() {
    return (std::uint64_t{5} << 8U) | 1U;
}

bool by_device_number(const wanted_device& a, const wanted_device& b) {
    return a.rdev < b.rdev;
}

// Whether an open file is one of the wanted devices, which are in the order
// of their numbers: a pseudo-terminal slave on the same file system only.
bool is_wanted(const std::vector<wanted_device>& wanted, std::uint64_t rdev, std::uint64_t file_system) {
    const auto [first, last] = std::equal_range(wanted.begin(), wanted.end(), wanted_device{rdev, 0}, by_device_number);
    return std::any_of(first, last, [&](const wanted_device& device) {
        return !is_pty_slave(rdev) || device.file_system == file_system;
    });
}

// What one descriptor's fdinfo shows: whether it was opened with O_PATH,
// from its flags (seq_show in fs/proc/fd.c prints the file's f_flags,
// which keep O_PATH: build_open_flags in fs/open.c), and the locks taken
// through its open file (show_fd_locks in fs/locks.c lists those whose file
// is this one). An O_PATH descriptor opens nothing of the device
// (do_dentry_open never calls the driver's open for it), so a process that
// holds only one, as this library's own pin of a node, holds no port. A
// descriptor whose fdinfo cannot be read counts as an open with no lock.
struct descriptor_info {
    bool path_only = false;
    std::vector<held_lock> locks;
};

descriptor_info read_descriptor_info(int processes, long pid, const char* fd) {
    descriptor_info info;
    std::array<char, 64> path{};
    const int written = std::snprintf(path.data(), path.size(), "%ld/fdinfo/%s", pid, fd);
    if (written <= 0 || static_cast<std::size_t>(written) >= path.size()) {
        return info;
    }
    const int opened = ::openat(processes, path.data(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        return info;
    }
    constexpr std::size_t fdinfo_limit = std::size_t{64} * 1024;
    const std::optional<std::string> text = read_and_close(opened, fdinfo_limit);
    if (!text) {
        return info;
    }
    constexpr std::string_view label = "flags:\t";
    const std::size_t at = text->find(label);
    if (at != std::string::npos) {
        const std::string_view rest = std::string_view(*text).substr(at + label.size());
        unsigned long flags = 0;
        if (parse_whole(rest.substr(0, std::min(rest.find('\n'), rest.size())), flags, 8) &&
            (flags & static_cast<unsigned long>(O_PATH)) != 0) {
            info.path_only = true;
            return info;
        }
    }
    info.locks = parse_fdinfo_locks(*text);
    return info;
}

bool is_wanted_number(const std::vector<wanted_device>& wanted, std::uint64_t rdev) {
    return std::binary_search(wanted.begin(), wanted.end(), wanted_device{rdev, 0}, by_device_number);
}

// The descriptors of one process that are open on a wanted device or on
// /dev/console, each looked at with one statx of its link, which follows it
// to the open file without opening anything. AT_STATX_DONT_SYNC takes the
// attributes that the kernel has: FUSE then sends its server no GETATTR
// (fuse_update_get_attr in fs/fuse/dir.c), nor NFS nor CIFS theirs, where
// fstatat would wait for a server that may never answer. (9p asks its server
// anyway, v9fs_vfs_getattr_dotl in fs/9p/vfs_inode_dotl.c, unless it caches
// attributes.) Reading the link first, which asks no file system
// (proc_pid_readlink prints the path from the dentries), would take a second
// lookup of the entry for every descriptor under /dev, as costly as the
// first: one call per descriptor is the floor of the walk.
// A process's first descriptor on a device that is no O_PATH one is enough
// to name it as a holder and to read its locks: its fdinfo is read, and the
// process's other descriptors on the device are not (a process may hold
// thousands of one port). A lock taken through another open of the port by
// the same process is then told by the checks after an open, and by
// /proc/locks where it is read.
// Gives false when some descriptor could not be looked at for want of the
// right to: a process may let its descriptors be listed and yet not
// followed (proc_pid_get_link in fs/proc/base.c asks proc_fd_access_allowed,
// that is ptrace_may_access, for each link), and was then not seen whole.
bool add_open_devices(int processes, int descriptors, long pid, const std::vector<wanted_device>& wanted,
                      std::span<char> buffer, std::vector<open_device>& into) {
    bool whole = true;
    const std::size_t first = into.size();  // this process's own begin there
    for_each_name(descriptors, buffer, [&](const char* name) {
        int fd = 0;
        if (!parse_whole(std::string_view(name), fd, 10)) {
            return;
        }
        struct statx file {};
        if (::statx(descriptors, name, AT_STATX_DONT_SYNC, STATX_TYPE, &file) != 0) {
            whole = whole && errno != EACCES && errno != EPERM;
            return;
        }
        if (!S_ISCHR(file.stx_mode)) {
            return;
        }
        const std::uint64_t rdev = ::makedev(file.stx_rdev_major, file.stx_rdev_minor);
        const std::uint64_t file_system = ::makedev(file.stx_dev_major, file.stx_dev_minor);
        if (rdev != console_device_number() && !is_wanted(wanted, rdev, file_system)) {
            return;
        }
        const bool seen = std::any_of(
            into.begin() + static_cast<std::ptrdiff_t>(first), into.end(),
            [&](const open_device& device) { return device.rdev == rdev && device.file_system == file_system; });
        if (seen) {
            return;
        }
        descriptor_info info = read_descriptor_info(processes, pid, name);
        if (!info.path_only) {
            into.push_back(open_device{rdev, file_system, holder_descriptor{pid, fd}, std::move(info.locks)});
        }
    });
    return whole;
}

// The terminal behind /dev/console from sysfs, where /proc/consoles cannot
// be read (a /proc mounted with subset=pid): /sys/class/tty/console/active
// names the enabled consoles that have a tty, the first of the kernel's
// list last (show_cons_active in drivers/tty/tty_io.c walks the list and
// prints it backwards), and that first one is the tty that /dev/console
// opens (console_device in kernel/printk/printk.c); its "dev" attribute
// holds its number.
std::optional<std::uint64_t> console_from_sysfs() {
    const std::optional<std::string> active = read_text_file("/sys/class/tty/console/active", 4096);
    if (!active) {
        return std::nullopt;
    }
    const std::optional<std::string> name = parse_active_console(*active);
    if (!name) {
        return std::nullopt;
    }
    const std::optional<std::string> number = read_text_file("/sys/class/tty/" + *name + "/dev", 32);
    if (!number) {
        return std::nullopt;
    }
    const std::string_view line = std::string_view(*number).substr(0, number->find('\n'));
    return parse_device_number(line);
}

bool by_open_device(const open_device& a, const open_device& b) {
    return a.rdev < b.rdev;
}

}  // namespace

std::string process_command(const std::string& proc, long pid) {
    // comm holds 16 bytes at most (TASK_COMM_LEN) and a line feed.
    std::string command = read_text_file(proc + "/" + std::to_string(pid) + "/comm", 64).value_or("");
    command.erase(std::min(command.find('\n'), command.size()));
    return command;
}

std::optional<std::string> parse_active_console(std::string_view text) {
    const std::vector<std::string_view> names = words(text.substr(0, text.find('\n')));
    // The virtual terminals' console is listed as "tty0" on purpose
    // (show_cons_active in drivers/tty/tty_io.c does not resolve it), while
    // /dev/console opens the terminal in the foreground (vt_console_device in
    // drivers/tty/vt/vt.c): which one that is, the name does not tell.
    if (names.empty() || names.back().find('/') != std::string_view::npos || names.back() == "." ||
        names.back() == ".." || names.back() == "tty0") {
        return std::nullopt;
    }
    return std::string(names.back());
}

std::optional<std::uint64_t> parse_console_device(std::string_view text) {
    std::optional<std::uint64_t> device;
    for_each_line(text, [&](std::string_view line) {
        const std::size_t last = line.find_last_of(' ');
        const std::string_view number = last == std::string_view::npos ? line : line.substr(last + 1);
        if (!device) {
            device = parse_device_number(number);
        }
    });
    return device;
}

bool is_proc_file_system(const std::string& path) {
    struct statfs mounted {};
    return ::statfs(path.c_str(), &mounted) == 0 && mounted.f_type == PROC_SUPER_MAGIC;
}
bool is_proc_file_system(int fd) {
    struct statfs mounted {};
    return ::fstatfs(fd, &mounted) == 0 && mounted.f_type == PROC_SUPER_MAGIC;
}

open_devices read_open_devices(const std::string& proc, std::vector<wanted_device> wanted) {
    open_devices table;
    // Nothing can hold a candidate that is no device: no process is read.
    if (wanted.empty()) {
        return table;
    }
    std::sort(wanted.begin(), wanted.end(), by_device_number);
    const file_descriptor processes(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (processes.get() < 0) {
        return table;
    }
    table.listed = true;
    // The listing of /proc is walked while each process's is read. Left
    // uninitialised, the buffers take no more memory than the kernel fills.
    const auto listing = std::make_unique_for_overwrite<std::array<char, 8192>>();
    const auto descriptors = std::make_unique_for_overwrite<std::array<char, 4096>>();
    constexpr std::string_view fd = "/fd";
    std::array<char, 32> path{};
    for_each_name(processes.get(), *listing, [&](const char* name) {
        const std::string_view entry(name);
        const long pid = process_id(entry);
        if (pid == 0 || entry.size() + fd.size() >= path.size()) {
            return;
        }
        *std::copy(fd.begin(), fd.end(), std::copy(entry.begin(), entry.end(), path.data())) = '\0';
        const int opened = ::openat(processes.get(), path.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0) {
            // Another user's process (EACCES); any other failure is a
            // process that ended meanwhile.
            if (errno == EACCES || errno == EPERM) {
                ++table.not_inspected;
            }
            return;
        }
        const file_descriptor process_descriptors(opened);
        if (!add_open_devices(processes.get(), opened, pid, wanted, *descriptors, table.open)) {
            ++table.not_inspected;
        }
    });
    const auto on_console = [](const open_device& device) { return device.rdev == console_device_number(); };
    if (std::any_of(table.open.begin(), table.open.end(), on_console)) {
        if (const std::optional<std::string> consoles = read_text_file(proc + "/consoles", 4096)) {
            table.console = parse_console_device(*consoles);
        } else {
            table.console = console_from_sysfs();
        }
        // A holder of /dev/console holds a candidate only if that is the
        // console's terminal, or /dev/console itself.
        if (!(table.console && is_wanted_number(wanted, *table.console)) &&
            !is_wanted_number(wanted, console_device_number())) {
            table.open.erase(std::remove_if(table.open.begin(), table.open.end(), on_console), table.open.end());
        }
    }
    std::stable_sort(table.open.begin(), table.open.end(), by_open_device);
    // Only the holders are named.
    for (const open_device& device : table.open) {
        if (const auto [command, added] = table.commands.try_emplace(device.held_by.pid); added) {
            command->second = process_command(proc, device.held_by.pid);
        }
    }
    return table;
}

device_holders holders_of(const open_devices& table, std::uint64_t rdev, std::uint64_t node_file_system) {
    const bool pty_slave = is_pty_slave(rdev);
    device_holders holders;
    holders.not_inspected = table.not_inspected;
    const auto add_holders_of = [&](std::uint64_t device, bool match_file_system) {
        const auto [first, last] =
            std::equal_range(table.open.begin(), table.open.end(), open_device{device, 0, {}, {}}, by_open_device);
        for (auto it = first; it != last; ++it) {
            if (!match_file_system || it->file_system == node_file_system) {
                holders.descriptors.push_back(it->held_by);
                // A flock on an open file that two processes share shows in
                // both, and is one lock.
                for (const held_lock& lock : it->locks) {
                    if (std::find(holders.locks.begin(), holders.locks.end(), lock) == holders.locks.end()) {
                        holders.locks.push_back(lock);
                    }
                }
            }
        }
    };
    add_holders_of(rdev, pty_slave);
    if (table.console == rdev) {
        add_holders_of(console_device_number(), false);
    }
    std::sort(holders.descriptors.begin(), holders.descriptors.end(),
              [](const holder_descriptor& a, const holder_descriptor& b) {
                  return a.pid != b.pid ? a.pid < b.pid : a.fd < b.fd;
              });
    holders.descriptors.erase(std::unique(holders.descriptors.begin(), holders.descriptors.end()),
                              holders.descriptors.end());
    for (const holder_descriptor& descriptor : holders.descriptors) {
        if (holders.found.empty() || holders.found.back().pid != descriptor.pid) {
            const auto command = table.commands.find(descriptor.pid);
            holders.found.push_back(
                device_holder{descriptor.pid, command == table.commands.end() ? std::string() : command->second});
        }
    }
    return holders;
}

device_holders read_device_holders(const std::string& proc, std::uint64_t rdev, std::uint64_t node_file_system) {
    return holders_of(read_open_devices(proc, {wanted_device{rdev, node_file_system}}), rdev, node_file_system);
}

}  // namespace discovery::detail
