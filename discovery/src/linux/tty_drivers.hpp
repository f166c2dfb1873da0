#pragma once

// The kernel's tty drivers, which tell a serial line from a terminal
// of the kernel's own (a console, ttyprintk) without opening the node.

#include <discovery/discovery.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace discovery::detail {

// How much of /proc/tty/drivers is read: the list is short, a line a driver
// or major.
inline constexpr std::size_t tty_drivers_limit = std::size_t{64} * 1024;

// One line of /proc/tty/drivers: a driver and the device numbers it serves.
struct tty_driver_range {
    unsigned major = 0;
    unsigned first_minor = 0;
    unsigned last_minor = 0;
    std::string type;  // "serial", "pty:slave", "console", "system:/dev/tty", ...
    std::string name;  // the driver's name: "serial", "rfcomm", "usbserial"
    std::string node;  // the name of its nodes, without /dev/: "ttyS", "ttyUSB", "pts"

    bool operator==(const tty_driver_range&) const = default;
};

// The drivers, from the text of /proc/tty/drivers in the format of
// show_tty_range() in fs/proc/proc_tty.c: the driver's name, its node name,
// the major, the minor or a range of minors, and the type:
//   "serial               /dev/ttyS       4 64-95 serial"
//   "ttyprintk            /dev/ttyprintk   5       3 console"
// Lines of any other form are left out.
[[nodiscard]] std::vector<tty_driver_range> parse_tty_drivers(std::string_view text);

// Whether some tty driver has numbers of this major.
[[nodiscard]] bool is_tty_major(const std::vector<tty_driver_range>& drivers, unsigned major);

// The type of the driver that serves major:minor; empty when none does.
[[nodiscard]] std::string_view tty_driver_type(const std::vector<tty_driver_range>& drivers, unsigned major,
                                               unsigned minor);

// Whether drivers read earlier (a watch's, kept) still tell what serves
// `device`, without the table: a number that none of them serves may be of
// a driver loaded since, and one that one of them serves may now be of
// another driver that took the numbers of one unloaded since (a dynamic
// major is handed out again, the highest free first: find_dynamic_major in
// fs/char_dev.c), even of a device that is no terminal, such as a watchdog.
// So the kept answer stands only where the system confirms it: a node on a
// devpts file system is a pseudo-terminal or ptmx (all that devpts makes:
// devpts_pty_new and mknod_ptmx in fs/devpts/inode.c), whose drivers are
// built into the kernel and never unloaded; any other is confirmed by
// sysfs, whose <sysfs>/dev/char/MAJ:MIN leads to a device in a "tty"
// directory, as tty_register_device makes them, named after the nodes of
// the driver that serves the number (ttyUSB0 for "/dev/ttyUSB"). Anything
// else has the table read again.
[[nodiscard]] bool kept_drivers_hold(const std::vector<tty_driver_range>& drivers, const std::string& sysfs,
                                     dev_t device, bool on_devpts);

// Whether a driver of this type serves a terminal of the kernel's own that
// no serial line is behind: TTY_DRIVER_TYPE_CONSOLE (the virtual consoles,
// ttyprintk, whose output goes to the kernel log, ttynull) and
// TTY_DRIVER_TYPE_SYSTEM (/dev/tty, /dev/console, /dev/ptmx, hvc). Serial
// drivers ("serial") and pseudo-terminals ("pty:slave", which programs such
// as socat offer as virtual serial lines) are ports to try.
[[nodiscard]] bool is_kernel_terminal(std::string_view type);

// The terminals that sysfs knows (<sysfs>/class/tty/<name>/dev) and that a
// driver of the serial type serves (TTY_DRIVER_TYPE_SERIAL, "serial" in
// /proc/tty/drivers), each with that driver's name, in name order. Only the
// entries named as such a driver names its terminals are read.
[[nodiscard]] std::vector<serial_line_outside> read_serial_lines(const std::filesystem::path& sysfs,
                                                                 const std::vector<tty_driver_range>& drivers);

}  // namespace discovery::detail
