#pragma once

// Which port is the board: the candidate that a name typed by a person
// stands for, and the ports whose identity matches what a script knows of
// its device, chosen from a survey that opens nothing, so that only the
// ports that match are probed.

#include <discovery/export.hpp>
#include <discovery/ports.hpp>
#include <discovery/survey.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery {

// A candidate that a typed name stands for.
struct named_port {
    port_name name;  // as the survey spells it
    // The link that was typed and that leads to the candidate, such as
    // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // empty when the name typed was no link.
    std::string link;

    [[nodiscard]] bool operator==(const named_port& other) const { return name == other.name && link == other.link; }
    [[nodiscard]] bool operator!=(const named_port& other) const { return !(*this == other); }
};

// The candidate that a name typed by a person stands for: every name that
// candidate_name() takes; on Linux, Cygwin and macOS also an entry name of
// /dev alone ("ttyUSB0") and a symbolic link that leads to a candidate
// (a name in /dev/serial/by-id or /dev/serial/by-path, any link in /dev),
// followed as realpath(3) follows it, which reads links and opens nothing;
// on Windows also "\\.\COM10", the form that CreateFileW documents for COM10
// and above, and "COM3:". Nothing when the name stands for no candidate.
// Throws unsupported_platform on another system.
[[nodiscard]] DISCOVERY_EXPORT std::optional<named_port> port_named(std::string_view typed);

// What a script knows of its device: every key that is set must match, and
// a key that is not set matches anything. Texts are wildcards of the
// candidate rules ("*" any run of characters, "[A-Z]" one character of the
// listed ranges), matched whole and case-sensitively. by_id and by_path
// match where one of the port's stable names matches, as a full path or as
// its last component.
struct port_match {
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::string> serial_number;
    std::optional<std::uint8_t> interface_number;
    std::optional<std::string> driver;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> by_id;
    std::optional<std::string> by_path;
    std::optional<port_state> state;
};

// A state as the JSON of trajet-survey and a match name it: "available",
// "permission_denied".
[[nodiscard]] DISCOVERY_EXPORT std::string_view state_key(port_state state) noexcept;

// The match that a person types: "KEY=VALUE[,KEY=VALUE...]", the keys named
// as port_match's members, with the short forms vid (vendor_id), pid
// (product_id) and serial (serial_number); ids in hexadecimal, in any case,
// with or without "0x"; interface_number in decimal; the state as
// state_key() names it. Throws std::invalid_argument with a French message
// (an unknown key, a key given twice, a value that is none of its key's)
// where the text is no match.
[[nodiscard]] DISCOVERY_EXPORT port_match parse_port_match(std::string_view text);

// One key of a match that a port does not meet.
struct match_difference {
    std::string_view key;  // as port_match names it: "serial_number"
    // What the port has instead, as a match would write it ("0403", "A1",
    // "available"); empty where the system does not know it. Several stable
    // names are separated by ", ".
    std::string found;
};

// The keys that the identity does not meet, in port_match's order; the
// state is left out. Empty when it matches.
[[nodiscard]] DISCOVERY_EXPORT std::vector<match_difference> differences(const port_match& wanted,
                                                                         const port_identity& identity);

// The keys that the report does not meet, its state included.
[[nodiscard]] DISCOVERY_EXPORT std::vector<match_difference> differences(const port_match& wanted,
                                                                         const port_report& report);

// A survey as match_ports makes it: of every candidate when the list is
// empty, else of those alone (survey_with_listing, survey_of).
using survey_maker = std::function<survey_result(probe_mode, const port_list&)>;

// What a match found.
struct match_outcome {
    // The survey that opens nothing, of every candidate, from which the
    // ports were chosen by their identity.
    survey_result seen;
    // The candidates whose identity matches, probed as `mode` says, in the
    // order of the survey, whatever their state.
    std::vector<port_report> probed;
    // Those of them that match every key, their state too.
    std::vector<port_report> ports;
    // The devices without a port whose identity matches (the state aside).
    std::vector<device_without_port> devices_without_port;
};

// The ports that match: first a survey that opens nothing, of every
// candidate; then, of the candidates whose identity matches, and only of
// them, the survey that `mode` says, whose reports are matched whole (their
// state too). With probe_mode::no_open the first survey is the only one.
// `survey` makes the surveys; the other form makes them with this system's
// survey_with_listing and survey_of, and fails as they do.
[[nodiscard]] DISCOVERY_EXPORT match_outcome match_ports(const port_match& wanted, probe_mode mode,
                                                         const survey_maker& survey);
[[nodiscard]] DISCOVERY_EXPORT match_outcome match_ports(const port_match& wanted, probe_mode mode);

// match_ports(wanted, mode).ports.
[[nodiscard]] DISCOVERY_EXPORT std::vector<port_report> matching_ports(const port_match& wanted,
                                                                       probe_mode mode = probe_mode::open);

}  // namespace discovery
