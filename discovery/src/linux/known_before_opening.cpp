// Tells, on Linux, what holds each candidate and which candidates the kernel
// itself says are no serial line, from what it reads once per call without
// opening any of them.

#include "posix/system.hpp"

#include "linux/kernel_text.hpp"
#include "linux/lock_files.hpp"
#include "linux/open_files.hpp"
#include "linux/proc_locks.hpp"
#include "linux/tty_drivers.hpp"
#include "whole_number.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

port_lock::kind kind_of(lock_kind kind) {
    switch (kind) {
    case lock_kind::flock: return port_lock::kind::flock;
    case lock_kind::posix: return port_lock::kind::posix;
    case lock_kind::ofd: return port_lock::kind::ofd;
    }
    return port_lock::kind::flock;
}

// This process's id as /proc tells it, which is the one its tables use
// even where /proc belongs to another PID namespace than getpid()'s.
long own_pid() {
    std::array<char, 32> self{};
    const ssize_t length = ::readlink("/proc/self", self.data(), self.size());
    long pid = 0;
    if (length > 0 && parse_whole(std::string_view(self.data(), static_cast<std::size_t>(length)), pid, 10)) {
        return pid;
    }
    return ::getpid();
}

// What an entry of the lock directory that is no regular file is, from its
// S_IFMT bits.
holding::special_entry::kind entry_kind(mode_t type) {
    using kind = holding::special_entry::kind;
    switch (type) {
    case S_IFLNK: return kind::symbolic_link;
    case S_IFIFO: return kind::fifo;
    case S_IFDIR: return kind::directory;
    case S_IFCHR: return kind::character_device;
    case S_IFBLK: return kind::block_device;
    case S_IFSOCK: return kind::socket;
    default: return kind::other;
    }
}

// Whether the serial core registered this port without a chip behind it:
// its "type" attribute is PORT_UNKNOWN, 0 (type_show in
// drivers/tty/serial/serial_core.c; such a port's open finds no hardware,
// see check_opened_tty). The attribute exists for serial-core ports only.
// Every user may read it since Linux 5.7 (DEVICE_ATTR_RO, mode 0444); before,
// only root could (mode 0440), and anyone else finds out by opening.
bool empty_uart_slot(dev_t device) {
    const std::optional<std::string> type = read_text_file(char_device_path("/sys", device) + "/type", 32);
    return type && *type == "0\n";
}

}  // namespace

// A candidate's node, read once with stat before any probe.
struct candidate_node {
    bool is_device = false;  // a character device: anything else is told by the open
    std::uint64_t rdev = 0;
    std::uint64_t file_system = 0;
    std::uint64_t inode = 0;
};

struct holding_snapshot::tables {
    std::vector<tty_driver_range> drivers;
    std::vector<held_lock> lock_table;
    std::vector<lock_file> lock_files;
    std::map<std::string, candidate_node, std::less<>> nodes;
    open_devices open;
    long own_pid = 0;  // read only when some process holds a candidate
};

holding_snapshot holding_snapshot::read(const port_list& candidates) {
    auto read = std::make_shared<tables>();
    // The kernel's list of drivers is short: a line a driver or major.
    constexpr std::size_t drivers_limit = std::size_t{64} * 1024;
    if (const std::optional<std::string> text = read_text_file("/proc/tty/drivers", drivers_limit)) {
        read->drivers = parse_tty_drivers(*text);
    }
    if (const std::optional<std::string> text = read_proc_locks("/proc")) {
        read->lock_table = parse_proc_locks(*text);
    }
    read->lock_files = read_lock_files("/");
    // Only a device can be a port that something holds: the processes are
    // read for the devices among the candidates, and not at all without one.
    std::vector<wanted_device> devices;
    for (const std::string& name : candidates) {
        candidate_node node;
        struct stat file {};
        if (::stat(name.c_str(), &file) == 0 && S_ISCHR(file.st_mode)) {
            node = candidate_node{true, file.st_rdev, file.st_dev, file.st_ino};
            devices.push_back(wanted_device{file.st_rdev, file.st_dev});
        }
        read->nodes.emplace(name, node);
    }
    read->open = read_open_devices("/proc", std::move(devices));
    if (!read->open.open.empty()) {
        read->own_pid = own_pid();
    }
    holding_snapshot snapshot;
    snapshot.tables_ = std::move(read);
    return snapshot;
}

before_opening holding_snapshot::of(const std::string& port_name) const {
    before_opening known;
    holding& held = known.held;
    // A lock file is named after the node's last component: LCK..ttyUSB0.
    const std::string_view device = std::string_view(port_name).substr(port_name.rfind('/') + 1);
    for (const lock_file& file : tables_->lock_files) {
        if (file.device_name != device) {
            continue;
        }
        if (file.state == lock_file_state::live) {
            held.locks.push_back(port_lock{port_lock::kind::lock_file, file.pid.value_or(0), file.path});
        } else if (file.state == lock_file_state::not_a_file) {
            held.non_regular_lock_files.push_back({file.path, entry_kind(file.file_type)});
        } else {
            // Left by a program that ended, or holding no process id.
            held.stale_lock_files.push_back(file.path);
        }
    }
    const auto found = tables_->nodes.find(port_name);
    if (found == tables_->nodes.end() || !found->second.is_device) {
        return known;
    }
    const candidate_node& node = found->second;
    const std::string_view type = tty_driver_type(tables_->drivers, ::major(node.rdev), ::minor(node.rdev));
    known.kernel_terminal = is_kernel_terminal(type);
    // Every tty driver's numbers are in the table (tty_register_driver adds
    // the driver to the list that show_tty_driver in fs/proc/proc_tty.c
    // walks), so a device outside all of them is no terminal.
    known.no_terminal_driver = !tables_->drivers.empty() && type.empty();
    known.no_hardware = type == "serial" && empty_uart_slot(node.rdev);
    // A lock is on the node that was opened: matched by its file system and
    // inode, not by the device number.
    for (const held_lock& lock : locks_on_file(tables_->lock_table, node.file_system, node.inode)) {
        held.locks.push_back(port_lock{kind_of(lock.kind), lock.pid, {}});
    }
    const device_holders holders = holders_of(tables_->open, node.rdev, node.file_system);
    for (const device_holder& holder : holders.found) {
        held.holders.push_back(port_holder{holder.pid, holder.command});
        known.held_by_caller = known.held_by_caller || holder.pid == tables_->own_pid;
    }
    held.holders_not_inspected = holders.not_inspected;
    return known;
}

}  // namespace discovery::detail
