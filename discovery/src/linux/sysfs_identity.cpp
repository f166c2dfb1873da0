#include "linux/sysfs_identity.hpp"

#include "whole_number.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace discovery::detail {
namespace {

namespace fs = std::filesystem;

// The name at the end of a sysfs link such as "driver" or "subsystem", which
// is the driver's or the bus's name; empty where there is no such link (a
// device that no driver is bound to).
std::string link_name(const fs::path& link) {
    std::error_code failed;
    const fs::path target = fs::read_symlink(link, failed);
    return failed ? std::string() : target.filename().string();
}

// A sysfs attribute's value, without the line feed that the kernel writes
// after it; nothing when the device has no such attribute. An attribute holds
// one page at most.
std::optional<std::string> read_attribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    constexpr std::size_t page = 4096;
    std::string value(page, '\0');
    in.read(value.data(), static_cast<std::streamsize>(value.size()));
    value.resize(static_cast<std::size_t>(in.gcount()));
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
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
            identity.interface_number = parse_hex<std::uint8_t>(read_attribute(at / "bInterfaceNumber"), 2);
        }
        const std::optional<std::string> vendor = read_attribute(at / "idVendor");
        if (vendor) {
            identity.vendor_id = parse_hex<std::uint16_t>(vendor, 4);
            identity.product_id = parse_hex<std::uint16_t>(read_attribute(at / "idProduct"), 4);
            identity.serial_number = read_attribute(at / "serial").value_or("");
            identity.manufacturer = read_attribute(at / "manufacturer").value_or("");
            identity.product = read_attribute(at / "product").value_or("");
            return;
        }
    }
}

// The device number in a tty's "dev" attribute ("188:0\n", dev_show() in
// drivers/base/core.c), which sysfs gives whatever the node in /dev is called.
std::optional<dev_t> device_number(const fs::path& tty) {
    const std::optional<std::string> text = read_attribute(tty / "dev");
    const std::size_t colon = text ? text->find(':') : std::string::npos;
    unsigned major = 0;
    unsigned minor = 0;
    if (colon == std::string::npos || !parse_whole(std::string_view(*text).substr(0, colon), major, 10) ||
        !parse_whole(std::string_view(*text).substr(colon + 1), minor, 10)) {
        return std::nullopt;
    }
    return ::makedev(major, minor);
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

std::string tty_name_of_device(const fs::path& sysfs, unsigned major, unsigned minor) {
    std::error_code failed;
    const fs::path device =
        fs::canonical(sysfs / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor)), failed);
    if (failed || device.parent_path().filename() != "tty") {
        return {};
    }
    return device.filename().string();
}

}  // namespace discovery::detail
