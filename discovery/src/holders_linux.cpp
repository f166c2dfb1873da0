#include "holders_linux.hpp"

#include "text_file_linux.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Plain system calls, relative to open directories: serial_ports reads every
// process's descriptors at every call, and a machine runs thousands of them.

namespace discovery::detail {
namespace {

// The process id that a directory of /proc is named by, or 0.
long process_id(std::string_view name) {
    long pid = 0;
    return parse_whole(name, pid, 10) && pid > 0 ? pid : 0;
}

using directory_handle = std::unique_ptr<DIR, int (*)(DIR*)>;

directory_handle open_directory_at(int at, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr && fd >= 0) {
        ::close(fd);
    }
    return {dir, ::closedir};
}

// The descriptors of one process that are open on character devices under
// /dev. Each link is read first: only one that leads under /dev is looked
// at with stat, since stat of a file on a network or FUSE file system whose
// server hangs would hang too, and sockets, pipes and files are no devices.
void add_open_devices(DIR* descriptors, long pid, std::vector<open_device>& into) {
    const int at = ::dirfd(descriptors);
    std::array<char, 16> target{};
    constexpr std::string_view dev = "/dev/";
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // Only the first bytes matter: a longer target is cut, not lost.
        const ssize_t length = ::readlinkat(at, static_cast<const char*>(entry->d_name), target.data(), target.size());
        if (length < static_cast<ssize_t>(dev.size()) || std::string_view(target.data(), dev.size()) != dev) {
            continue;
        }
        struct stat file {};
        if (::fstatat(at, static_cast<const char*>(entry->d_name), &file, 0) == 0 && S_ISCHR(file.st_mode)) {
            into.push_back(open_device{file.st_rdev, file.st_dev, pid});
        }
    }
}

// The /dev/console device (TTYAUX_MAJOR 5, minor 1 in the kernel's
// devices.txt).
constexpr std::uint64_t console_device_number() {
    return (std::uint64_t{5} << 8U) | 1U;
}

}  // namespace

std::string process_command(const std::string& proc, long pid) {
    // comm holds 16 bytes at most (TASK_COMM_LEN) and a line feed.
    std::string command = read_text_file(proc + "/" + std::to_string(pid) + "/comm", 64).value_or("");
    command.erase(std::min(command.find('\n'), command.size()));
    return command;
}

std::optional<std::uint64_t> parse_console_device(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t last = line.find_last_of(' ');
        const std::string_view number = last == std::string_view::npos ? line : line.substr(last + 1);
        const std::size_t colon = number.find(':');
        unsigned major = 0;
        unsigned minor = 0;
        if (colon != std::string_view::npos && parse_whole(number.substr(0, colon), major, 10) &&
            parse_whole(number.substr(colon + 1), minor, 10)) {
            return ::makedev(major, minor);
        }
    }
    return std::nullopt;
}

open_devices read_open_devices(const std::string& proc) {
    open_devices table;
    const directory_handle processes(::opendir(proc.c_str()), ::closedir);
    if (!processes) {
        return table;
    }
    const int at = ::dirfd(processes.get());
    std::string descriptors;
    while (const dirent* entry = ::readdir(processes.get())) {
        const long pid = process_id(static_cast<const char*>(entry->d_name));
        if (pid == 0) {
            continue;
        }
        descriptors.assign(static_cast<const char*>(entry->d_name)).append("/fd");
        const directory_handle fds = open_directory_at(at, descriptors.c_str());
        if (!fds) {
            // Another user's process (EACCES); any other failure is a
            // process that ended meanwhile.
            if (errno == EACCES || errno == EPERM) {
                ++table.not_inspected;
            }
            continue;
        }
        const std::size_t before = table.open.size();
        add_open_devices(fds.get(), pid, table.open);
        if (table.open.size() > before) {
            table.commands.emplace(pid, process_command(proc, pid));
        }
    }
    if (std::any_of(table.open.begin(), table.open.end(),
                    [](const open_device& device) { return device.rdev == console_device_number(); })) {
        if (const std::optional<std::string> consoles = read_text_file(proc + "/consoles", 4096)) {
            table.console = parse_console_device(*consoles);
        }
    }
    return table;
}

device_holders holders_of(const open_devices& table, std::uint64_t rdev, std::uint64_t node_file_system) {
    constexpr unsigned first_pty_slave_major = 136;
    constexpr unsigned last_pty_slave_major = 143;
    const unsigned major = ::major(rdev);
    const bool pty_slave = major >= first_pty_slave_major && major <= last_pty_slave_major;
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
    return holders_of(read_open_devices(proc), rdev, node_file_system);
}

}  // namespace discovery::detail
