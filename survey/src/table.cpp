// The survey's table and a watch's lines are laid out here in columns counted
// in characters, with every text from outside escaped.

#include "table.hpp"

#include "text.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string_view>

namespace survey {
namespace {

using discovery::port_report;
using discovery::port_state;

std::string hex4(std::uint16_t value) {
    std::string out;
    trajet::append_hex(out, value, 4);
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : std::string(separator)) + part;
    }
    return out;
}

// Characters on screen, not bytes: escaped text is ASCII or valid UTF-8,
// and continuation bytes take no column.
std::size_t columns(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !trajet::is_utf8_continuation(c); }));
}

// Built by appending: GCC 12 warns wrongly of overlapping copies in
// "literal" + std::string once inlined.
std::string labelled(std::string_view label, std::string_view value) {
    std::string out(label);
    out += ' ';
    out += value;
    return out;
}

// "1 candidat absent", "5 emplacements sans matériel": a count and its
// noun group, singular or plural.
std::string counted(std::size_t count, std::string_view singular, std::string_view plural) {
    std::string out = std::to_string(count);
    out += ' ';
    out += count == 1 ? singular : plural;
    return out;
}

// The line that says which rows were left out, or nothing when none was:
// "1 candidat absent non affiché (--all pour le voir)", and with both kinds
// "2 candidats absents et 5 emplacements sans matériel non affichés (--all
// pour les voir)".
std::string hidden_line(std::size_t absent, std::size_t no_hardware) {
    std::vector<std::string> kinds;
    if (absent > 0) {
        kinds.push_back(counted(absent, "candidat absent", "candidats absents"));
    }
    if (no_hardware > 0) {
        kinds.push_back(counted(no_hardware, "emplacement sans matériel", "emplacements sans matériel"));
    }
    if (kinds.empty()) {
        return {};
    }
    const bool one = absent + no_hardware == 1;
    std::string line = joined(kinds, " et ");
    line += one ? " non affiché (--all pour le voir)" : " non affichés (--all pour les voir)";
    return line;
}

// Why the survey has no candidate, or could not see them all: nothing when
// the directory was listed and something matched (or there is no directory).
std::string listing_line(const discovery::survey_result& survey) {
    const discovery::candidate_listing& listing = survey.listing;
    if (listing.error) {
        std::string line = "impossible de lister ";
        line += trajet::printable(listing.directory);
        line += " : ";
        line += trajet::printable(discovery::error_message(listing.error));
        return line;
    }
    if (survey.ports.empty() && !listing.directory.empty()) {
        std::string line = "aucun candidat dans ";
        line += trajet::printable(listing.directory);
        line += " (noms cherchés : ";
        line += trajet::printable(listing.pattern);
        line += ')';
        return line;
    }
    return {};
}

// What a blind spot hides, for a person: the table that could not be read
// (and the system's word), then what the survey could not see for it.
std::string blind_spot_line(const discovery::blind_spot& spot) {
    using kinds = discovery::blind_spot::kind;
    std::string line = trajet::printable(spot.path);
    line += spot.what == kinds::lock_table_cut ? " lu en partie (trop long)" : " illisible";
    if (spot.error) {
        line += " (";
        line += trajet::printable(discovery::error_message(spot.error));
        line += ')';
    }
    line += " : ";
    switch (spot.what) {
    case kinds::processes_unreadable:
        line += "les programmes qui tiennent un port ne sont pas vus, et un port qu'ils tiennent paraît disponible";
        break;
    case kinds::processes_hidden:
        line = trajet::printable(spot.path);
        line += " cache les processus des autres utilisateurs (hidepid) : combien n'ont pas été examinés est inconnu, "
                "et un port qu'ils tiennent paraît disponible";
        break;
    case kinds::lock_table_unreadable:
    case kinds::lock_table_cut:
        line += "un verrou qui n'y est pas vu n'est trouvé qu'en ouvrant le port";
        break;
    case kinds::tty_drivers_unreadable:
        line += "sans ouvrir, seuls les numéros de périphérique que Linux fixe disent ce qui n'est pas un port série";
        break;
    }
    return line;
}

}  // namespace

std::string watch_method_line(const discovery::watch_method& method) {
    if (!method.refusal) {
        return {};
    }
    std::string line = method.looks_at_stable_names ? "la surveillance relit /dev/serial à intervalles"
                                                     : "la surveillance relit /dev à intervalles";
    line += ", inotify ayant refusé (";
    line += trajet::printable(method.refused_call);
    line += " : ";
    line += trajet::printable(discovery::error_message(method.refusal));
    line += ')';
    return line;
}

std::string identity_summary(const discovery::port_identity& identity) {
    std::vector<std::string> words;
    if (!identity.friendly_name.empty()) {
        words.push_back(trajet::printable(identity.friendly_name));
    }
    if (identity.vendor_id && identity.product_id) {
        words.push_back(hex4(*identity.vendor_id) + ":" + hex4(*identity.product_id));
    } else if (identity.bus == "virtual") {
        words.emplace_back("virtuel");
    } else if (!identity.bus.empty()) {
        words.push_back(trajet::printable(identity.bus));
    }
    for (const std::string* text : {&identity.manufacturer, &identity.product}) {
        if (!text->empty()) {
            words.push_back(trajet::printable(*text));
        }
    }
    std::vector<std::string> notes;
    if (!identity.serial_number.empty()) {
        notes.push_back(labelled("série", trajet::printable(identity.serial_number)));
    }
    if (identity.interface_number) {
        notes.push_back(labelled("interface", std::to_string(*identity.interface_number)));
    }
    if (!identity.driver.empty()) {
        notes.push_back(labelled("pilote", trajet::printable(identity.driver)));
    }
    if (!notes.empty()) {
        std::string in_brackets = "(";
        in_brackets += joined(notes, ", ");
        in_brackets += ')';
        words.push_back(std::move(in_brackets));
    }
    return joined(words, " ");
}

bool hidden_without_all(discovery::port_state state) {
    return state == port_state::absent || state == port_state::no_hardware;
}

namespace {

// A watch's line: the time, the change's label, what changed, then the rest
// that is not empty (but for a removal: its label first and its detail
// last, around what is known of the device).
std::string change_line(std::string_view time, discovery::port_change change, const std::string& what,
                        std::string_view label, const std::string& identity, const std::string& detail) {
    const std::string_view change_label = discovery::label(change);
    std::string line(time);
    line += "  ";
    line += change_label;
    // The labels are "ajouté", "retiré" and "modifié": the names line up.
    line.append(columns("modifié") - std::min(columns("modifié"), columns(change_label)) + 2, ' ');
    line += trajet::printable(what);
    const bool removed = change == discovery::port_change::removed;
    for (const std::string& part : {removed ? std::string() : std::string(label), identity,
                                    removed ? std::string() : detail}) {
        if (!part.empty()) {
            line += "  ";
            line += part;
        }
    }
    return line;
}

}  // namespace

std::string event_text(const discovery::port_event& event, std::string_view time) {
    return change_line(time, event.change, event.report.name, discovery::label(event.report.state),
                       identity_summary(event.report.identity), trajet::printable(event.report.detail));
}

std::string hidden_events_line(std::size_t count) {
    if (count == 0) {
        return {};
    }
    std::string line = counted(count, "événement", "événements");
    line += count == 1 ? " non affiché (candidat absent ou sans matériel ; --all pour le voir)"
                       : " non affichés (candidats absents ou sans matériel ; --all pour les voir)";
    return line;
}

namespace {

using table_row = std::vector<std::string>;

// Rows in columns at least two spaces apart; the third column (what is
// known of the device) only where some row has something in it.
void write_rows(std::ostream& out, const std::vector<table_row>& rows) {
    std::vector<std::size_t> widths(rows.front().size());
    bool any_identity = false;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            widths.at(i) = std::max(widths.at(i), columns(rows[r].at(i)));
        }
        any_identity = any_identity || (r > 0 && !rows[r].at(2).empty());
    }
    for (const table_row& cells : rows) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i == 2 && !any_identity) {
                continue;
            }
            line += cells.at(i);
            line.append(widths.at(i) - columns(cells.at(i)) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

// A device without a port's detail, then what to do.
std::string device_detail(const discovery::device_without_port& device) {
    std::string text = trajet::printable(device.detail);
    if (!device.advice.empty()) {
        text += " ; ";
        text += trajet::printable(device.advice);
    }
    return text;
}

}  // namespace

std::string device_event_text(const discovery::device_event& event, std::string_view time) {
    return change_line(time, event.change, event.device.device, discovery::label(event.device.problem),
                       identity_summary(event.device.identity), device_detail(event.device));
}

void write_table(std::ostream& out, const discovery::survey_result& survey, bool show_all) {
    std::vector<table_row> rows{{"PORT", "ÉTAT", "APPAREIL", "DÉTAIL"}};
    std::size_t absent = 0;
    std::size_t no_hardware = 0;
    for (const port_report& report : survey.ports) {
        if (!show_all && hidden_without_all(report.state)) {
            ++(report.state == port_state::absent ? absent : no_hardware);
            continue;
        }
        rows.push_back({trajet::printable(report.name), std::string(discovery::label(report.state)),
                        identity_summary(report.identity), trajet::printable(report.detail)});
    }
    write_rows(out, rows);
    for (const std::string& line : {hidden_line(absent, no_hardware), listing_line(survey)}) {
        if (!line.empty()) {
            out << line << '\n';
        }
    }
    if (!survey.devices_without_port.empty()) {
        std::vector<table_row> devices{{"SANS PORT", "PROBLÈME", "APPAREIL", "DÉTAIL"}};
        std::transform(survey.devices_without_port.begin(), survey.devices_without_port.end(),
                       std::back_inserter(devices), [](const discovery::device_without_port& device) {
                           return table_row{trajet::printable(device.device),
                                            std::string(discovery::label(device.problem)),
                                            identity_summary(device.identity), device_detail(device)};
                       });
        out << '\n';
        write_rows(out, devices);
    }
    for (const discovery::blind_spot& spot : survey.blind_spots) {
        out << blind_spot_line(spot) << '\n';
    }
}

}  // namespace survey
