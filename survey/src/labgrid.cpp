// The survey is written here as a labgrid exporter configuration. labgrid's
// exporter reads it through its ResourceConfig (labgrid/remote/config.py),
// which renders the file as a Jinja2 template before it parses the YAML:
// there a line that starts with '#' is a template statement and one that
// starts with "##" a comment, so every comment here starts with "##", and
// braces in values are escaped. A USBSerialPort matches udev's properties
// of the tty exactly (USBResource.try_match in labgrid/resource/udev.py), so
// each value is written as udev itself writes it.

#include "labgrid.hpp"

#include "json.hpp"
#include "text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace survey {
namespace {

using discovery::port_report;
using discovery::port_state;

// A YAML scalar between double quotes: the quote, the backslash and every
// control written as YAML escapes, and the braces too, which Jinja2 would
// take for its own.
std::string yaml_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F || c == '{' || c == '}' || c == '#') {
            out += "\\x";
            trajet::append_hex(out, byte, 2);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A comment line: text from outside is escaped as everywhere, so that it can
// end no line.
std::string comment(std::string_view text) {
    return "## " + std::string(text) + "\n";
}

std::string hex(std::uint32_t value, unsigned digits) {
    std::string out;
    trajet::append_hex(out, value, digits);
    return out;
}

std::string base_name(std::string_view path) {
    return std::string(path.substr(path.rfind('/') + 1));
}

// Whether udev's ID_SERIAL_SHORT is the serial number as the device reports
// it: udev's usb_id builtin (src/udev/udev-builtin-usb_id.c) drops a serial
// number with a control, a byte beyond ASCII or a comma, turns whitespace
// into '_' and any other character outside letters, digits and "#+-.:=@_"
// into '_'. A serial number of those characters alone comes through as it
// is; for another, the match is made on the path.
bool same_in_udev(std::string_view serial) {
    return !serial.empty() && std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               std::string_view("#+-.:=@_").find(c) != std::string_view::npos;
    });
}

// udev's ID_PATH for a tty on USB, from its by-path name: 60-serial.rules
// names the link "$env{ID_PATH}" and, for a port of the usb-serial core
// (ttyUSB*, whose port_number it reads), "$env{ID_PATH}-port$attr{port_number}".
std::optional<std::string> id_path(const port_report& report) {
    if (report.identity.by_path.empty()) {
        return std::nullopt;
    }
    std::string path = base_name(report.identity.by_path.front());
    if (report.name.rfind("/dev/ttyUSB", 0) == 0) {
        const std::size_t port = path.rfind("-port");
        if (port == std::string::npos || port + 5 == path.size() ||
            path.find_first_not_of("0123456789", port + 5) != std::string::npos) {
            return std::nullopt;
        }
        path.erase(port);
    }
    return path;
}

// The ports that a board may be on: serial lines that exist, whatever their
// state now, but no empty UART slot and no terminal without a device.
bool is_line(const port_report& report) {
    return report.state != port_state::absent && report.state != port_state::no_hardware &&
           report.state != port_state::not_a_serial_device && report.identity.bus != "virtual";
}

struct group {
    std::string name;
    std::vector<std::string> comments;
    std::string resource;  // the resource's lines; empty when no match tells the port apart
};

bool same_usb_device_key(const port_report& a, const port_report& b) {
    return a.identity.vendor_id == b.identity.vendor_id && a.identity.product_id == b.identity.product_id &&
           a.identity.serial_number == b.identity.serial_number &&
           a.identity.interface_number == b.identity.interface_number;
}

group usb_group(const port_report& report, const std::vector<const port_report*>& usb) {
    group made;
    const discovery::port_identity& id = report.identity;
    std::vector<const port_report*> same_serial;
    std::vector<const port_report*> same_path;
    const std::optional<std::string> path = id_path(report);
    for (const port_report* other : usb) {
        if (other != &report && same_usb_device_key(*other, report)) {
            same_serial.push_back(other);
        }
        if (other != &report && path && id_path(*other) == path) {
            same_path.push_back(other);
        }
    }
    std::string match;
    if (id.vendor_id) {
        match += "      ID_VENDOR_ID: " + yaml_string(hex(*id.vendor_id, 4)) + "\n";
    }
    if (id.product_id) {
        match += "      ID_MODEL_ID: " + yaml_string(hex(*id.product_id, 4)) + "\n";
    }
    if (same_in_udev(id.serial_number) && id.interface_number && same_serial.empty()) {
        match += "      ID_SERIAL_SHORT: " + yaml_string(id.serial_number) + "\n";
        match += "      ID_USB_INTERFACE_NUM: " + yaml_string(hex(*id.interface_number, 2)) + "\n";
    } else {
        if (id.serial_number.empty()) {
            made.comments.push_back("sans numéro de série : reconnu par sa place sur le bus (ID_PATH)");
        } else if (!same_serial.empty()) {
            made.comments.push_back("numéro de série " + trajet::quote(id.serial_number) + " partagé avec " +
                                    trajet::quote(same_serial.front()->name) +
                                    " : reconnu par sa place sur le bus (ID_PATH)");
        } else {
            made.comments.push_back("numéro de série " + trajet::quote(id.serial_number) +
                                    " que udev réécrit : reconnu par sa place sur le bus (ID_PATH)");
        }
        if (!path) {
            made.comments.push_back("aucune correspondance ne distingue ce port : udev ne lui donne pas d'ID_PATH");
            return made;
        }
        if (!same_path.empty()) {
            made.comments.push_back("aucune correspondance ne distingue ce port de " +
                                    trajet::quote(same_path.front()->name) + " : même ID_PATH " + trajet::quote(*path));
            return made;
        }
        match += "      ID_PATH: " + yaml_string(*path) + "\n";
    }
    made.resource = "  USBSerialPort:\n    match:\n" + match;
    return made;
}

std::string holders_comment(const port_report& report) {
    std::vector<std::string> commands;
    for (const discovery::port_holder& holder : report.holders) {
        const std::string command = trajet::quote(holder.command);
        if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
            commands.push_back(command);
        }
    }
    std::string text = "occupé";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        text += (i == 0 ? " par " : ", ") + commands[i];
    }
    return text;
}

std::string device_comment(const discovery::device_without_port& device) {
    const discovery::port_identity& id = device.identity;
    std::string text = "périphérique sans port : " + trajet::quote(device.device);
    if (id.vendor_id && id.product_id) {
        text += ", " + hex(*id.vendor_id, 4) + ":" + hex(*id.product_id, 4);
    }
    if (!id.product.empty()) {
        text += " " + trajet::quote(id.product);
    }
    if (!id.serial_number.empty()) {
        text += ", numéro de série " + trajet::quote(id.serial_number);
    }
    text += " : " + std::string(discovery::label(device.problem));
    if (!device.wanted_driver.empty()) {
        text += " (pilote " + trajet::quote(device.wanted_driver) + ")";
    }
    for (const discovery::port_holder& holder : device.holders) {
        text += ", " + trajet::quote(holder.command);
    }
    for (const std::string& port : device.ports_without_driver) {
        text += ", port sans pilote " + trajet::quote(port);
    }
    return text;
}

bool valid_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
               c == '-';
    });
}

}  // namespace

board_names read_board_names(std::istream& in) {
    board_names names;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string serial;
        std::string name;
        std::string more;
        if (!(words >> serial) || serial.front() == '#') {
            continue;
        }
        if (!(words >> name) || (words >> more) || !valid_name(name)) {
            throw std::invalid_argument("ligne " + std::to_string(number) +
                                        " : « NUMÉRO-DE-SÉRIE NOM » attendu, le nom fait de lettres, de chiffres, "
                                        "de « . », « _ » et « - »");
        }
        if (!names.emplace(serial, name).second) {
            throw std::invalid_argument("ligne " + std::to_string(number) + " : numéro de série " +
                                        trajet::quote(serial) + " déjà nommé");
        }
    }
    return names;
}

void write_labgrid(std::ostream& out, const discovery::survey_result& survey, const board_names& names) {
    std::vector<const port_report*> lines;
    std::vector<const port_report*> usb;
    for (const port_report& report : survey.ports) {
        if (is_line(report)) {
            lines.push_back(&report);
            if (report.identity.bus == "usb") {
                usb.push_back(&report);
            }
        }
    }
    std::vector<group> groups;
    for (const port_report* report : lines) {
        const discovery::port_identity& id = report->identity;
        group made;
        if (id.bus == "usb") {
            made = usb_group(*report, usb);
        } else {
            made.resource = "  RawSerialPort:\n    port: " + yaml_string(report->name) + "\n";
        }
        const auto named = names.find(id.serial_number);
        if (!id.serial_number.empty() && named != names.end()) {
            made.name = named->second;
            // The interfaces of one adapter share its serial number.
            const bool shared = std::count_if(usb.begin(), usb.end(), [&id](const port_report* other) {
                                    return other->identity.serial_number == id.serial_number;
                                }) > 1;
            if (shared && id.interface_number) {
                made.name += "-if" + hex(*id.interface_number, 2);
            }
        } else {
            made.name = base_name(id.by_id.empty() ? report->name : id.by_id.front());
        }
        made.comments.insert(made.comments.begin(), trajet::quote(report->name) +
                                                        (id.product.empty() ? "" : ", " + trajet::quote(id.product)));
        if (report->state == port_state::in_use) {
            made.comments.push_back(holders_comment(*report));
        }
        if (!is_utf8(made.name) || !is_utf8(report->name)) {
            made.comments.push_back("nom illisible en UTF-8 : laissé de côté");
            made.resource.clear();
        }
        groups.push_back(std::move(made));
    }
    std::sort(groups.begin(), groups.end(), [](const group& a, const group& b) {
        return a.name != b.name ? a.name < b.name : a.comments.front() < b.comments.front();
    });
    // Two groups of one name would be one for YAML, which keeps the last of
    // two equal keys: the later ones are numbered, past every name that a
    // group has already (boards named "board" twice and "board-2" once).
    std::set<std::string> taken;
    for (const group& made : groups) {
        taken.insert(made.name);
    }
    std::set<std::string> used;
    for (group& made : groups) {
        if (used.insert(made.name).second) {
            continue;
        }
        const std::string base = made.name;
        for (int count = 2; taken.count(made.name) != 0; ++count) {
            made.name = base + "-" + std::to_string(count);
        }
        taken.insert(made.name);
        used.insert(made.name);
    }

    out << comment("Configuration d'exportateur labgrid de cette machine, écrite par « trajet-survey --labgrid »")
        << comment("sans ouvrir aucun port : un groupe par port, reconnu comme udev le nomme.");
    bool any = false;
    for (const group& made : groups) {
        out << '\n';
        for (const std::string& line : made.comments) {
            out << comment(line);
        }
        if (!made.resource.empty()) {
            out << yaml_string(made.name) << ":\n" << made.resource;
            any = true;
        }
    }
    if (!survey.devices_without_port.empty()) {
        out << '\n';
    }
    for (const discovery::device_without_port& device : survey.devices_without_port) {
        out << comment(device_comment(device));
    }
    // A file of comments alone is no mapping for the exporter, which walks
    // the groups of one.
    if (!any) {
        out << "{}\n";
    }
}

}  // namespace survey
