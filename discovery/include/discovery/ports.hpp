#pragma once

// The list of the serial ports that can be opened now, as trajet prints it.

#include <discovery/export.hpp>

#include <string>
#include <vector>

namespace discovery {

// The name by which the operating system opens a serial device: "COM3" on
// Windows, a full path such as "/dev/ttyUSB0" elsewhere.
using port_name = std::string;

// Port names in the order in which they were probed.
using port_list = std::vector<port_name>;

// Returns the serial ports that can be opened at this moment, in the order in
// which their names were tried: COM1 to COM256 on Windows; on Linux and
// Cygwin the entries of /dev named "tty" then an ASCII letter, on macOS those
// named "tty.", in the order in which the directory yields them (unsorted).
// A candidate that the operating system refuses (std::system_error) or that
// cannot serve as a serial port (serial_error) is left out silently; an
// unreadable /dev gives an empty list, which is no failure (survey_with_listing
// tells why it is empty).
// Throws unsupported_platform before touching any device on another system.
// Any other failure is passed on, and then no list is returned.
[[nodiscard]] DISCOVERY_EXPORT port_list serial_ports();

}  // namespace discovery
