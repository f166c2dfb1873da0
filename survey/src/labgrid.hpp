#pragma once

// The survey as a labgrid exporter configuration: one group per port, with
// the udev match that tells it apart, so that a lab keeps one file per host
// under version control.

#include <discovery/discovery.hpp>

#include <iosfwd>
#include <map>
#include <string>

namespace survey {

// Board names by USB serial number.
using board_names = std::map<std::string, std::string>;

// The names of a --names file: a line per board, its serial number, spaces,
// and its name (letters, digits, '.', '_' and '-'); blank lines and lines
// that start with '#' are left out. Throws std::invalid_argument, with the
// line's number, for a line of another form or a serial number named twice.
[[nodiscard]] board_names read_board_names(std::istream& in);

// The exporter configuration of `survey` (man/trajet-survey(1), LABGRID):
// the groups in name order, a comment before each port that is held and in
// place of each port that no match tells apart, and the devices without a
// port at the end. The same survey gives the same text.
void write_labgrid(std::ostream& out, const discovery::survey_result& survey, const board_names& names);

}  // namespace survey
