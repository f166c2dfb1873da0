#pragma once

// The processes that have a device open, found by device number among their
// open files in /proc, without opening anything.

#include "linux/proc_locks.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::detail {

struct device_holder {
    long pid = 0;
    std::string command;  // the process's comm, such as "ModemManager"

    bool operator==(const device_holder&) const = default;
};

// A descriptor through which a process has a device open.
struct holder_descriptor {
    long pid = 0;
    int fd = 0;

    bool operator==(const holder_descriptor&) const = default;
};

struct device_holders {
    std::vector<device_holder> found;  // in process id order
    // The descriptors behind `found`, in process id order: one for each
    // process (and device, where /dev/console stands for the port).
    std::vector<holder_descriptor> descriptors;
    // The locks that those descriptors' fdinfo shows, each once.
    std::vector<held_lock> locks;
    // Processes whose open files this process may not see (another user's,
    // for anyone but root): they may hold the device too.
    std::size_t not_inspected = 0;
};

// The command name of the process `pid` under `proc` (its comm, such as
// "ModemManager"), which any user may read; empty when the process has gone.
[[nodiscard]] std::string process_command(const std::string& proc, long pid);

// A device that the walk looks for: a candidate's node, by its device
// number and the file system it is on (st_rdev and st_dev).
struct wanted_device {
    std::uint64_t rdev = 0;
    std::uint64_t file_system = 0;
};

// The descriptors that the processes under `proc` (normally "/proc") have
// open on the `wanted` devices, the calling process included, read in one
// pass for all the candidates of a call; those on /dev/console too when the
// terminal behind it is wanted. Nothing at all is read when nothing is
// wanted.
struct open_device {
    std::uint64_t rdev = 0;         // the device (st_rdev)
    std::uint64_t file_system = 0;  // the node's file system (st_dev)
    holder_descriptor held_by;      // the process's first descriptor on it
    std::vector<held_lock> locks;   // taken through that descriptor
};
struct open_devices {
    // Whether `proc` could be listed: otherwise no process was seen at all.
    bool listed = false;
    // In the order of their devices' numbers, so that a device's holders
    // are found without looking at the others.
    std::vector<open_device> open;
    std::map<long, std::string> commands;  // by process id, for those listed
    std::size_t not_inspected = 0;         // as in device_holders
    // The terminal that /dev/console stands for (the first console with a
    // device in <proc>/consoles, or where that cannot be read the last line
    // of /sys/class/tty/console/active), read when a process has
    // /dev/console open: that process holds that terminal.
    std::optional<std::uint64_t> console;
};
[[nodiscard]] open_devices read_open_devices(const std::string& proc, std::vector<wanted_device> wanted);

// Whether `path` is a proc file system: a /proc that is none (an empty
// directory, a tmpfs in a container) lists without error and shows no
// process, which is no answer.
[[nodiscard]] bool is_proc_file_system(const std::string& path);
// The same of the file system that a descriptor (O_PATH will do) is on.
[[nodiscard]] bool is_proc_file_system(int fd);

// The device number of the terminal behind /dev/console, from the text of
// /proc/consoles in the format of show_console_dev() in fs/proc/consoles.c
// ("ttyS0                -W- (EC p a)    4:64"): opening /dev/console
// opens the tty of the first console that has one (console_device() in
// kernel/printk/printk.c). Nothing when no console names a device.
[[nodiscard]] std::optional<std::uint64_t> parse_console_device(std::string_view text);

// The tty that /dev/console opens, from the text of
// /sys/class/tty/console/active ("tty0 ttyS0\n"): its last name, the first
// of the kernel's list of consoles (show_cons_active in drivers/tty/tty_io.c
// prints the list backwards). Nothing when it names none, or a name that is
// no entry of /sys/class/tty.
[[nodiscard]] std::optional<std::string> parse_active_console(std::string_view text);

// The holders of the character device `rdev` among `table`. The number of a
// Unix 98 pseudo-terminal slave (majors 136 to 143 in the kernel's
// devices.txt) is unique only within its devpts instance, so for those the
// descriptor must be on the node's file system (`node_file_system`) too.
[[nodiscard]] device_holders holders_of(const open_devices& table, std::uint64_t rdev, std::uint64_t node_file_system);

// holders_of over a table read at once from `proc` for this device alone.
[[nodiscard]] device_holders read_device_holders(const std::string& proc, std::uint64_t rdev,
                                                 std::uint64_t node_file_system);

}  // namespace discovery::detail
