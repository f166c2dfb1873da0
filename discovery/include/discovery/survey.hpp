#pragma once

// The survey: every candidate with the outcome of its probe, what the system
// knows of the device behind it and who holds it, and what of the machine
// explains the answer.

#include <discovery/export.hpp>
#include <discovery/ports.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace discovery {

// What one probe found out about a candidate.
enum class port_state {
    available,            // opened and closed: usable now
    absent,               // no such device (nothing plugged in, a dead link)
    permission_denied,    // this user may not open it
    in_use,               // another program holds it
    not_a_serial_device,  // a file, a pipe, a directory, another device
    no_hardware,          // nothing answers behind the node (EIO): no chip, a line hung up
    // Windows: a device is there (its COM name exists), but it does not
    // answer: a USB adapter that stopped answering, a Bluetooth port whose
    // remote device is off or out of reach.
    not_responding,
    other_error,  // any other refusal; see the error code
    not_probed,   // a survey that opens nothing could not tell: only an open would
};

// A short French label for a state, such as "disponible" or "occupé".
[[nodiscard]] DISCOVERY_EXPORT std::string_view label(port_state state) noexcept;

// What port_state::not_probed leaves unknown, in French, for a person: "pas
// ouvert ; seule une ouverture dirait s'il répond". A report's detail does
// not repeat it, so that a survey that opened nothing says it once.
[[nodiscard]] DISCOVERY_EXPORT std::string_view not_probed_note() noexcept;

// What the system knows of the device behind a port name, read without
// opening anything more than the system's own device records. Every member
// is empty where it is unknown. Texts come from the device or the system and
// may hold any bytes: show them escaped.
// - Linux: sysfs (the device behind /sys/class/tty/<name>, climbing past the
//   serial core's own "port" and controller devices) and the links in
//   /dev/serial/by-id and /dev/serial/by-path.
// - Windows: SetupAPI (the COM port's device, its instance id and, for one
//   interface of a composite USB device, its parent's).
// - macOS and Cygwin: nothing yet.
struct port_identity {
    std::optional<std::uint16_t> vendor_id;   // USB idVendor
    std::optional<std::uint16_t> product_id;  // USB idProduct
    std::string serial_number;                // as the device reports it
    std::string manufacturer;                 // USB manufacturer string
    std::string product;                      // USB product string
    // The USB interface that serves the port (bInterfaceNumber).
    std::optional<std::uint8_t> interface_number;
    // The driver that serves the port: "ftdi_sio", "cdc_acm", "serial",
    // "uart-pl011"; on Windows the device's service, such as "usbser".
    std::string driver;
    // The bus the device hangs on: "usb", "pci", "pnp", "amba", "platform",
    // or another bus's own name; "virtual" for a terminal with no device.
    std::string bus;
    // The stable names that lead to the node, in name order (Linux).
    std::vector<std::string> by_id;    // /dev/serial/by-id/...
    std::vector<std::string> by_path;  // /dev/serial/by-path/...
    // The name Windows shows for the device, such as "USB Serial Port (COM3)".
    std::string friendly_name;

    // Member by member; written out, since the header needs only C++17.
    [[nodiscard]] bool operator==(const port_identity& other) const {
        return vendor_id == other.vendor_id && product_id == other.product_id && serial_number == other.serial_number &&
               manufacturer == other.manufacturer && product == other.product &&
               interface_number == other.interface_number && driver == other.driver && bus == other.bus &&
               by_id == other.by_id && by_path == other.by_path && friendly_name == other.friendly_name;
    }
    [[nodiscard]] bool operator!=(const port_identity& other) const { return !(*this == other); }
};

// A process that has the device open (Linux).
struct port_holder {
    long pid = 0;
    std::string command;  // its command name, such as "ModemManager"

    [[nodiscard]] bool operator==(const port_holder& other) const {
        return pid == other.pid && command == other.command;
    }
    [[nodiscard]] bool operator!=(const port_holder& other) const { return !(*this == other); }
};

// A lock that a program holds on a port, which makes the port in use.
struct port_lock {
    enum class kind {
        flock,      // flock(2)
        posix,      // fcntl(2) F_SETLK, held by a process
        ofd,        // fcntl(2) F_OFD_SETLK, held by an open file, not a process
        lock_file,  // a UUCP lock file such as /run/lock/LCK..ttyUSB0
    };
    kind type = kind::flock;
    // The holder's process id; -1 for an OFD lock, which an open file holds,
    // not a process. (A lock whose holder is outside this PID namespace is
    // not in /proc/locks at all: locks_show in fs/locks.c leaves it out.)
    long pid = 0;
    std::string lock_file;  // the lock file's path, for kind::lock_file

    [[nodiscard]] bool operator==(const port_lock& other) const {
        return type == other.type && pid == other.pid && lock_file == other.lock_file;
    }
    [[nodiscard]] bool operator!=(const port_lock& other) const { return !(*this == other); }
};

// One candidate and the outcome of its probe.
struct port_report {
    port_name name;
    port_state state = port_state::available;
    // The operating system's code when it refused (errno, in
    // std::generic_category(); on Windows GetLastError(), in
    // std::system_category()); empty otherwise. Its words in UTF-8 are
    // error_message(error).
    std::error_code error;
    // What went wrong, in French, for a person: the failing call or check,
    // and for a permission refused on POSIX the group that owns the node
    // (such as "dialout"), whose members may open it, with advice for the
    // user on Linux, or, where the node's mode lets its owner alone open it,
    // who may ("mode 0600 : seul root peut l'ouvrir"); what holds a port in
    // use. For an available port, empty
    // but for notes, separated by " ; ", of what did not keep it from
    // opening: a stale lock file that was ignored ("fichier de verrou périmé
    // ignoré : /run/lock/LCK..ttyUSB0"), and an entry of the lock directory
    // that is no regular file, which was left unread.
    std::string detail;
    // The device behind the name, where the system can tell (see
    // port_identity); nothing is opened for it.
    port_identity identity;
    // Linux: the processes that have the device open, in PID order, the
    // calling one included (any of them makes the port in use); and how many
    // processes there are whose open files this user may not see, which
    // might hold it too.
    std::vector<port_holder> holders;
    // Nothing (unknown) where /proc hides other users' processes (mounted
    // with hidepid) or could not be read: see survey_result::blind_spots.
    std::optional<std::size_t> holders_not_inspected = 0;
    // Linux: the locks that make the port in use: kernel file locks (from
    // /proc/locks) and UUCP lock files whose process is alive.
    std::vector<port_lock> locks;
    // Linux: UUCP lock files for the port whose process is gone; they are
    // ignored.
    std::vector<std::string> stale_lock_files;
    // Linux: entries named as the port's lock file that are not regular
    // files (a symbolic link, a FIFO, a directory, a device node), which no
    // program writes as a lock; they are ignored without being opened.
    std::vector<std::string> non_regular_lock_files;
};

// Probes the same candidates as serial_ports(), in the same order and with
// the same single probe each, and reports every one of them with its
// outcome, so that a missing port can be explained. serial_ports() is this
// list's available names. Fails exactly as serial_ports() does.
[[nodiscard]] DISCOVERY_EXPORT std::vector<port_report> survey();

// Where a survey's candidates came from, so that an empty survey can be
// explained.
struct candidate_listing {
    // The directory whose entries are the candidates: "/dev" on Linux, Cygwin
    // and macOS; empty on Windows, whose candidates are the fixed names COM1
    // to COM256.
    std::string directory;
    // The entry names taken, as a shell wildcard: "tty[A-Za-z]*" on Linux
    // and Cygwin, "tty.*" on macOS; empty on Windows.
    std::string pattern;
    // The system's refusal (errno) when the directory could not be listed,
    // or not to its end; empty otherwise. The candidates are then only the
    // entries read before it: none when the directory could not be opened.
    std::error_code error;
};

// Something that a survey could not see (Linux): a table that it could not
// read, or not whole. What the table would have told is then unknown, not
// absent: a port that a hidden process holds may look available.
struct blind_spot {
    enum class kind {
        // /proc could not be read (not mounted, or not procfs): no process's
        // open files were seen, and no holder of any port.
        processes_unreadable,
        // /proc hides the processes of other users (mounted with
        // hidepid=invisible or ptraceable): how many were not inspected is
        // unknown.
        processes_hidden,
        // The kernel's table of file locks could not be read (a /proc
        // mounted with subset=pid); the checks after an open still find a
        // lock that contends.
        lock_table_unreadable,
        // The kernel's table of file locks was read only in part: it was
        // longer than a run may take to read: its first MiB (see trajet(1),
        // PORTS PROBED).
        lock_table_cut,
        // The kernel's list of tty drivers could not be read: only the device
        // numbers that Linux fixes tell a terminal of the kernel's own, and
        // they and a device's class in sysfs a device that is no terminal,
        // without opening it.
        tty_drivers_unreadable,
        // /proc/self/fd is no proc file system's: a port is opened by its
        // name again, not at the node decided on, so a node put in its
        // place meanwhile opens (and is then closed untouched).
        opened_by_name,
    };
    kind what = kind::processes_unreadable;
    std::string path;       // what could not be read: "/proc", "/proc/locks"
    std::error_code error;  // the system's refusal, where it gave one
    // What could not be read and what the survey could not see for it, in
    // French, for a person.
    std::string detail;

    [[nodiscard]] bool operator==(const blind_spot& other) const {
        return what == other.what && path == other.path && error == other.error && detail == other.detail;
    }
    [[nodiscard]] bool operator!=(const blind_spot& other) const { return !(*this == other); }
};

// A device that the system knows and that a serial driver would serve, but
// that gives no port at all: no name to probe, so the candidates cannot tell
// of it. Read without opening anything (Linux: sysfs, the running kernel's
// modules.alias, the open files in /proc; Windows: the device's problem
// code in SetupAPI).
struct device_without_port {
    enum class kind {
        // The driver that would serve it exists for this kernel but is not
        // loaded (Linux: a module of modules.alias that is not in sysfs).
        driver_not_loaded,
        // No driver of this system would serve it: the kernel has no module
        // for it, or Windows found no driver to install (Code 28).
        driver_missing,
        // Another driver of the system has taken it (identity.driver names
        // it).
        bound_elsewhere,
        // A program has claimed it for itself, past the system's driver
        // (Linux: through usbfs, as libusb does; holders names it).
        claimed_by_program,
        // Its driver is there but failed or was stopped (Windows: a problem
        // code such as Code 10, which problem_code carries). On Linux also a
        // driver that has the interface but not a port that it made under
        // it (ports_without_driver names them).
        driver_failed,
        // Someone disabled it: it is to be enabled, and its driver is not
        // to blame (Windows: Code 22).
        disabled,
    };
    kind problem = kind::driver_not_loaded;
    // Where the system keeps the device: the interface's directory in sysfs
    // ("/sys/bus/usb/devices/1-1:1.0"), or the device's instance id on
    // Windows ("USB\\VID_0403&PID_6001\\A1").
    std::string device;
    // What the device is: ids, manufacturer, product, serial number,
    // interface number and bus; `driver` is the driver that has it now
    // ("usbfs" for one claimed through usbfs, another driver's name), empty
    // when none has it.
    port_identity identity;
    // The driver that would serve it as a port: "ftdi_sio", "cdc_acm"; on
    // Windows the service, such as "usbser". Empty where none is known.
    std::string wanted_driver;
    // For claimed_by_program: the processes that have the device open
    // (Linux: /dev/bus/usb/BBB/DDD), in PID order.
    std::vector<port_holder> holders;
    // For driver_failed where the driver has the interface (Linux): the port
    // devices that it made under the interface and that no driver serves,
    // hence without a tty ("ttyUSB0" of the usb-serial bus), in name order.
    std::vector<std::string> ports_without_driver;
    // The system's own number for the problem, where it has one (Windows:
    // the CM_PROB_* code that Device Manager shows as "Code 28").
    std::optional<std::uint32_t> problem_code;
    // What is wrong, in French, for a person.
    std::string detail;
    // What to do about it, in French: load the module, install the package
    // that has it, stop the program that claims it.
    std::string advice;

    [[nodiscard]] bool operator==(const device_without_port& other) const {
        return problem == other.problem && device == other.device && identity == other.identity &&
               wanted_driver == other.wanted_driver && holders == other.holders &&
               ports_without_driver == other.ports_without_driver && problem_code == other.problem_code &&
               detail == other.detail && advice == other.advice;
    }
    [[nodiscard]] bool operator!=(const device_without_port& other) const { return !(*this == other); }
};

// A serial line whose name the candidate rules leave out, so that it is
// never probed (Linux: a terminal of a driver of the serial type in
// /proc/tty/drivers, such as /dev/rfcomm0 of Bluetooth's RFCOMM).
struct serial_line_outside {
    port_name name;      // "/dev/rfcomm0"
    std::string driver;  // the tty driver's name: "rfcomm"

    [[nodiscard]] bool operator==(const serial_line_outside& other) const {
        return name == other.name && driver == other.driver;
    }
    [[nodiscard]] bool operator!=(const serial_line_outside& other) const { return !(*this == other); }
};

// Something of the machine around the survey that explains an empty or a
// short answer, from what the system itself says (Linux).
struct machine_note {
    enum class kind {
        // sysfs shows serial lines whose names are candidates, but /dev has
        // a node for none of them: a container given no device.
        serial_lines_without_nodes,
        // Windows Subsystem for Linux 1 (its kernel release names
        // Microsoft): Windows' COMn is /dev/ttySn.
        wsl1,
        // WSL 2: no serial port, but a USB device attached from Windows.
        wsl2,
    };
    kind what = kind::serial_lines_without_nodes;
    // For serial_lines_without_nodes: the lines that sysfs shows, such as
    // "/dev/ttyS0", in name order.
    std::vector<port_name> names;
    // The note in French, for a person.
    std::string detail;

    [[nodiscard]] bool operator==(const machine_note& other) const {
        return what == other.what && names == other.names && detail == other.detail;
    }
    [[nodiscard]] bool operator!=(const machine_note& other) const { return !(*this == other); }
};

// A short French label for a device's problem, such as "pilote non chargé".
[[nodiscard]] DISCOVERY_EXPORT std::string_view label(device_without_port::kind problem) noexcept;

// A survey with the listing of its candidates.
struct survey_result {
    candidate_listing listing;
    std::vector<port_report> ports;  // as survey() gives them
    // What the survey could not see, in the order in which it was found.
    std::vector<blind_spot> blind_spots;
    // The devices that a serial driver would serve but that give no port,
    // in the order of their `device`.
    std::vector<device_without_port> devices_without_port;
    // The serial lines whose names are no candidates, in name order.
    std::vector<serial_line_outside> serial_lines_outside;  // What of the machine around explains the answer.
    std::vector<machine_note> machine_notes;
};

// The same survey as survey(), with the same probes, together with how its
// candidates were found: so that no candidate at all ("/dev" has no entry
// that matches) can be told from a directory that could not be listed, and
// the system's refusal named. An unlistable directory is no failure here
// either: it comes back in `listing.error`. Fails exactly as survey() does.
[[nodiscard]] DISCOVERY_EXPORT survey_result survey_with_listing();

// How a survey finds out a candidate's state.
enum class probe_mode {
    // Decide what can be decided without opening (see trajet(1), PORTS PROBED),
    // and open and at once close every other candidate.
    open,
    // Open nothing, for boards that an open resets: every candidate is
    // reported with what is known without opening it, and as not_probed
    // where only an open could tell. Linux: a missing node (or a dangling
    // link) is absent, anything but a character device or a device that no
    // tty driver of the kernel serves is not_a_serial_device, a node whose
    // mode, owner, group and ACL refuse this user reading and writing is
    // permission_denied (faccessat with AT_EACCESS, which opens nothing), and
    // what the kernel's tables tell (a kernel terminal, an empty UART slot,
    // locks, holders) is told as in the open mode. macOS and Cygwin: the
    // same, but for what only Linux's tables tell. Windows: a COM name that
    // names no DOS device (QueryDosDeviceW) is absent.
    no_open,
};

// The same survey as survey_with_listing(), made the way `mode` says. With
// probe_mode::no_open, no candidate is opened: only directories are listed,
// nodes examined with stat and faccessat, and the tables that survey reads
// anyway (sysfs, /proc) are read. Fails exactly as survey() does.
[[nodiscard]] DISCOVERY_EXPORT survey_result survey_with_listing(probe_mode mode);

// The candidate that `name` names on this system, spelt as the survey spells
// it: on Windows a COM name from COM1 to COM256, in any case ("com3" gives
// "COM3"); on Linux, Cygwin and macOS "/dev/" then an entry name that the
// candidate rule takes ("/dev/ttyUSB0"), whether or not the entry exists.
// Nothing when the rule takes no such name. Reads and opens nothing; throws
// unsupported_platform on another system.
[[nodiscard]] DISCOVERY_EXPORT std::optional<port_name> candidate_name(std::string_view name);

// The survey of these candidates alone, in this order, each probed as
// survey_with_listing(mode) probes it (the same decisions before opening,
// the same rules without opening); a name whose entry does not exist is
// absent. The listing gives the directory and the rule, and no error:
// nothing is listed. Each name must be one that candidate_name() gives;
// throws std::invalid_argument for another, before anything is probed, and
// fails otherwise as survey() does.
[[nodiscard]] DISCOVERY_EXPORT survey_result survey_of(const port_list& names, probe_mode mode);

}  // namespace discovery
