// The survey's table and a watch's lines are laid out here in the columns that
// a terminal gives their characters, with every text from outside escaped.

#include "table.hpp"

#include "columns.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <unistd.h>
#endif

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

using trajet::columns;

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

// What would let the survey look into the processes that it could not: for
// anyone but root, being root; for root without CAP_SYS_PTRACE, that
// capability; for root with it, nothing that the survey can name (PID 1 of
// another user namespace, a security module's refusal).
std::string_view inspection_advice(inspector who) {
    switch (who) {
    case inspector::user: return " (trajet-survey lancé en root les examine)";
    case inspector::root_without_ptrace: return " (il y faut la capacité CAP_SYS_PTRACE, que ce root n'a pas)";
    case inspector::root: return {};
    }
    return {};
}

// How many processes the survey could not look into, and what that hides,
// or nothing when it saw them all. The count is the same for every port
// whose holders were looked for; a /proc that hides them, or could not be
// read, is a blind spot of its own, whose line says so.
std::string not_inspected_line(const discovery::survey_result& survey, inspector who) {
    std::size_t count = 0;
    for (const port_report& report : survey.ports) {
        count = std::max(count, report.holders_not_inspected.value_or(0));
    }
    if (count == 0) {
        return {};
    }
    std::string line = std::to_string(count);
    if (who != inspector::user) {
        line += count == 1 ? " processus non examiné : un port qu'il tient paraît disponible"
                           : " processus non examinés : un port qu'ils tiennent paraît disponible";
    } else {
        line += count == 1
                    ? " processus d'un autre utilisateur non examiné : un port qu'il tient paraît disponible"
                    : " processus d'autres utilisateurs non examinés : un port qu'ils tiennent paraît disponible";
    }
    line += inspection_advice(who);
    return line;
}

// What the line under a row that gives a stable name begins with.
constexpr std::string_view stable_name_label = "nom stable :";

// Narrower than this, a wrapped column would hold a word or two a line.
constexpr std::size_t narrowest_wrapped_column = 20;
// How far the cells of a row stand in when they go under its name, and the
// lines that go on a text too long for one line.
constexpr std::size_t stacked_indent = 4;
constexpr std::size_t continued_indent = 2;

// A word of a text and the run of spaces before it.
struct spaced_word {
    std::string_view spaces;
    std::string word;
};

// `text` as words, each with the spaces before it. French puts a space
// before ";" and ":", which stay with the word before them.
std::vector<spaced_word> words_of(std::string_view text) {
    std::vector<spaced_word> words;
    std::size_t at = text.find_first_not_of(' ');
    std::size_t spaces_from = 0;
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view spaces = text.substr(spaces_from, at - spaces_from);
        std::string word(text.substr(at, end - at));
        if (!words.empty() && (word == ";" || word == ":")) {
            words.back().word += spaces;
            words.back().word += word;
        } else {
            words.push_back({words.empty() ? std::string_view() : spaces, std::move(word)});
        }
        spaces_from = end;
        at = text.find_first_not_of(' ', end);
    }
    return words;
}

// `text` cut at spaces into lines, the first of at most `first_width`
// columns and the others of `width`; a word longer than that stays whole,
// on a line of its own: nothing is ever cut. The spaces inside a line stay
// as they are; those at a break, and at either end, go.
std::vector<std::string> wrapped(std::string_view text, std::size_t first_width, std::size_t width) {
    std::vector<std::string> lines(1);
    for (const spaced_word& next : words_of(text)) {
        std::string& line = lines.back();
        const std::size_t limit = lines.size() == 1 ? first_width : width;
        if (line.empty()) {
            line = next.word;
        } else if (columns(line) + columns(next.spaces) + columns(next.word) <= limit) {
            line += next.spaces;
            line += next.word;
        } else {
            lines.push_back(next.word);
        }
    }
    return lines;
}

std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    return wrapped(text, width, width);
}

// The widest word of `text`, in columns.
std::size_t widest_word(std::string_view text) {
    std::size_t widest = 0;
    for (const spaced_word& next : words_of(text)) {
        widest = std::max(widest, columns(next.word));
    }
    return widest;
}

}  // namespace

std::size_t table_width(const char* columns_variable, std::optional<std::size_t> terminal) {
    if (columns_variable != nullptr) {
        const std::string_view digits(columns_variable);
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && value > 0) {
            return value;
        }
    }
    return terminal.value_or(default_table_width);
}

std::string fitted_line(std::string_view line, std::size_t width) {
    const std::vector<std::string> lines =
        wrapped(line, width, width > continued_indent ? width - continued_indent : 0);
    std::string out;
    for (const std::string& piece : lines) {
        if (!out.empty()) {
            out += '\n';
            out.append(continued_indent, ' ');
        }
        out += piece;
    }
    return out;
}

namespace {}  // namespace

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

bool hidden_without_all(const discovery::port_report& report) {
    // A USB adapter that answers EIO is plugged in, its identity known: a
    // device that does not answer, not an empty slot.
    return report.state == port_state::absent ||
           (report.state == port_state::no_hardware && !report.identity.vendor_id);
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
    for (const std::string& part :
         {removed ? std::string() : std::string(label), identity, removed ? std::string() : detail}) {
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

using table_row = std::array<std::string, 4>;

// How the rows of a table are laid out for a width: in columns, the last two
// (what is known of the device, the detail) narrowed and wrapped where the
// row would be too wide; or, where even that leaves them too narrow for
// their words, stacked: the name and the state on a line, then each of the
// others wrapped on lines of its own under them.
struct layout {
    bool stacked = false;
    bool any_identity = false;
    std::array<std::size_t, 4> widths{};
};

// The third column is left out when no row but the heading has something in
// it. Each wrapped column takes what it needs up to half the room there is,
// and the other the rest.
layout layout_for(const std::vector<table_row>& rows, std::size_t width) {
    layout chosen;
    std::array<std::size_t, 2> widest_words{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            chosen.widths.at(i) = std::max(chosen.widths.at(i), columns(rows[r].at(i)));
        }
        for (std::size_t i = 2; i < rows[r].size(); ++i) {
            widest_words.at(i - 2) = std::max(widest_words.at(i - 2), widest_word(rows[r].at(i)));
        }
        chosen.any_identity = chosen.any_identity || (r > 0 && !rows[r].at(2).empty());
    }
    std::array<std::size_t, 4>& widths = chosen.widths;
    if (!chosen.any_identity) {
        widths[2] = 0;
        widest_words[0] = 0;
    }
    const std::size_t gaps = chosen.any_identity ? 3 : 2;
    if (widths[0] + widths[1] + widths[2] + widths[3] + 2 * gaps <= width) {
        return chosen;
    }
    const std::size_t fixed = widths[0] + widths[1] + 2 * gaps;
    const std::size_t room = width > fixed ? width - fixed : 0;
    if (!chosen.any_identity) {
        widths[3] = room;
    } else {
        const std::size_t half = room / 2;
        if (widths[2] <= half) {
            widths[3] = room - widths[2];
        } else if (widths[3] <= half) {
            widths[2] = room - widths[3];
        } else {
            widths[2] = half;
            widths[3] = room - half;
        }
    }
    // A word wider than its column is left whole, past the column's end;
    // stacked, it would fit, unless it is wider than a stacked line too.
    const std::size_t stacked_room = width > stacked_indent ? width - stacked_indent : 0;
    const auto overflows = [stacked_room](std::size_t word, std::size_t column) {
        return word > column && word <= stacked_room;
    };
    chosen.stacked = (chosen.any_identity && widths[2] < narrowest_wrapped_column) ||
                     widths[3] < narrowest_wrapped_column || overflows(widest_words[0], widths[2]) ||
                     overflows(widest_words[1], widths[3]);
    return chosen;
}

// A row laid out in columns at least two spaces apart.
void write_in_columns(std::ostream& out, const table_row& cells, const layout& chosen) {
    std::array<std::vector<std::string>, 4> cell_lines;
    std::size_t height = 1;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cell_lines.at(i) = i < 2 ? std::vector<std::string>{cells.at(i)} : wrapped(cells.at(i), chosen.widths.at(i));
        height = std::max(height, cell_lines.at(i).size());
    }
    for (std::size_t at = 0; at < height; ++at) {
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i == 2 && !chosen.any_identity) {
                continue;
            }
            const std::vector<std::string>& lines = cell_lines.at(i);
            const std::string& text = at < lines.size() ? lines[at] : std::string();
            line += text;
            line.append(chosen.widths.at(i) - std::min(chosen.widths.at(i), columns(text)) + 2, ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

// A row stacked: the name and the state in their columns where both fit on
// a line, the state under the name otherwise, then the other cells that are
// not empty, each wrapped on lines of their own, stood in.
void write_stacked(std::ostream& out, const table_row& cells, const layout& chosen, std::size_t width) {
    const std::string indent(stacked_indent, ' ');
    std::vector<std::string> under;
    std::string first = cells[0];
    if (chosen.widths[0] + 2 + columns(cells[1]) <= width) {
        first.append(chosen.widths[0] - columns(cells[0]) + 2, ' ');
        first += cells[1];
    } else {
        under.push_back(cells[1]);
    }
    first.erase(first.find_last_not_of(' ') + 1);
    out << first << '\n';
    for (std::size_t i = 2; i < cells.size(); ++i) {
        if (!cells.at(i).empty() && (i == 3 || chosen.any_identity)) {
            under.push_back(cells.at(i));
        }
    }
    for (const std::string& text : under) {
        for (const std::string& line : wrapped(text, width > stacked_indent ? width - stacked_indent : 0)) {
            out << indent << line << '\n';
        }
    }
}

// Rows laid out for `width` columns (layout_for). Each row's lines of
// `below` (its stable names) follow it, stood in by two spaces.
void write_rows(std::ostream& out, const std::vector<table_row>& rows, std::size_t width,
                const std::vector<std::vector<std::string>>& below = {}) {
    const layout chosen = layout_for(rows, width);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (chosen.stacked) {
            write_stacked(out, rows[r], chosen, width);
        } else {
            write_in_columns(out, rows[r], chosen);
        }
        if (r < below.size()) {
            for (const std::string& name : below[r]) {
                std::string lines = "  " + fitted_line(name, width > 2 ? width - 2 : 0);
                for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 3)) {
                    lines.insert(at + 1, "  ");
                }
                out << lines << '\n';
            }
        }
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

inspector this_inspector() {
#if defined(__linux__)
    if (::geteuid() != 0) {
        return inspector::user;
    }
    // CapEff in /proc/self/status (task_cap in fs/proc/array.c): without
    // CAP_SYS_PTRACE even root may not look into another user's
    // descriptors (ptrace_has_cap in kernel/ptrace.c), as in a container by
    // default.
    constexpr unsigned sys_ptrace = 19;  // CAP_SYS_PTRACE in linux/capability.h
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0) {
            const bool may_trace = ((std::stoull(line.substr(7), nullptr, 16) >> sys_ptrace) & 1U) != 0;
            return may_trace ? inspector::root : inspector::root_without_ptrace;
        }
    }
    return inspector::root;
#else
    return inspector::user;
#endif
}

void write_table(std::ostream& out, const discovery::survey_result& survey, bool show_all, std::size_t width,
                 const std::map<discovery::port_name, std::string>& typed_links, inspector who) {
    std::vector<table_row> rows{{"PORT", "ÉTAT", "APPAREIL", "DÉTAIL"}};
    // The stable names of each row, shown on lines of their own below it.
    std::vector<std::vector<std::string>> stable_names{{}};
    std::size_t absent = 0;
    std::size_t no_hardware = 0;
    bool any_not_probed = false;
    for (const port_report& report : survey.ports) {
        if (!show_all && hidden_without_all(report)) {
            ++(report.state == port_state::absent ? absent : no_hardware);
            continue;
        }
        any_not_probed = any_not_probed || report.state == port_state::not_probed;
        std::string detail;
        if (const auto link = typed_links.find(report.name); link != typed_links.end()) {
            detail = "par le lien ";
            detail += trajet::printable(link->second);
            detail += report.detail.empty() ? "" : " ; ";
        }
        detail += trajet::printable(report.detail);
        rows.push_back({trajet::printable(report.name), std::string(discovery::label(report.state)),
                        identity_summary(report.identity), std::move(detail)});
        stable_names.emplace_back();
        for (const std::string& name : report.identity.by_id) {
            stable_names.back().push_back(labelled(stable_name_label, trajet::printable(name)));
        }
    }
    write_rows(out, rows, width, stable_names);
    // What a row not probed leaves unknown is said once, under them all.
    std::vector<std::string> notes = {
        any_not_probed
            ? labelled(std::string(discovery::label(port_state::not_probed)) + " :", discovery::not_probed_note())
            : std::string(),
        hidden_line(absent, no_hardware), listing_line(survey), not_inspected_line(survey, who)};
    for (const discovery::serial_line_outside& line : survey.serial_lines_outside) {
        std::string note = trajet::printable(line.name);
        note += " : pas un nom que trajet essaie (pilote ";
        note += trajet::printable(line.driver);
        note += ')';
        notes.push_back(std::move(note));
    }
    std::transform(survey.machine_notes.begin(), survey.machine_notes.end(), std::back_inserter(notes),
                   [](const discovery::machine_note& note) { return trajet::printable(note.detail); });
    for (const std::string& line : notes) {
        if (!line.empty()) {
            out << fitted_line(line, width) << '\n';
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
        write_rows(out, devices, width);
    }
    for (const discovery::blind_spot& spot : survey.blind_spots) {
        out << fitted_line(trajet::printable(spot.detail), width) << '\n';
    }
}

}  // namespace survey
