// Reads Windows device instance ids as text, on any system, so that the
// rules can be checked anywhere.

#include "instance_id.hpp"

#include "whole_number.hpp"

#include <algorithm>
#include <array>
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
    // FTDI's bus driver names each port's device VID_v+PID_p+<serial><channel>:
    // the USB serial number and a letter for the channel, "A" for the first
    // interface, up to "D" for an FT4232 (an FT232R, with one channel, gets
    // "A" too). The channel is the interface, as Linux's ftdi_sio numbers
    // it, and the serial number the device's own. A device with no serial
    // number gets an id made up with "&", which tells neither.
    const bool ftdi_bus_id = starts_with_ignoring_case(parts[0], "FTDIBUS") && parts[0].size() == 7;
    if (const std::vector<std::string_view> fields = split(parts[1], "+");
        ftdi_bus_id && fields.size() == 3 && fields[2].size() >= 2 && fields[2].find('&') == std::string_view::npos) {
        const char channel = upper(fields[2].back());
        if (channel >= 'A' && channel <= 'D') {
            identity.serial_number = fields[2].substr(0, fields[2].size() - 1);
            identity.interface_number = static_cast<std::uint8_t>(channel - 'A');
        }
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

std::optional<device_without_port::kind> kind_of_problem(std::uint32_t problem) noexcept {
    using kind = device_without_port::kind;
    // The CM_PROB_* values of cfg.h and what "Device Manager error
    // messages" says of each Code.
    switch (problem) {
    case 1:   // CM_PROB_NOT_CONFIGURED: "not configured correctly", no driver
    case 28:  // CM_PROB_FAILED_INSTALL: "The drivers for this device are not installed"
        return kind::driver_missing;
    case 10:  // CM_PROB_FAILED_START: "This device cannot start"
    case 18:  // CM_PROB_REINSTALL: "Reinstall the drivers for this device"
    case 31:  // CM_PROB_FAILED_ADD: "not working properly because Windows cannot load the drivers"
    case 37:  // CM_PROB_FAILED_DRIVER_ENTRY: "Windows cannot initialize the device driver"
    case 39:  // CM_PROB_DRIVER_FAILED_LOAD: "the driver may be corrupted or missing"
    case 43:  // CM_PROB_FAILED_POST_START: "Windows has stopped this device because it has reported problems"
    case 52:  // CM_PROB_UNSIGNED_DRIVER: "cannot verify the digital signature for the drivers"
        return kind::driver_failed;
    case 22:  // CM_PROB_DISABLED: "This device is disabled"
        return kind::disabled;
    default:
        // Among others 24 (CM_PROB_DEVICE_NOT_THERE: not present), 45
        // (CM_PROB_PHANTOM: not connected) and 47 (CM_PROB_HELD_FOR_EJECT).
        return std::nullopt;
    }
}

std::optional<device_without_port> device_without_port_of(const problem_device_record& record) {
    const std::optional<device_without_port::kind> problem = kind_of_problem(record.problem);
    if (!problem) {
        return std::nullopt;
    }
    device_without_port device;
    device.problem = *problem;
    device.device = record.device.instance_id;
    device.identity = identity_of_device(record.device);
    device.problem_code = record.problem;
    const bool cdc_acm =
        std::any_of(record.compatible_ids.begin(), record.compatible_ids.end(),
                    [](const std::string& id) { return starts_with_ignoring_case(id, "USB\\Class_02&SubClass_02"); });
    // The makers of the commonest USB serial adapters, whose devices have
    // no other use (FTDI, Prolific, Silicon Labs, WCH).
    constexpr std::array<std::uint16_t, 4> adapter_makers{0x0403, 0x067b, 0x10c4, 0x1a86};
    const bool adapter = device.identity.vendor_id && std::find(adapter_makers.begin(), adapter_makers.end(),
                                                                *device.identity.vendor_id) != adapter_makers.end();
    if (!record.ports_class && !cdc_acm && !(adapter && *problem == device_without_port::kind::driver_missing)) {
        return std::nullopt;
    }
    // The service is the driver that failed; one with no driver at all
    // that is of the CDC ACM class would be served by Windows's own usbser.
    device.wanted_driver = record.device.service.empty() && cdc_acm ? "usbser" : record.device.service;
    return device;
}

}  // namespace discovery::detail
