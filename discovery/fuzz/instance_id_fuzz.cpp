// The Windows instance-id reader: every string it returns is a piece of the
// input (the serial number is the instance part of a USB hub id, whole; the
// bus is the enumerator in lower case, or "usb" where the USB ids were read),
// and every id it reads prints back, with "%04x" or "%02x", to one part of
// the device id.

#include "instance_id.hpp"

#include <discovery/discovery.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using discovery::port_identity;
using discovery::detail::identity_of_instance_id;
using discovery::detail::serial_of_parent;

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text.size(), '\0');
    std::transform(text.begin(), text.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

std::vector<std::string_view> pieces(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> found;
    while (true) {
        const std::size_t stop = text.find_first_of(separators);
        found.push_back(text.substr(0, stop));
        if (stop == std::string_view::npos) {
            return found;
        }
        text.remove_prefix(stop + 1);
    }
}

std::string hex(unsigned value, int digits) {
    std::array<char, 16> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%0*x", digits, value);
    require(length > 0 && static_cast<std::size_t>(length) < buffer.size());
    return buffer.data();
}

// Some part of the device id, between "\", "&" or "+", is `prefix` and
// `digits` hexadecimal digits of `value`, in either case.
template <typename number>
bool printed_in(std::string_view device_id, const char* prefix, const std::optional<number>& value, int digits) {
    if (!value) {
        return true;
    }
    const std::string wanted = ascii_lower(prefix + hex(*value, digits));
    const std::vector<std::string_view> parts = pieces(device_id, "&+");
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return ascii_lower(part) == wanted; });
}

void check_identity(std::string_view instance_id, const port_identity& identity) {
    // Only the ids, the serial and the bus come from an instance id.
    require(identity.manufacturer.empty() && identity.product.empty() && identity.driver.empty());
    require(identity.friendly_name.empty() && identity.by_id.empty() && identity.by_path.empty());

    const std::vector<std::string_view> part = pieces(instance_id, "\\");
    if (part.size() != 3 || part[0].empty()) {
        require(identity == port_identity{});
        return;
    }
    require(printed_in(part[1], "VID_", identity.vendor_id, 4));
    require(printed_in(part[1], "PID_", identity.product_id, 4));
    // Under FTDI's bus driver the serial number and the channel's letter (the
    // interface, A for 0 to D for 3) are a field of the device id; elsewhere
    // the interface is MI_ and the serial number the whole instance.
    const bool ftdi_bus = ascii_lower(part[0]) == "ftdibus";
    require(printed_in(part[1], "MI_", identity.interface_number, 2) ||
            (ftdi_bus && identity.interface_number && *identity.interface_number < 4));
    if (!identity.serial_number.empty()) {
        if (ftdi_bus) {
            require(part[1].find(identity.serial_number) != std::string_view::npos);
        } else {
            require(ascii_lower(part[0]) == "usb");
            require(identity.serial_number == part[2]);
        }
        require(identity.serial_number.find('&') == std::string::npos);
    }
    require(identity.bus == (identity.vendor_id ? "usb" : ascii_lower(part[0])));
}

}  // namespace

// A port's instance id, then its parent's after the first NUL byte (no
// instance id holds one).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view port_id = input.substr(0, split);
    const std::string_view parent_id = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const port_identity port = identity_of_instance_id(port_id);
    check_identity(port_id, port);
    const port_identity parent = identity_of_instance_id(parent_id);
    check_identity(parent_id, parent);

    const std::string serial = serial_of_parent(port, parent_id);
    if (!serial.empty()) {
        require(serial == parent.serial_number);
        require(port.vendor_id && port.vendor_id == parent.vendor_id && port.product_id == parent.product_id);
    }
    return 0;
}
