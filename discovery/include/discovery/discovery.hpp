#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace discovery {

// The name by which the operating system opens a serial device: "COM3" on
// Windows, a full path such as "/dev/ttyUSB0" elsewhere.
using port_name = std::string;

// Port names in the order in which they were probed.
using port_list = std::vector<port_name>;

// The serial facility's own failure: the device opened, but it cannot serve
// as a serial port now. The reason tells why; the message names the device.
class serial_error : public std::runtime_error {
public:
    enum class reason {
        not_a_terminal,  // a file, a pipe or a device that is no terminal
        no_hardware,     // a serial slot with no chip behind it
        in_use,          // held by another program (exclusive mode or a lock)
    };

    serial_error(reason why, const std::string& message);

    [[nodiscard]] reason why() const noexcept { return why_; }

private:
    reason why_;
};

// Raised when the operating system is none of Windows, Linux, Cygwin and
// macOS. It is an operating-system error whose what() is exactly
// "Unsupported platform".
class unsupported_platform : public std::system_error {
public:
    unsupported_platform();

    [[nodiscard]] const char* what() const noexcept override;
};

// Returns the serial ports that can be opened at this moment, in the order in
// which their names were tried: COM1 to COM256 on Windows, the entries of /dev
// named "tty" and a letter (Linux, Cygwin) or "tty." (macOS) in directory
// order. Each candidate is opened once and closed at once; nothing is read or
// written and no line setting is changed, and an open never waits for carrier
// detect. A candidate that the operating system or the serial facility
// refuses is left out silently; an unreadable /dev gives an empty list.
// Throws unsupported_platform before touching any device on another system;
// any other failure is passed on and no list is returned. Keeps no state.
[[nodiscard]] port_list serial_ports();

}  // namespace discovery
