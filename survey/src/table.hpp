#pragma once

// People read the survey through these functions: a table of the candidates,
// and one line for each change that a watch sees.

#include <discovery/discovery.hpp>

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

// What a person needs to recognise a device, on one line, escaped:
// "0403:6001 FTDI FT232R USB UART (série A50285BI, interface 0, pilote
// ftdi_sio)", "pci (pilote serial)", "virtuel"; empty when nothing is known.
[[nodiscard]] std::string identity_summary(const discovery::port_identity& identity);

// The width of a terminal that tells none, and of a pipe or a file.
constexpr std::size_t default_table_width = 80;

// The width in columns that the table and a watch's lines are laid out
// for: `columns_variable` (the environment's COLUMNS, or null) when it is a
// whole number from 1 on, else the width of the `terminal` that standard
// output is, else default_table_width.
[[nodiscard]] std::size_t table_width(const char* columns_variable, std::optional<std::size_t> terminal);

// `line` laid out for `width` columns: where it is wider, it goes on over
// the next lines, each stood in by two spaces, cut only at spaces (a word
// wider than a line stands whole on a line of its own). French keeps " ;"
// and " :" with the word before them.
[[nodiscard]] std::string fitted_line(std::string_view line, std::size_t width);

// Who ran the survey, for what would let it look into the processes that it
// could not: another user than root, root without CAP_SYS_PTRACE, or root
// with it (Linux; elsewhere a user).
enum class inspector { user, root_without_ptrace, root };
[[nodiscard]] inspector this_inspector();

// The survey as a table with the columns PORT, ÉTAT, APPAREIL (only when
// some row has an identity) and DÉTAIL (the report's detail as it is), every
// text from outside escaped but not quoted, laid out for `width` columns.
// A row that would be wider has its device and detail wrapped at spaces,
// each in its column; where that would leave either column narrower than 20
// columns or than its widest word, every row is stacked instead: its name
// and state on a line (the state under the name where both do not fit),
// then its device and its detail, each wrapped on lines of their own, stood
// in by four spaces. Nothing is ever cut: a name or a word wider than its
// room stands whole on a line. A port's /dev/serial/by-id names follow its
// row, a line each ("  nom stable : /dev/serial/by-id/..."). Absent
// candidates and slots with no hardware are left out unless `show_all`.
// Where a row shown is not probed, a line after the table says once what
// that leaves unknown: "non essayé : pas ouvert ; seule une ouverture dirait
// s'il répond" (discovery::not_probed_note). A line then counts the rows
// left out by kind. A last line says why
// there is no candidate: no entry of the directory matches (with the names
// looked for), or the directory could not be listed (with the system's
// refusal). A line counts the processes whose open files this user may not
// see (the reports' holders_not_inspected), when there are any, with what
// would let `who` see them, where anything would. Then a line
// for each serial line whose name is no candidate: "/dev/rfcomm0 : pas un
// nom que trajet essaie (pilote rfcomm)", and a line for each note on the
// machine around (WSL, a container given no device). Then, after an empty
// line, the devices that have no port, laid out as the ports, with the
// columns SANS PORT (where the system keeps the device), PROBLÈME, APPAREIL
// and DÉTAIL (the detail, then " ; " and the advice). Then a line for each
// blind spot: its detail, what could not be read and what it hides. Every line under
// the table is fitted to `width` (fitted_line). A port named by a link
// (`typed_links`: the candidate, then the link that was typed) says so at the
// head of its detail: "par le lien /dev/modem".
void write_table(std::ostream& out, const discovery::survey_result& survey, bool show_all, std::size_t width,
                 const std::map<discovery::port_name, std::string>& typed_links = {}, inspector who = this_inspector());

// Whether the table leaves out a candidate unless asked for all: an absent
// candidate, a slot with no hardware (no USB device known behind it: a USB
// adapter that answers EIO is shown).
[[nodiscard]] bool hidden_without_all(const discovery::port_report& report);

// A change that a watch saw, on one line, every text from outside escaped:
// `time`, the change's label, the name, then (but for a removal) the state's
// label, the identity summary where something is known (for a removal, of
// the device that went), and (but for a removal) the detail:
// "14:03:07  ajouté   /dev/ttyUSB0  disponible  0403:6001 FTDI FT232R USB UART (série A50285BI, interface 0, pilote ftdi_sio)".
[[nodiscard]] std::string event_text(const discovery::port_event& event, std::string_view time);

// A device without a port that a watch saw come, go or change, on one line
// as a port's change: `time`, the change's label, where the system keeps the
// device, then (but for a removal) the problem's label, the identity
// summary, and (but for a removal) the detail and advice:
// "14:03:07  ajouté   /sys/bus/usb/devices/1-1:1.0  pilote non chargé  0403:6001 FTDI FT232R USB UART (interface 0)  le pilote ftdi_sio, ...".
[[nodiscard]] std::string device_event_text(const discovery::device_event& event, std::string_view time);

// The line that says that a watch looks where it could not listen (Linux,
// where inotify refused): "la surveillance relit /dev à intervalles, inotify
// ayant refusé (inotify_init1 : Too many open files)"; nothing when it
// listens, or looks as the system has it (macOS, Cygwin, Windows).
[[nodiscard]] std::string watch_method_line(const discovery::watch_method& method);

// The line that ends a watch whose table left out changes of candidates
// hidden before and after them, or nothing when none was: "2 événements non
// affichés (candidats absents ou sans matériel ; --all pour les voir)".
[[nodiscard]] std::string hidden_events_line(std::size_t count);

}  // namespace survey
