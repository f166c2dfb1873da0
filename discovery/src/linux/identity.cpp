// Tells which device is behind a terminal on Linux, from sysfs and the
// stable names that udev makes in /dev/serial.

#include "linux/identity.hpp"

#include "linux/kernel_text.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

namespace fs = std::filesystem;

// The target of a sysfs link, with one readlink: std::filesystem's
// read_symlink makes an lstat first, and so two calls where the link is
// there and one that fails where it is not. Nothing where `link` is no link
// or cannot be read.
std::optional<fs::path> link_target(const fs::path& link) {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    return fs::path(std::string(target.data(), static_cast<std::size_t>(length)));
}

// The name at the end of a sysfs link such as "driver" or "subsystem", which
// is the driver's or the bus's name; empty where there is no such link (a
// device that no driver is bound to).
std::string link_name(const fs::path& link) {
    const std::optional<fs::path> target = link_target(link);
    return target ? target->filename().string() : std::string();
}

// A sysfs attribute by its path, as read_attribute reads it.
std::optional<std::string> attribute_of(const fs::path& file) {
    return read_attribute(file.string());
}

// An attribute that the kernel writes as exactly `digits` hexadecimal digits.
template <typename number>
std::optional<number> parse_hex(const std::optional<std::string>& text, std::size_t digits) {
    return text ? fixed_hex<number>(*text, digits) : std::nullopt;
}

bool on_usb(const fs::path& device) {
    const std::string bus = link_name(device / "subsystem");
    return bus == "usb" || bus == "usb-serial";
}

// Climbs from the device that serves the port (a usb-serial port such as
// ttyUSB0, or the interface itself for cdc_acm) through the interface to the
// USB device. The attributes are those of drivers/usb/core/sysfs.c: the
// interface's bInterfaceNumber ("%02x"), the device's idVendor and idProduct
// ("%04x") and its serial, manufacturer and product strings, which exist only
// where the device reports them.
void read_usb(fs::path at, port_identity& identity) {
    for (; on_usb(at); at = at.parent_path()) {
        if (!identity.interface_number) {
            identity.interface_number = parse_hex<std::uint8_t>(attribute_of(at / "bInterfaceNumber"), 2);
        }
        const std::optional<std::string> vendor = attribute_of(at / "idVendor");
        if (vendor) {
            identity.vendor_id = parse_hex<std::uint16_t>(vendor, 4);
            identity.product_id = parse_hex<std::uint16_t>(attribute_of(at / "idProduct"), 4);
            identity.serial_number = attribute_of(at / "serial").value_or("");
            identity.manufacturer = attribute_of(at / "manufacturer").value_or("");
            identity.product = attribute_of(at / "product").value_or("");
            return;
        }
    }
}

// The device number in a tty's "dev" attribute ("188:0\n", dev_show() in
// drivers/base/core.c), which sysfs gives whatever the node in /dev is called.
std::optional<dev_t> device_number(const fs::path& tty) {
    const std::optional<std::string> text = attribute_of(tty / "dev");
    return text ? parse_device_number(*text) : std::nullopt;
}

// The entries of `directory` that lead to a character device with the
// number `device`, in name order. The device number is compared, not the
// files: libstdc++'s std::filesystem::equivalent answers false, with
// ENOTSUP, for two device nodes ("other" files), and so would miss every
// link that udev makes. stat follows a link however it is written
// ("../../ttyUSB0" or "/dev/ttyUSB0") and opens nothing.
std::vector<std::string> links_to(const fs::path& directory, dev_t device) {
    std::vector<std::string> names;
    std::error_code failed;
    for (fs::directory_iterator entry(directory, failed), end; !failed && entry != end; entry.increment(failed)) {
        struct stat node {};
        if (::stat(entry->path().c_str(), &node) == 0 && S_ISCHR(node.st_mode) && node.st_rdev == device) {
            names.push_back(entry->path().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

port_identity read_tty_identity(const fs::path& sysfs, const fs::path& dev, std::string_view tty_name) {
    port_identity identity;
    if (tty_name.empty() || tty_name == "." || tty_name == ".." || tty_name.find('/') != std::string_view::npos) {
        return identity;
    }
    const fs::path tty = sysfs / "class" / "tty" / tty_name;
    std::error_code failed;
    if (!fs::exists(fs::symlink_status(tty, failed))) {
        return identity;
    }
    fs::path device = fs::canonical(tty / "device", failed);
    if (failed) {
        identity.bus = "virtual";
        return identity;
    }
    // Since Linux 6.8 the serial core puts a controller device and a port
    // device of its own bus, "serial-base", between a UART's device and its
    // tty (drivers/tty/serial/serial_base_bus.c names them "<device>:<n>" and
    // "<device>:<n>.<m>"). The device that tells something is above them.
    while (link_name(device / "subsystem") == "serial-base") {
        device = device.parent_path();
    }
    identity.driver = link_name(device / "driver");
    if (on_usb(device)) {
        identity.bus = "usb";
        read_usb(device, identity);
    } else {
        identity.bus = link_name(device / "subsystem");
    }
    if (const std::optional<dev_t> number = device_number(tty)) {
        identity.by_id = links_to(dev / "serial" / "by-id", *number);
        identity.by_path = links_to(dev / "serial" / "by-path", *number);
    }
    return identity;
}

port_identity read_usb_interface_identity(const fs::path& interface) {
    port_identity identity;
    identity.bus = "usb";
    identity.driver = link_name(interface / "driver");
    read_usb(interface, identity);
    return identity;
}

std::string tty_name_of_device(const fs::path& sysfs, unsigned major, unsigned minor) {
    // The entry is a link to the device's directory, whose path ends with
    // its class and name ("../../devices/pnp0/00:04/tty/ttyS0", made by
    // device_create_sys_dev_entry in drivers/base/core.c): one readlink
    // tells, where resolving the whole path would read a link at each step.
    // A pseudo-terminal slave has no entry: nothing is asked for it.
    const dev_t number = ::makedev(major, minor);
    if (is_pty_slave(number)) {
        return {};
    }
    const std::optional<fs::path> device = link_target(char_device_path(sysfs.string(), number));
    if (!device || device->parent_path().filename() != "tty") {
        return {};
    }
    return device->filename().string();
}

}  // namespace discovery::detail
