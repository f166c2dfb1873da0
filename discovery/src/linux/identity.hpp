#pragma once

// Which device is behind a terminal, from sysfs and the stable names
// that udev makes in /dev/serial. Nothing is opened but sysfs attribute
// files; directories and links are only listed and followed.

#include <discovery/discovery.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace discovery::detail {

// The identity of the terminal that the kernel calls `tty_name` ("ttyUSB0"),
// from `sysfs` (normally "/sys") and the links under <dev>/serial (normally
// "/dev") that lead to a character device with the terminal's number. A terminal that sysfs does not know gives an
// empty identity; one that it knows without a device behind it (a
// pseudo-terminal, ttyprintk) has the bus "virtual".
[[nodiscard]] port_identity read_tty_identity(const std::filesystem::path& sysfs, const std::filesystem::path& dev,
                                              std::string_view tty_name);

// The identity of a USB interface from its directory in sysfs
// (".../usb1/1-1/1-1:1.0"): the device's ids and strings, the interface's
// number, the driver bound to it (empty for none) and the bus "usb".
[[nodiscard]] port_identity read_usb_interface_identity(const std::filesystem::path& interface);

// The kernel's name for the terminal with device number major:minor, from
// <sysfs>/dev/char; empty when that number is no terminal that sysfs knows
// (a Unix 98 pseudo-terminal slave, which is told by its number alone, with
// no call; a file; another kind of device). The node
// in /dev may bear another name, or be a bound copy of another device.
[[nodiscard]] std::string tty_name_of_device(const std::filesystem::path& sysfs, unsigned major, unsigned minor);

}  // namespace discovery::detail
