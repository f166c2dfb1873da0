#pragma once

#include <discovery/discovery.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace survey {

// What a person needs to recognise a device, on one line, escaped:
// "0403:6001 FTDI FT232R USB UART (série A50285BI, interface 0, pilote
// ftdi_sio)", "pci (pilote serial)", "virtuel"; empty when nothing is known.
[[nodiscard]] std::string identity_summary(const discovery::port_identity& identity);

// The survey as a table with the columns PORT, ÉTAT, APPAREIL (only when
// some row has an identity) and DÉTAIL (the report's detail as it is), every
// text from outside escaped but not quoted. Absent candidates and slots with
// no hardware are left out unless `show_all`, and a line after the table
// then counts them by kind. A last line says why there is no candidate: no
// entry of the directory matches (with the names looked for), or the
// directory could not be listed (with the system's refusal).
void write_table(std::ostream& out, const discovery::survey_result& survey, bool show_all);

}  // namespace survey
