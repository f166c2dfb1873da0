// The survey's reports are written here as JSON that stays valid whatever
// bytes the names and the system's texts hold.

#include "json.hpp"

#include "text.hpp"
#include "utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <system_error>

namespace survey {
namespace {

// A code point as JSON's \uXXXX, or beyond the Basic Multilingual Plane as
// its UTF-16 surrogate pair (RFC 8259, section 7).
void append_u_escape(std::string& out, std::uint32_t value) {
    if (value > 0xFFFF) {
        const std::uint32_t offset = value - 0x10000;
        append_u_escape(out, 0xD800 + (offset >> 10U));
        append_u_escape(out, 0xDC00 + (offset & 0x3FFU));
        return;
    }
    // The recursion above leaves `value` at most 0xFFFF here, so the four hex digits asked of
    // append_hex hold it.
    out += "\\u";
    trajet::append_hex(out, value, 4);
}

// Only printable ASCII is written as it is: the controls would drive a
// terminal, and every other character is escaped so that the document is
// ASCII, which every reader decodes alike whatever code page it assumes
// (PowerShell reads a program's output in the console's OEM code page), and
// so that no bidirectional or invisible character (U+202E, U+200B) reaches
// a reader raw.
bool needs_escape(std::uint32_t value) {
    // DEL (0x7F) counts as a control. Any decoded code point from a multibyte sequence is 0x80 or
    // more, so every non-ASCII character falls on the escaped side.
    return value < 0x20 || value >= 0x7F;
}

// Each byte of the raw name becomes two hex digits, so a three-byte name gives six digits, with
// nothing escaped or decoded.
std::string hex_bytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        trajet::append_hex(out, static_cast<unsigned char>(c), 2);
    }
    return out;
}

// Unknown values are null, so that a script tells them from real ones.
std::string text_or_null(const std::string& text) {
    // An empty text is taken as unknown, so an empty value and a missing one are written alike, as
    // null.
    return text.empty() ? "null" : json_string(text);
}

// A USB id as a string of four hex digits, or null.
std::string id_or_null(const std::optional<std::uint16_t>& id) {
    // An absent id is null rather than 0, so a real id of zero stays distinct from an unknown one.
    if (!id) {
        return "null";
    }
    std::string out = "\"";
    trajet::append_hex(out, *id, 4);
    return out + "\"";
}

// The system's refusal, or null.
std::string error_or_null(const std::error_code& error) {
    if (!error) {
        return "null";
    }
    // The code is written as a bare number. The category name and the message both pass through
    // json_string, so they stay ASCII and valid whatever bytes the system returns.
    return "{\"code\": " + std::to_string(error.value()) + ", \"category\": " + json_string(error.category().name()) +
           ", \"message\": " + json_string(discovery::error_message(error)) + "}";
}

// A JSON array on one line, each item written by `element`.
template <typename item, typename writer>
std::string array_of(const std::vector<item>& items, const writer& element) {
    // The separator goes before every item but the first, so no items give "[]" and one item gives
    // "[x]", with no trailing comma.
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ", ");
        out += element(items[i]);
    }
    return out + "]";
}

std::string names(const std::vector<std::string>& list) {
    return array_of(list, [](const std::string& name) { return json_string(name); });
}

// Every enumerator is handled in the switch; the return after it only answers a value outside the
// enum, which is reported as "changed".
std::string_view change_key(discovery::port_change change) {
    using discovery::port_change;
    switch (change) {
    case port_change::added: return "added";
    case port_change::removed: return "removed";
    case port_change::changed: return "changed";
    }
    return "changed";
}

// Every member is always present, with null for what is unknown. interface_number is written as a
// bare number, not a string.
std::string identity_object(const discovery::port_identity& identity) {
    std::string out = "{\"vendor_id\": " + id_or_null(identity.vendor_id);
    out += ", \"product_id\": " + id_or_null(identity.product_id);
    out += ", \"serial_number\": " + text_or_null(identity.serial_number);
    out += ", \"manufacturer\": " + text_or_null(identity.manufacturer);
    out += ", \"product\": " + text_or_null(identity.product);
    out += ", \"interface_number\": ";
    out += identity.interface_number ? std::to_string(*identity.interface_number) : "null";
    out += ", \"driver\": " + text_or_null(identity.driver);
    out += ", \"bus\": " + text_or_null(identity.bus);
    out += ", \"by_id\": " + names(identity.by_id);
    out += ", \"by_path\": " + names(identity.by_path);
    out += ", \"friendly_name\": " + text_or_null(identity.friendly_name);
    return out + "}";
}

// The return after the switch is reached only for a value outside the enum.
std::string_view lock_key(discovery::port_lock::kind kind) {
    using kinds = discovery::port_lock::kind;
    switch (kind) {
    case kinds::flock: return "flock";
    case kinds::posix: return "posix";
    case kinds::ofd: return "ofd";
    case kinds::lock_file: return "lock_file";
    }
    return "flock";
}

std::string holders_array(const std::vector<discovery::port_holder>& holders) {
    return array_of(holders, [](const discovery::port_holder& holder) {
        return "{\"pid\": " + std::to_string(holder.pid) + ", \"command\": " + json_string(holder.command) + "}";
    });
}

std::string locks_array(const std::vector<discovery::port_lock>& locks) {
    return array_of(locks, [](const discovery::port_lock& lock) {
        // Only a lock-file lock with pid 0 writes its pid as null; a pid of 0 on any other kind of
        // lock is written as 0.
        const bool unknown = lock.type == discovery::port_lock::kind::lock_file && lock.pid == 0;
        return "{\"type\": \"" + std::string(lock_key(lock.type)) +
               "\", \"pid\": " + (unknown ? std::string("null") : std::to_string(lock.pid)) +
               ", \"lock_file\": " + text_or_null(lock.lock_file) + "}";
    });
}

std::string port_object(const discovery::port_report& report) {
    std::string out = "{\"name\": " + json_string(report.name);
    if (!is_utf8(report.name)) {
        out += ", \"name_hex\": \"" + hex_bytes(report.name) + "\"";
    }
    out += ", \"state\": \"" + std::string(discovery::state_key(report.state)) + "\"";
    out += ", \"label\": " + json_string(discovery::label(report.state));
    out += ", \"error\": " + error_or_null(report.error);
    out += ", \"detail\": " + json_string(report.detail);
    out += ", \"identity\": " + identity_object(report.identity);
    out += ", \"holders\": " + holders_array(report.holders);
    out += ", \"holders_not_inspected\": ";
    // Written as a number when the survey counted holders it could not inspect, and as null when
    // it has no count.
    out += report.holders_not_inspected ? std::to_string(*report.holders_not_inspected) : "null";
    out += ", \"locks\": " + locks_array(report.locks);
    out += ", \"stale_lock_files\": " + names(report.stale_lock_files);
    out += ", \"non_regular_lock_files\": " + names(report.non_regular_lock_files);
    return out + "}";
}

// problem_key and label both come from the device's problem, so the key is for scripts and the
// label is the text for people.
std::string device_object(const discovery::device_without_port& device) {
    std::string out = "{\"device\": " + json_string(device.device);
    out += ", \"problem\": \"" + std::string(problem_key(device.problem)) + "\"";
    out += ", \"label\": " + json_string(discovery::label(device.problem));
    out += ", \"problem_code\": ";
    out += device.problem_code ? std::to_string(*device.problem_code) : "null";
    out += ", \"wanted_driver\": " + text_or_null(device.wanted_driver);
    out += ", \"detail\": " + json_string(device.detail);
    out += ", \"advice\": " + json_string(device.advice);
    out += ", \"identity\": " + identity_object(device.identity);
    out += ", \"holders\": " + holders_array(device.holders);
    out += ", \"ports_without_driver\": " + names(device.ports_without_driver);
    return out + "}";
}

std::string serial_lines_array(const std::vector<discovery::serial_line_outside>& lines) {
    return array_of(lines, [](const discovery::serial_line_outside& line) {
        return "{\"name\": " + json_string(line.name) + ", \"driver\": " + json_string(line.driver) + "}";
    });
}

// The return after the switch is reached only for a value outside the enum.
std::string_view note_key(discovery::machine_note::kind kind) {
    using kinds = discovery::machine_note::kind;
    switch (kind) {
    case kinds::serial_lines_without_nodes: return "serial_lines_without_nodes";
    case kinds::wsl1: return "wsl1";
    case kinds::wsl2: return "wsl2";
    }
    return "serial_lines_without_nodes";
}

std::string machine_notes_array(const std::vector<discovery::machine_note>& notes) {
    return array_of(notes, [](const discovery::machine_note& note) {
        return "{\"kind\": \"" + std::string(note_key(note.what)) + "\", \"names\": " + names(note.names) +
               ", \"detail\": " + json_string(note.detail) + "}";
    });
}

std::string blind_spots_array(const std::vector<discovery::blind_spot>& spots) {
    return array_of(spots, [](const discovery::blind_spot& spot) {
        return "{\"kind\": \"" + std::string(blind_spot_key(spot.what)) + "\", \"path\": " + json_string(spot.path) +
               ", \"error\": " + error_or_null(spot.error) + ", \"detail\": " + json_string(spot.detail) + "}";
    });
}

// Both flags are always written as JSON true or false. The refusal and the refused call are null
// when the watch was not refused.
std::string method_object(const discovery::watch_method& method) {
    std::string out = "{\"listens\": ";
    out += method.listens ? "true" : "false";
    out += ", \"looks_at_stable_names\": ";
    out += method.looks_at_stable_names ? "true" : "false";
    out += ", \"refusal\": " + error_or_null(method.refusal);
    out += ", \"refused_call\": " + text_or_null(method.refused_call);
    return out + "}";
}

std::string listing_object(const discovery::candidate_listing& listing) {
    return "{\"directory\": " + text_or_null(listing.directory) + ", \"pattern\": " + text_or_null(listing.pattern) +
           ", \"error\": " + error_or_null(listing.error) + "}";
}

// A member whose array has one item per line, without the line break after
// it: "ports": [] when empty.
template <typename item, typename writer>
void write_lines(std::ostream& out, std::string_view name, const std::vector<item>& items, const writer& element) {
    out << "  \"" << name << "\": ";
    if (items.empty()) {
        out << "[]";
        return;
    }
    out << "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out << "    " << element(items[i]) << (i + 1 < items.size() ? ",\n" : "\n");
    }
    out << "  ]";
}

}  // namespace

// The return after the switch only answers a value outside the enum, which is keyed as
// "driver_failed".
std::string_view problem_key(discovery::device_without_port::kind problem) {
    using kind = discovery::device_without_port::kind;
    switch (problem) {
    case kind::driver_not_loaded: return "driver_not_loaded";
    case kind::driver_missing: return "driver_missing";
    case kind::bound_elsewhere: return "bound_elsewhere";
    case kind::claimed_by_program: return "claimed_by_program";
    case kind::driver_failed: return "driver_failed";
    case kind::disabled: return "disabled";
    }
    return "driver_failed";
}

std::string_view blind_spot_key(discovery::blind_spot::kind kind) {
    using kinds = discovery::blind_spot::kind;
    switch (kind) {
    case kinds::processes_unreadable: return "processes_unreadable";
    case kinds::processes_hidden: return "processes_hidden";
    case kinds::lock_table_unreadable: return "lock_table_unreadable";
    case kinds::lock_table_cut: return "lock_table_cut";
    case kinds::tty_drivers_unreadable: return "tty_drivers_unreadable";
    case kinds::opened_by_name: return "opened_by_name";
    }
    return "processes_unreadable";
}

// A length of 0 from utf8_sequence_length marks an invalid sequence at `at`. An empty text never
// enters the loop and counts as valid.
bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = trajet::utf8_sequence_length(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Most texts are printable ASCII with nothing to escape, written as
    // they are in one piece; the rest goes character by character.
    std::size_t at = 0;
    // Scans the longest prefix that needs no escape and stops at the first control, non-ASCII
    // byte, quote or backslash. "COM3" is copied whole here, while "ttyS" followed by 0x1B stops
    // at index 4.
    while (at < text.size() && !needs_escape(static_cast<unsigned char>(text[at])) && text[at] != '"' &&
           text[at] != '\\') {
        ++at;
    }
    out.append(text.substr(0, at));
    while (at < text.size()) {
        const std::size_t length = trajet::utf8_sequence_length(text, at);
        if (length == 0) {
            append_u_escape(out, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        const std::string_view sequence = text.substr(at, length);
        const std::uint32_t value = trajet::decode_utf8(sequence);
        switch (value) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (needs_escape(value)) {
                append_u_escape(out, value);
            } else {
                // Only printable ASCII reaches this branch, so `sequence` is a single byte.
                out += sequence;
            }
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string survey_line(const discovery::survey_result& survey, std::string_view time,
                        const discovery::watch_method& method) {
    // `time` is written as a JSON string as given. The whole survey goes on this one line, so each
    // watch record stays one line.
    std::string out = "{\"event\": \"survey\", \"time\": " + json_string(time);
    out += ", \"watch\": " + method_object(method);
    out += ", \"listing\": " + listing_object(survey.listing);
    out += ", \"blind_spots\": " + blind_spots_array(survey.blind_spots);
    // port_object and device_object are passed as plain functions. These arrays stay on the one
    // line, unlike write_json's.
    out += ", \"ports\": " + array_of(survey.ports, port_object);
    out += ", \"devices_without_port\": " + array_of(survey.devices_without_port, device_object);
    out += ", \"serial_lines_outside\": " + serial_lines_array(survey.serial_lines_outside);
    out += ", \"machine_notes\": " + machine_notes_array(survey.machine_notes);
    return out + "}";
}

// The change kind is written as the event name, so a script reads added, removed or changed from
// the same member as the first line's "survey".
std::string event_line(const discovery::port_event& event, std::string_view time) {
    std::string out = "{\"event\": \"" + std::string(change_key(event.change)) + "\"";
    out += ", \"time\": " + json_string(time);
    out += ", \"port\": " + port_object(event.report);
    return out + "}";
}

std::string device_event_line(const discovery::device_event& event, std::string_view time) {
    std::string out = "{\"event\": \"" + std::string(change_key(event.change)) + "\"";
    out += ", \"time\": " + json_string(time);
    out += ", \"device_without_port\": " + device_object(event.device);
    return out + "}";
}

// The small members come first on a line each. The ports and the devices without a port follow
// with one item per line, and devices_without_port is last, so it takes no comma.
void write_json(std::ostream& out, const discovery::survey_result& survey) {
    out << "{\n  \"listing\": " << listing_object(survey.listing) << ",\n";
    out << "  \"blind_spots\": " << blind_spots_array(survey.blind_spots) << ",\n";
    out << "  \"serial_lines_outside\": " << serial_lines_array(survey.serial_lines_outside) << ",\n";
    out << "  \"machine_notes\": " << machine_notes_array(survey.machine_notes) << ",\n";
    // write_lines leaves the line break to the caller, which writes ",\n" here and "\n}\n" after
    // the last member.
    write_lines(out, "ports", survey.ports, port_object);
    out << ",\n";
    write_lines(out, "devices_without_port", survey.devices_without_port, device_object);
    out << "\n}\n";
}

}  // namespace survey
