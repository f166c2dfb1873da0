// Which port is the board: the names people type, and the ports chosen by
// what they are. Built over the candidate rules and the public survey alone,
// so that a match sees exactly what a survey reports.

#include "candidates.hpp"
#include "hooks.hpp"
#include "named_port.hpp"
#include "pattern.hpp"
#include "platform.hpp"
#include "words.hpp"

#include <discovery/discovery.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {
namespace detail {
namespace {

// The Windows spellings of a COM name that people type besides the name
// itself: "\\.\COM10", the form that CreateFileW's page gives for COM10 and
// above, and "COM3:", the DOS device name with its colon.
std::optional<port_name> windows_spelling(std::string_view typed) {
    constexpr std::string_view device_namespace = "\\\\.\\";
    if (typed.starts_with(device_namespace)) {
        return com_candidate(typed.substr(device_namespace.size()));
    }
    if (typed.ends_with(':')) {
        return com_candidate(typed.substr(0, typed.size() - 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<named_port> port_named(const platform& os, std::string_view typed) {
    if (std::optional<port_name> candidate = candidate_named(os, typed)) {
        return named_port{std::move(*candidate), {}};
    }
    const candidate_listing rule = candidate_rule(os);
    if (rule.directory.empty()) {
        if (std::optional<port_name> candidate = windows_spelling(typed)) {
            return named_port{std::move(*candidate), {}};
        }
        return std::nullopt;
    }
    if (typed.find('/') == std::string_view::npos) {
        if (std::optional<port_name> candidate = candidate_of_entry(os, typed)) {
            return named_port{std::move(*candidate), {}};
        }
    }
    const std::optional<std::string> resolved = os.resolved_path(std::string(typed));
    if (!resolved) {
        return std::nullopt;
    }
    std::optional<port_name> candidate = candidate_named(os, *resolved);
    if (!candidate) {
        return std::nullopt;
    }
    return named_port{std::move(*candidate), std::string(typed)};
}

}  // namespace detail

namespace {

struct key_name {
    std::string_view name;
    std::string_view short_form;  // empty: none
};

// The keys in port_match's order, as the JSON names the members.
constexpr std::array<key_name, 10> keys{{
    {"vendor_id", "vid"},
    {"product_id", "pid"},
    {"serial_number", "serial"},
    {"interface_number", ""},
    {"driver", ""},
    {"manufacturer", ""},
    {"product", ""},
    {"by_id", ""},
    {"by_path", ""},
    {"state", ""},
}};

constexpr std::array<port_state, 9> states{
    port_state::available,           port_state::absent,      port_state::permission_denied, port_state::in_use,
    port_state::not_a_serial_device, port_state::no_hardware, port_state::not_responding,    port_state::other_error,
    port_state::not_probed,
};

using fault = detail::match_fault::kind;

[[noreturn]] void refuse(fault what, std::string_view key, std::string_view value, std::string_view known = {}) {
    throw std::invalid_argument(detail::match_fault_text({what, key, value, known}));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::uint16_t usb_id(std::string_view key, std::string_view value) {
    std::string_view digits = value;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
    }
    if (digits.empty() || digits.size() > 4) {
        refuse(fault::bad_usb_id, key, value);
    }
    unsigned id = 0;
    for (const char c : digits) {
        const int digit = hex_digit(c);
        if (digit < 0) {
            refuse(fault::bad_usb_id, key, value);
        }
        id = id * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(id);
}

std::uint8_t interface_of(std::string_view value) {
    unsigned number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9' || number > 25) {
            number = 256;
            break;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (value.empty() || number > 255) {
        refuse(fault::bad_interface_number, "interface_number", value);
    }
    return static_cast<std::uint8_t>(number);
}

port_state state_of(std::string_view value) {
    const auto* const found =
        std::find_if(states.begin(), states.end(), [&](port_state state) { return state_key(state) == value; });
    if (found != states.end()) {
        return *found;
    }
    std::string names;
    for (const port_state state : states) {
        names += (names.empty() ? "" : ", ") + std::string(state_key(state));
    }
    refuse(fault::bad_state, "state", value, names);
}

std::string hex4(std::uint16_t id) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[id & 0xFU];
        id = static_cast<std::uint16_t>(id >> 4U);
    }
    return text;
}

// A stable name matches as a full path or by its last component, which is
// the part that people copy from a listing of /dev/serial/by-id.
bool some_link_matches(const std::string& pattern, const std::vector<std::string>& links) {
    for (const std::string& link : links) {
        const std::string_view path = link;
        const std::size_t slash = path.rfind('/');
        if (detail::wildcard_match(pattern, path) ||
            (slash != std::string_view::npos && detail::wildcard_match(pattern, path.substr(slash + 1)))) {
            return true;
        }
    }
    return false;
}

std::string joined(const std::vector<std::string>& links) {
    std::string text;
    for (const std::string& link : links) {
        text += (text.empty() ? "" : ", ") + link;
    }
    return text;
}

}  // namespace

std::string_view state_key(port_state state) noexcept {
    switch (state) {
    case port_state::available: return "available";
    case port_state::absent: return "absent";
    case port_state::permission_denied: return "permission_denied";
    case port_state::in_use: return "in_use";
    case port_state::not_a_serial_device: return "not_a_serial_device";
    case port_state::no_hardware: return "no_hardware";
    case port_state::not_responding: return "not_responding";
    case port_state::other_error: return "other_error";
    case port_state::not_probed: return "not_probed";
    }
    return "other_error";
}

port_match parse_port_match(std::string_view text) {
    port_match wanted;
    std::array<bool, keys.size()> given{};
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view pair = text.substr(start, comma - start);
        start = comma + 1;
        if (pair.empty()) {
            refuse(fault::empty_criterion, {}, {});
        }
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            refuse(fault::not_key_value, {}, pair);
        }
        const std::string_view typed_key = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        const auto* const named = std::find_if(keys.begin(), keys.end(), [&](const key_name& key) {
            return key.name == typed_key || (!key.short_form.empty() && key.short_form == typed_key);
        });
        const auto index = static_cast<std::size_t>(named - keys.begin());
        if (index == keys.size()) {
            std::string names;
            for (const key_name& key : keys) {
                names += (names.empty() ? "" : ", ") + std::string(key.name);
            }
            refuse(fault::unknown_key, typed_key, {}, names);
        }
        if (given.at(index)) {
            refuse(fault::repeated_key, keys.at(index).name, {});
        }
        given.at(index) = true;
        const std::string_view key = keys.at(index).name;
        switch (index) {
        case 0: wanted.vendor_id = usb_id(key, value); break;
        case 1: wanted.product_id = usb_id(key, value); break;
        case 2: wanted.serial_number = std::string(value); break;
        case 3: wanted.interface_number = interface_of(value); break;
        case 4: wanted.driver = std::string(value); break;
        case 5: wanted.manufacturer = std::string(value); break;
        case 6: wanted.product = std::string(value); break;
        case 7: wanted.by_id = std::string(value); break;
        case 8: wanted.by_path = std::string(value); break;
        default: wanted.state = state_of(value); break;
        }
    }
    return wanted;
}

std::vector<match_difference> differences(const port_match& wanted, const port_identity& identity) {
    std::vector<match_difference> found;
    const auto id = [&](std::string_view key, const std::optional<std::uint16_t>& want,
                        const std::optional<std::uint16_t>& have) {
        if (want && want != have) {
            found.push_back({key, have ? hex4(*have) : std::string()});
        }
    };
    const auto text = [&](std::string_view key, const std::optional<std::string>& want, const std::string& have) {
        if (want && !detail::wildcard_match(*want, have)) {
            found.push_back({key, have});
        }
    };
    const auto links = [&](std::string_view key, const std::optional<std::string>& want,
                           const std::vector<std::string>& have) {
        if (want && !some_link_matches(*want, have)) {
            found.push_back({key, joined(have)});
        }
    };
    id("vendor_id", wanted.vendor_id, identity.vendor_id);
    id("product_id", wanted.product_id, identity.product_id);
    text("serial_number", wanted.serial_number, identity.serial_number);
    if (wanted.interface_number && wanted.interface_number != identity.interface_number) {
        found.push_back({"interface_number",
                         identity.interface_number ? std::to_string(*identity.interface_number) : std::string()});
    }
    text("driver", wanted.driver, identity.driver);
    text("manufacturer", wanted.manufacturer, identity.manufacturer);
    text("product", wanted.product, identity.product);
    links("by_id", wanted.by_id, identity.by_id);
    links("by_path", wanted.by_path, identity.by_path);
    return found;
}

std::vector<match_difference> differences(const port_match& wanted, const port_report& report) {
    std::vector<match_difference> found = differences(wanted, report.identity);
    if (wanted.state && wanted.state != report.state) {
        found.push_back({"state", std::string(state_key(report.state))});
    }
    return found;
}

match_outcome match_ports(const port_match& wanted, probe_mode mode, const survey_maker& survey) {
    match_outcome outcome;
    outcome.seen = survey(probe_mode::no_open, {});
    port_list chosen;
    for (const port_report& report : outcome.seen.ports) {
        if (differences(wanted, report.identity).empty()) {
            chosen.push_back(report.name);
        }
    }
    for (const device_without_port& device : outcome.seen.devices_without_port) {
        if (differences(wanted, device.identity).empty()) {
            outcome.devices_without_port.push_back(device);
        }
    }
    if (chosen.empty()) {
        return outcome;
    }
    const survey_result probed = mode == probe_mode::no_open ? outcome.seen : survey(mode, chosen);
    for (const port_report& report : probed.ports) {
        if (std::find(chosen.begin(), chosen.end(), report.name) == chosen.end()) {
            continue;
        }
        outcome.probed.push_back(report);
        if (differences(wanted, report).empty()) {
            outcome.ports.push_back(report);
        }
    }
    return outcome;
}

match_outcome match_ports(const port_match& wanted, probe_mode mode) {
    return match_ports(wanted, mode, [](probe_mode how, const port_list& names) {
        return names.empty() ? survey_with_listing(how) : survey_of(names, how);
    });
}

std::vector<port_report> matching_ports(const port_match& wanted, probe_mode mode) {
    return match_ports(wanted, mode).ports;
}

std::optional<named_port> port_named(std::string_view typed) {
    return detail::port_named(*detail::native_platform(), typed);
}

}  // namespace discovery
