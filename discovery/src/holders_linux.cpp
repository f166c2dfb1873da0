#include "holders_linux.hpp"

#include "whole_number.hpp"

#include <algorithm>
#include <map>
#include <fstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace discovery::detail {
namespace {

namespace fs = std::filesystem;

// The process id that a directory of /proc is named by, or 0.
long process_id(std::string_view name) {
    long pid = 0;
    return parse_whole(name, pid, 10) && pid > 0 ? pid : 0;
}

// Only descriptors on files under /dev are looked at: stat of a file on a
// network or FUSE file system whose server hangs would hang too, and
// sockets, pipes and the like are no devices.
void add_open_devices(const fs::path& descriptors, long pid, std::vector<open_device>& into, std::error_code& failed) {
    for (fs::directory_iterator entry(descriptors, failed), end; !failed && entry != end; entry.increment(failed)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry->path(), unreadable).string();
        if (unreadable || target.rfind("/dev/", 0) != 0) {
            continue;
        }
        struct stat file {};
        if (::stat(entry->path().c_str(), &file) == 0 && S_ISCHR(file.st_mode)) {
            into.push_back(open_device{file.st_rdev, file.st_dev, pid});
        }
    }
}

}  // namespace

std::string process_command(const fs::path& proc, long pid) {
    std::ifstream in(proc / std::to_string(pid) / "comm");
    std::string command;
    std::getline(in, command);
    return command;
}

open_devices read_open_devices(const fs::path& proc) {
    open_devices table;
    std::error_code failed;
    for (fs::directory_iterator entry(proc, failed), end; !failed && entry != end; entry.increment(failed)) {
        const long pid = process_id(entry->path().filename().string());
        if (pid == 0) {
            continue;
        }
        std::error_code unreadable;
        const std::size_t before = table.open.size();
        add_open_devices(entry->path() / "fd", pid, table.open, unreadable);
        if (table.open.size() > before) {
            table.commands.emplace(pid, process_command(proc, pid));
        } else if (unreadable == std::errc::permission_denied || unreadable == std::errc::operation_not_permitted) {
            ++table.not_inspected;
        }
        // Any other failure is a process that ended meanwhile.
    }
    return table;
}

device_holders holders_of(const open_devices& table, std::uint64_t rdev, std::uint64_t node_file_system) {
    constexpr unsigned first_pty_slave_major = 136;
    constexpr unsigned last_pty_slave_major = 143;
    const unsigned major = ::major(rdev);
    const bool pty_slave = major >= first_pty_slave_major && major <= last_pty_slave_major;
    device_holders holders;
    holders.not_inspected = table.not_inspected;
    for (const open_device& device : table.open) {
        if (device.rdev == rdev && (!pty_slave || device.file_system == node_file_system)) {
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

device_holders read_device_holders(const fs::path& proc, std::uint64_t rdev, std::uint64_t node_file_system) {
    return holders_of(read_open_devices(proc), rdev, node_file_system);
}

}  // namespace discovery::detail
