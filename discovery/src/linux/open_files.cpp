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
#include <cstring>
#include <memory>
#include <span>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

bool is_pty_slave(std::uint64_t rdev) {
    constexpr unsigned first_pty_slave_major = 136;
    constexpr unsigned last_pty_slave_major = 143;
    const unsigned major = ::major(rdev);
    return major >= first_pty_slave_major && major <= last_pty_slave_major;
}

bool by_device_number(const wanted_device& a, const wanted_device& b) {
    return a.rdev < b.rdev;
}

// Whether an open file is one of the wanted devices, which are in the order
// of their numbers: a pseudo-terminal slave on the same file system only.
bool is_wanted(const std::vector<wanted_device>& wanted, const struct stat& file) {
    const auto [first, last] = std::equal_range(wanted.begin(), wanted.end(), wanted_device{file.st_rdev, 0},
                                                by_device_number);
    return std::any_of(first, last, [&](const wanted_device& device) {
        return !is_pty_slave(file.st_rdev) || device.file_system == file.st_dev;
    });
}

bool is_wanted_number(const std::vector<wanted_device>& wanted, std::uint64_t rdev) {
    return std::binary_search(wanted.begin(), wanted.end(), wanted_device{rdev, 0}, by_device_number);
}

// The descriptors of one process that are open on a wanted device or on
// /dev/console. Each link is read first, and only as far as "/dev/": only
// one that leads under /dev is looked at with stat, since stat of a file on
// a network or FUSE file system whose server hangs would hang too, and
// sockets, pipes and files are no devices.
// Gives false when some link could not be read for want of the right to:
// a process may let its descriptors be listed and yet not read
// (proc_pid_readlink in fs/proc/base.c asks proc_fd_access_allowed, that is
// ptrace_may_access, for each link), and was then not looked at whole.
bool add_open_devices(int descriptors, long pid, const std::vector<wanted_device>& wanted, std::span<char> buffer,
                      std::vector<open_device>& into) {
    constexpr std::string_view dev = "/dev/";
    std::array<char, dev.size()> target{};
    bool whole = true;
    for_each_name(descriptors, buffer, [&](const char* name) {
        if (name[0] == '.') {
            return;
        }
        const ssize_t length = ::readlinkat(descriptors, name, target.data(), target.size());
        if (length < 0 && (errno == EACCES || errno == EPERM)) {
            whole = false;
        }
        if (length != static_cast<ssize_t>(target.size()) || std::string_view(target.data(), target.size()) != dev) {
            return;
        }
        struct stat file {};
        if (::fstatat(descriptors, name, &file, 0) == 0 && S_ISCHR(file.st_mode) &&
            (file.st_rdev == console_device_number() || is_wanted(wanted, file))) {
            into.push_back(open_device{file.st_rdev, file.st_dev, pid});
        }
    });
    return whole;
}

}  // namespace

std::string process_command(const std::string& proc, long pid) {
    // comm holds 16 bytes at most (TASK_COMM_LEN) and a line feed.
    std::string command = read_text_file(proc + "/" + std::to_string(pid) + "/comm", 64).value_or("");
    command.erase(std::min(command.find('\n'), command.size()));
    return command;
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
        if (!add_open_devices(opened, pid, wanted, *descriptors, table.open)) {
            ++table.not_inspected;
        }
    });
    const auto on_console = [](const open_device& device) { return device.rdev == console_device_number(); };
    if (std::any_of(table.open.begin(), table.open.end(), on_console)) {
        if (const std::optional<std::string> consoles = read_text_file(proc + "/consoles", 4096)) {
            table.console = parse_console_device(*consoles);
        }
        // A holder of /dev/console holds a candidate only if that is the
        // console's terminal, or /dev/console itself.
        if (!(table.console && is_wanted_number(wanted, *table.console)) &&
            !is_wanted_number(wanted, console_device_number())) {
            table.open.erase(std::remove_if(table.open.begin(), table.open.end(), on_console), table.open.end());
        }
    }
    // Only the holders are named.
    for (const open_device& device : table.open) {
        if (const auto [command, added] = table.commands.try_emplace(device.pid); added) {
            command->second = process_command(proc, device.pid);
        }
    }
    return table;
}

device_holders holders_of(const open_devices& table, std::uint64_t rdev, std::uint64_t node_file_system) {
    const bool pty_slave = is_pty_slave(rdev);
    const bool is_console = table.console == rdev;
    device_holders holders;
    holders.not_inspected = table.not_inspected;
    for (const open_device& device : table.open) {
        const bool same = device.rdev == rdev && (!pty_slave || device.file_system == node_file_system);
        if (same || (is_console && device.rdev == console_device_number())) {
            const auto command = table.commands.find(device.pid);
            holders.found.push_back(
                device_holder{device.pid, command == table.commands.end() ? std::string() : command->second});
        }
    }
    std::sort(holders.found.begin(), holders.found.end(),
              [](const device_holder& a, const device_holder& b) { return a.pid < b.pid; });
    holders.found.erase(std::unique(holders.found.begin(), holders.found.end()), holders.found.end());
    return holders;
}

device_holders read_device_holders(const std::string& proc, std::uint64_t rdev, std::uint64_t node_file_system) {
    return holders_of(read_open_devices(proc, {wanted_device{rdev, node_file_system}}), rdev, node_file_system);
}

}  // namespace discovery::detail
