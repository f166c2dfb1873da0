// Reads Windows device instance ids as text, on any system, so that the
// rules can be checked anywhere.

#include "instance_id.hpp"

#include "whole_number.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace discovery::detail {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` begins with `prefix`, ignoring case: the registry keeps the
// ids as the bus driver wrote them, and some write "Vid_0403&Pid_6010".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != upper(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t stop = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos) {
            return parts;
        }
        start = stop + 1;
    }
}

}  // namespace

port_identity identity_of_instance_id(std::string_view instance_id) {
    port_identity identity;
    const std::vector<std::string_view> parts = split(instance_id, "\\");
    if (parts.size() != 3 || parts[0].empty()) {
        return identity;
    }
    for (const std::string_view field : split(parts[1], "&+")) {
        if (starts_with_ignoring_case(field, "VID_")) {
            identity.vendor_id = fixed_hex<std::uint16_t>(field.substr(4), 4);
        } else if (starts_with_ignoring_case(field, "PID_")) {
            identity.product_id = fixed_hex<std::uint16_t>(field.substr(4), 4);
        } else if (starts_with_ignoring_case(field, "MI_")) {
            identity.interface_number = fixed_hex<std::uint8_t>(field.substr(3), 2);
        }
    }
    const bool usb_hub_id = starts_with_ignoring_case(parts[0], "USB") && parts[0].size() == 3;
    if (usb_hub_id && !parts[2].empty() && parts[2].find('&') == std::string_view::npos) {
        identity.serial_number = parts[2];
    }
    if (identity.vendor_id) {
        identity.bus = "usb";
    } else {
        for (const char c : parts[0]) {
            identity.bus += lower(c);
        }
    }
    return identity;
}

std::string serial_of_parent(const port_identity& port, std::string_view parent_instance_id) {
    const port_identity parent = identity_of_instance_id(parent_instance_id);
    if (!port.vendor_id || parent.vendor_id != port.vendor_id || parent.product_id != port.product_id) {
        return {};
    }
    return parent.serial_number;
}

port_identity identity_of_device(const device_record& device) {
    port_identity identity = identity_of_instance_id(device.instance_id);
    if (identity.serial_number.empty() && identity.vendor_id) {
        identity.serial_number = serial_of_parent(identity, device.parent_instance_id);
    }
    identity.friendly_name = device.friendly_name;
    identity.driver = device.service;
    return identity;
}

}  // namespace discovery::detail
