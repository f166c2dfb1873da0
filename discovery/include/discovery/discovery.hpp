#pragma once

// Finds the serial ports of this machine that can be opened now, by trying
// each plausible name: open, then close at once.
//
// What a probe does to a port, on every platform: it opens the port by its
// bare name, asks read-only queries, and closes it at once. It never reads or
// writes data, never applies a line setting (speed, character format, flow
// control), and never waits for carrier detect. Each call probes every
// candidate once, one after another on the calling thread, and keeps nothing
// between calls; a port_watcher (below) keeps what it last reported, and
// probes again only what changed.
//
// What a probe cannot help changing, for an instant, is the modem lines: the
// operating system moves them on any open and close.
// - Linux raises DTR and RTS when a serial port is opened, even without
//   waiting for carrier, and drops them again at the last close (HUPCL is on
//   by default). macOS most likely does the same.
// - Windows applies the port's saved settings when it opens it; with the
//   default DTR_CONTROL_ENABLE, DTR rises.
// So when no other program holds the port, a probe can reset a board that
// resets on DTR (many Arduino-style boards), and a CDC-ACM board whose line
// rate an upload tool left at 1200 baud may take the open and close for the
// "1200-baud touch" and restart into its boot loader, under another name.
//
// Probes have no time-out of their own: a device whose open blocks (an
// outgoing Bluetooth port on Windows connects inside CreateFileW; a wedged
// USB adapter waits out its control-transfer time-outs of 5 s) holds the call
// up for as long as its open takes. A port that is slow to open but opens is
// still a usable port, and is listed.
//
// Platform notes:
// - Linux: what can be known without opening a port is decided before any
//   open, from what the call reads once for all its candidates, in this
//   order: what the node is, then the kernel's own terminals and empty
//   slots, then who holds it. Only what only an open can tell is opened.
//   - What the node is: a name that is no character device (a file, a
//     directory, a FIFO, a socket, a block device) and a character device
//     that no tty driver of the kernel serves (its number in none of the
//     ranges of /proc/tty/drivers, such as /dev/zero under a tty name) are
//     no serial device; a number in a tty driver's range that the driver
//     registered no device for is absent; a device on a file system mounted
//     nodev is refused (no device opens there, for root either). None of
//     them is opened, in either mode: an open acts on some of them (it wakes
//     a writer waiting on a FIFO, breaks a lease, arms a watchdog, makes
//     udev re-read a disk's partitions). This departs from a probe that
//     opens every candidate: such a name is reported from what stat and
//     the kernel's table tell, not from the answer of an open.
//   - A terminal of the kernel's own that no serial line is behind (a
//     console, ttyprintk: their drivers' type in /proc/tty/drivers) is no
//     serial device, and a UART slot with no chip behind it (its serial-core
//     "type" in sysfs is 0, PORT_UNKNOWN) has no hardware. Every user may
//     read that attribute since Linux 5.7 (mode 0444); on older kernels only
//     root may (0440), and anyone else finds the empty slot by opening it.
//     Where /proc/tty/drivers cannot be read, the numbers that Linux fixes
//     (/dev/tty, /dev/console, /dev/ptmx, ttyprintk and the virtual
//     consoles; the memory and miscellaneous devices) still decide, and the
//     call says what it could not read.
//   - A port that a process holds is in use and is not opened: one that a
//     process has open (any process whose open files this one may see in
//     /proc: as a rule every process for root, the user's own otherwise; a
//     process that has /dev/console open holds the console's tty), one that
//     a kernel file lock is on (flock, fcntl or OFD), and one that a UUCP
//     lock file in /run/lock of a live process reserves (a regular file:
//     nothing else there is opened). Opening it would raise its DTR and RTS
//     for as long as the holder keeps it (Linux raises them at every open
//     and lowers them only at the last close). These locks are advisory,
//     but a program that takes one is using the port.
//   - The calling process counts as a holder too: a port that it has open
//     itself is reported in use, with the caller among its holders, and is
//     not opened, since the probe's close would drop every POSIX lock that
//     the caller holds on it.
//   /proc is walked only when a candidate is left that only the walk can
//   decide, and only for those candidates; each descriptor is looked at with
//   one statx that asks no file system server (a FUSE server that stops
//   answering holds nothing up; a 9p mount without attribute caching still
//   asks its server). The locks of a holder that the walk found come from
//   its own fdinfo; /proc/locks is read only when some process was out of
//   sight (not root, /proc hiding processes or unreadable), and no more than
//   its first MiB: the kernel lists it a page a read, walking the list again
//   from its head each time, so a table of hundreds of thousands of locks,
//   which any user can take, would hold every run up by seconds (200,000
//   locks: 44 to 50 s for the whole table, 80 to 90 ms for its first MiB,
//   some 20,000 locks). A lock beyond that MiB, held by a process out of
//   sight, is found only by the probe's own checks, and the call says that
//   the table was cut.
//   The name is opened at the node that was decided on: first with O_PATH,
//   which reaches no driver, then through /proc/self/fd; a node that
//   replaced it since the call read its tables is decided again, never
//   opened blind.
//   A port opened then is not available when it is no terminal, has no chip
//   behind it (the kernel answers EIO), has been hung up, or turns out to be
//   held after all: in exclusive mode, or locked (a non-blocking flock, which
//   the close releases, and F_OFD_GETLK, which takes no lock).
//   What a probe can still disturb is a holder that this process cannot
//   see: another user's process, for anyone but root (whose open files stay
//   hidden; holders_not_inspected counts them), a process hidden by a /proc
//   mounted with hidepid, any process when /proc is not mounted, and a
//   process outside this PID namespace (invisible in /proc, and whose locks
//   /proc/locks leaves out). Each of these is a blind spot that a survey
//   names (survey_result::blind_spots). The port is opened: the kernel's
//   exclusive mode, where the holder set it, refuses a non-root open before
//   the driver is reached; otherwise the open raises DTR and RTS, and they
//   stay raised until the holder closes the port, though the port is then
//   reported in use when the holder took exclusive mode or a lock.
// - macOS has two nodes per port: "tty.*" (the candidates here) and "cu.*"
//   (not probed). The probe does not wait for carrier detect on "tty.*".
// - Windows names COM10 and above work as well as COM1 to COM9; a port that
//   another program holds is refused by Windows and reported as in use.

#include <discovery/export.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
class DISCOVERY_EXPORT serial_error : public std::runtime_error {
public:
    enum class reason {
        not_a_terminal,  // a file, a pipe or a device that is no terminal
        no_hardware,     // nothing answers: a UART slot with no chip, a line hung up
        in_use,          // held by another program (exclusive mode or a lock)
    };

    serial_error(reason why, const std::string& message);

    [[nodiscard]] reason why() const noexcept { return why_; }

private:
    reason why_;
};

// Raised when the operating system is none of Windows, Linux, Cygwin and
// macOS. It is an operating-system error (a std::system_error) whose what()
// is exactly "Unsupported platform".
class DISCOVERY_EXPORT unsupported_platform : public std::system_error {
public:
    unsupported_platform();

    [[nodiscard]] const char* what() const noexcept override;
};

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
    other_error,          // any other refusal; see the error code
    not_probed,           // a survey that opens nothing could not tell: only an open would
};

// A short French label for a state, such as "disponible" or "occupé".
[[nodiscard]] DISCOVERY_EXPORT std::string_view label(port_state state) noexcept;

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
        return vendor_id == other.vendor_id && product_id == other.product_id &&
               serial_number == other.serial_number && manufacturer == other.manufacturer &&
               product == other.product && interface_number == other.interface_number && driver == other.driver &&
               bus == other.bus && by_id == other.by_id && by_path == other.by_path &&
               friendly_name == other.friendly_name;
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

// The operating system's words for an error code, in UTF-8 and on one line,
// without the full stop that ends the system's own text: "Access denied", or
// "Accès refusé" on a French Windows. On Windows a code of
// std::system_category() is a GetLastError() value, whose text the system
// gives in the user's language; std::error_code::message() gives it in the
// ANSI code page (with mingw-w64's libstdc++), which is not UTF-8, and this
// function gives it in UTF-8. Any other code gives its category's message().
// Throws only std::bad_alloc, or what another category's message() throws.
[[nodiscard]] DISCOVERY_EXPORT std::string error_message(const std::error_code& code);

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
        // longer than a run may take to read (see the platform notes).
        lock_table_cut,
        // The kernel's list of tty drivers could not be read: only the device
        // numbers that Linux fixes tell a terminal of the kernel's own, or a
        // device that is no terminal, without opening it.
        tty_drivers_unreadable,
    };
    kind what = kind::processes_unreadable;
    std::string path;       // what could not be read: "/proc", "/proc/locks"
    std::error_code error;  // the system's refusal, where it gave one

    [[nodiscard]] bool operator==(const blind_spot& other) const {
        return what == other.what && path == other.path && error == other.error;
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
        // code such as Code 10, which problem_code carries).
        driver_failed,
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
               problem_code == other.problem_code && detail == other.detail && advice == other.advice;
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
    std::vector<serial_line_outside> serial_lines_outside;    // What of the machine around explains the answer.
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
    // Decide what can be decided without opening (see the platform notes),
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

// What happened to a candidate while a port_watcher watched.
enum class port_change {
    added,    // a name appeared, or another node took its place; probed once
    removed,  // a name went away, or its node gave way to another (whose
              // added event follows); reported without any probe
    changed,  // its node changed in a way that can change its state, and a new
              // probe told otherwise than the last; or its identity changed
};

// A short French label for a change: "ajouté", "retiré" or "modifié".
[[nodiscard]] DISCOVERY_EXPORT std::string_view label(port_change change) noexcept;

// One change and the candidate's report after it. For a removed candidate
// the report is its last one with the state absent, the system's word that
// the name is gone (error and detail; for a node that another replaced, no
// error and a detail that says so), no locks and no holders, and the
// identity that it had, so that a caller can tell which device went away.
struct port_event {
    port_change change = port_change::added;
    port_report report;
};

// A device without a port that appeared, went away or changed (another
// problem, driver or holder) while a port_watcher watched; for one that
// went, the device as it was last.
struct device_event {
    port_change change = port_change::added;
    device_without_port device;
};

// How a port_watcher watches.
struct watch_options {
    // How each candidate that appears or changes is probed.
    probe_mode probing = probe_mode::open;
    // Changes are reported once the candidates' nodes have stayed as they
    // are for this long (udev gives a new node its group, mode and stable
    // names a few milliseconds after the kernel makes it), and at the latest
    // ten quiet times after the first change that is still to report. On
    // Linux a new node that udev sets up is reported once udev is done with
    // it (its database entry in /run/udev/data is written, after the node's
    // mode and links), looked for after each quiet time, and at the latest
    // fifty quiet times after it came.
    std::chrono::milliseconds quiet_time{200};
    // Where the system gives no notice of changes to /dev (macOS, Cygwin) or
    // of COM port interfaces (Windows before 8, Wine), how often the names
    // are read again; on Windows with notices, how long after the last one
    // the names are read once more. Reading them opens nothing.
    std::chrono::milliseconds poll_interval{1000};
    // Only these candidates are watched and probed, reported in this order
    // at first, each as candidate_name() spells it; a name that is absent at
    // first may appear later. Empty: every candidate. The watcher throws
    // std::invalid_argument for a name that is no candidate.
    port_list names;
};

// How a port_watcher learns of changes.
struct watch_method {
    // Told of changes as they come (Linux: inotify on /dev; Windows: the
    // arrivals and removals of COM port interfaces); otherwise every
    // candidate is looked at again every poll_interval.
    bool listens = false;
    // Linux: told of changes to /dev, but not to /dev/serial, which inotify
    // would not watch: the stable names are read again every poll_interval.
    bool looks_at_stable_names = false;
    // Why it looks where it could have listened: inotify's refusal (no
    // instance or watch left to this user, /proc/sys/fs/inotify), and the
    // call that was refused ("inotify_init1", "inotify_add_watch /dev").
    std::error_code refusal;
    std::string refused_call;
};

// Watches the candidates come and go. It starts from the survey of the
// moment, then reports changes, each as an event with the candidate's new
// report. A candidate is probed once when it appears and again only when its
// node changes in a way that can change the answer (another node under the
// name, another device behind a link, this user's right to open it, as its
// mode, owner, group and ACL give it); a candidate that goes away is reported
// without any probe; the identity and stable names of every candidate are
// read again, without opening anything, when /dev/serial changes (Linux). So
// a candidate that stays as it is is never opened again, and a port that
// becomes busy or free in place is not seen: only a probe could see that.
// - Linux: inotify on /dev, and on /dev/serial, /dev/serial/by-id and
//   /dev/serial/by-path once they exist. An idle watch blocks in the kernel
//   and costs nothing. Where inotify cannot watch /dev, the names in /dev
//   are read again every poll_interval, as on macOS.
// - macOS and Cygwin: the names in /dev and their nodes (lstat, stat,
//   faccessat) are read again every poll_interval.
// - Windows: the DOS device names (QueryDosDeviceW) are read again when the
//   system tells of a COM port interface that arrives or goes
//   (CM_Register_Notification), and once more poll_interval after; an idle
//   watch reads nothing. Where that call is missing (before Windows 8, Wine)
//   or refused, they are read every poll_interval. A COM name that appears
//   is probed, one that goes away is reported removed. Only names that
//   Windows defines as DOS devices are seen (every COM port that a driver
//   offers is one).
// A watcher is used from one thread; interrupt() alone may be called from
// another thread or from a signal handler. A watcher that was moved from may
// only be destroyed or assigned to.
class DISCOVERY_EXPORT port_watcher {
public:
    // Starts the watch, then takes the survey of the moment (so that no change
    // after it is missed), made as `options.probing` says. Throws
    // unsupported_platform on another system, std::system_error when the
    // system refuses what the watch needs, and passes on what survey()
    // passes on.
    explicit port_watcher(const watch_options& options = watch_options());
    ~port_watcher();
    port_watcher(port_watcher&& other) noexcept;
    port_watcher& operator=(port_watcher&& other) noexcept;
    port_watcher(const port_watcher&) = delete;
    port_watcher& operator=(const port_watcher&) = delete;

    // The survey that the watch started from, as survey_with_listing() gives
    // it.
    [[nodiscard]] const survey_result& initial_survey() const noexcept;

    // Waits at most `timeout` (std::chrono::milliseconds::max(): with no
    // limit) for changes, and returns the events that came, in the order in
    // which the changes were seen. Returns as soon as there is some event,
    // and with none when the time-out passes, when interrupt() is called, or
    // when a signal interrupts the wait. Probes what appeared or changed, as
    // the survey does; passes on what the survey passes on, and throws
    // std::system_error when the system fails the wait.
    [[nodiscard]] std::vector<port_event> wait(std::chrono::milliseconds timeout);

    // The devices without a port that appeared, went away or changed, as
    // the last wait() found them, in the order of their `device`; empty when
    // none did. They are read again, opening nothing, whenever the watch
    // reports the changes it saw (Linux: also when a USB device comes or
    // goes, in /dev/bus/usb, and when a driver is bound or unbound, as its
    // ports come and go). wait() returns when there is one, even with no
    // port event.
    [[nodiscard]] const std::vector<device_event>& device_events() const noexcept;

    // Linux: a descriptor that becomes readable when wait() has work to do (a
    // change was seen, or changes are due to be reported), for a program with
    // a poll loop of its own: it polls the descriptor with its own, and calls
    // wait with a time-out of zero when it is readable. Valid as long as the
    // watcher. -1 elsewhere, and on Linux where inotify could not watch /dev:
    // there, call wait at least every poll_interval.
    [[nodiscard]] int descriptor() const noexcept;

    // Makes the wait in progress, or else the next one, return at once with
    // no event. Safe in a signal handler (POSIX) and from another thread.
    void interrupt() noexcept;

    // How this watch learns of changes: whether it listens or looks, and why
    // it looks where it could have listened.
    [[nodiscard]] watch_method method() const;

private:
    class state;
    std::unique_ptr<state> state_;
};

}  // namespace discovery
