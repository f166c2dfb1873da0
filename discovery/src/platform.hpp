#pragma once

// The seam between port discovery and the operating system: everything the
// candidate rules, the prober and the watch ask of it, so that tests run
// them on any machine with a fake.

#include <discovery/discovery.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace discovery::detail {

// An open serial port as the operating system knows it (a file descriptor,
// or a HANDLE on Windows).
using port_handle = std::intptr_t;

// What the facility or the call found that keeps a candidate from serving
// as a serial port now, when the operating system itself refused nothing.
enum class finding {
    // Found on the node, without opening it.
    not_a_character_device,
    no_terminal_driver,  // a character device that no tty driver of the kernel serves
    no_device,           // a number of a tty driver's major that it registered no device for
    // Known before opening, from what the call read.
    kernel_terminal,  // a terminal of the kernel's own, with no serial line behind it
    nodev_mount,      // on a file system mounted nodev, where no device opens
    held_by_caller,   // the calling process has it open
    lock_file,        // a live UUCP lock file reserves it
    locked,           // a kernel file lock is on it
    held,             // another process has it open
    // Found by the checks after an open.
    not_a_terminal,
    // Known before opening (a UART slot that the kernel registered without
    // a chip), or found after it (EIO: no chip, or a line hung up).
    no_hardware,
    exclusive,            // another program set exclusive mode
    locked_out_of_sight,  // locked by a holder that the call could not see
    // The open, by the name again, reached another node than the one
    // decided on, which was closed untouched.
    node_replaced,
};

// Why the serial facility refused a port. Most probes end in a refusal, so it
// travels as a value, not as an exception.
struct refusal {
    // The operating system's code, when the operating system refused, and
    // the call that it refused ("open", "CreateFileW").
    std::error_code error;
    std::string_view call;
    // What was found instead, when `error` is empty.
    finding found = finding::not_a_terminal;

    [[nodiscard]] static refusal by_system(std::error_code code, std::string_view refused_call) {
        return refusal{code, refused_call, finding::not_a_terminal};
    }
    [[nodiscard]] static refusal because(finding what) { return refusal{{}, {}, what}; }
};

// What the kernel's tables tell about who holds a port: the facts that a
// report carries, as one value that goes into a report whole.
struct holding {
    // The kernel's file locks on the node, and the UUCP lock files of live
    // processes that reserve it.
    std::vector<port_lock> locks;
    // The processes that have the device open, the calling one included, in
    // PID order.
    std::vector<port_holder> holders;
    // Processes whose open files this process may not see; unknown where
    // /proc hid them or could not be read.
    std::optional<std::size_t> holders_not_inspected = 0;
    // UUCP lock files for the port whose process is gone.
    std::vector<std::string> stale_lock_files;
    // Entries named as the port's lock file that are no regular file, left
    // unread, each with what it is.
    struct special_entry {
        std::string path;
        enum class kind { symbolic_link, fifo, directory, character_device, block_device, socket, other };
        kind type = kind::other;

        bool operator==(const special_entry&) const = default;
    };
    std::vector<special_entry> non_regular_lock_files;

    bool operator==(const holding&) const = default;
};

// The node under a candidate's name as the call's stat found it, so that
// what a survey tells of it (its owner, group and mode, the device behind
// it) reads no node again.
struct node_seen {
    bool character_device = false;
    std::uint64_t device = 0;  // the device it stands for (st_rdev)
    std::uint32_t owner = 0;   // st_uid
    std::uint32_t group = 0;   // st_gid
    std::uint32_t mode = 0;    // the permission bits of st_mode

    bool operator==(const node_seen&) const = default;
};

// What the platform knows of a candidate without opening it, from what it
// read once for the whole call (the kernel's tables, the lock files, the
// open files of the processes it may see). Empty where it can tell nothing.
struct before_opening {
    // What the node alone tells, where it decides: no character device, a
    // device that no tty driver serves, a terminal of the kernel's own, a
    // UART slot with no chip behind it, a device on a nodev mount.
    std::optional<finding> node;
    // Who holds it, and whether the calling process is among its holders.
    holding held;
    bool held_by_caller = false;
    // The node as the call's stat found it; nothing where the name reached
    // none, and where the system has no nodes (Windows).
    std::optional<node_seen> seen;
};

// What a watch compares, read without opening anything, to tell whether a
// candidate's node changed in a way that can change the answer of its probe.
struct node_state {
    // The name exists (a dangling link exists too); otherwise the system's
    // word that it does not, and the call that said it.
    bool exists = false;
    std::error_code error;
    std::string_view call;
    // The node that the name is: another one under the same name (made
    // anew) is another port.
    std::string node;
    // What else can change the answer: where a link leads, and whether this
    // user may read and write the node.
    std::string answer;
    // A link: what it leads to may change when another entry does, with no
    // notice of its own.
    bool link = false;
    // A node mounted over its entry (a bind mount, as containers make them):
    // its own changes are told in the file system that it comes from, not
    // in its directory.
    bool mounted_over = false;

    // Two names that do not exist are alike, whatever the system's word.
    [[nodiscard]] bool operator==(const node_state& other) const {
        return exists == other.exists && (!exists || (node == other.node && answer == other.answer));
    }
};

// A port that opened, or why it did not.
struct open_result {
    port_handle port = 0;
    std::optional<refusal> refused;
    // Nothing opened: the name leads to another node than the one that was
    // decided on (replaced since the call read it), and this is what is
    // known of the new one. A second open_serial of the name opens that
    // node, if the prober does not decide.
    std::optional<before_opening> node_changed;

    [[nodiscard]] static open_result opened(port_handle port) { return {port, std::nullopt, std::nullopt}; }
    [[nodiscard]] static open_result refusing(refusal why) { return {0, why, std::nullopt}; }
    [[nodiscard]] static open_result changed(before_opening known) { return {0, std::nullopt, std::move(known)}; }
};

// Everything that port discovery asks of the operating system. The candidate
// rules and the prober use only this, so tests can run them on any machine
// with a fake.
class platform {
public:
    platform() = default;
    platform(const platform&) = delete;
    platform& operator=(const platform&) = delete;
    virtual ~platform() = default;

    // "win32", "linux", "cygwin", "darwin", or the system's own name.
    [[nodiscard]] virtual std::string os_identifier() const = 0;

    // Calls `visit` with each entry name of a directory, in the order in which
    // the system yields them, and gives the system's refusal when the
    // directory could not be listed, or not to its end (the entries before it
    // have then been visited); nothing otherwise. Names are handed over one by
    // one, so a large directory costs no list.
    [[nodiscard]] virtual std::error_code for_each_entry(const std::string& directory,
                                                         const std::function<void(std::string_view)>& visit) const = 0;

    // The path that `name` leads to once every symbolic link in it is
    // followed, as an absolute path without "." or ".." components, or
    // nothing when it leads nowhere (a dangling link, no such name) or the
    // system has no such links. Reads links and opens nothing: a typed link
    // is followed to the candidate that it stands for.
    [[nodiscard]] virtual std::optional<std::string> resolved_path(const std::string& /*name*/) const {
        return std::nullopt;
    }

    // Called before the probes of each call of serial_ports or survey with
    // the candidates they will try and how, so that what they share (who
    // holds which port) is read afresh, once, for those candidates.
    virtual void begin_probes(const port_list& /*candidates*/, probe_mode /*mode*/) {}

    // The kernel's list of terminal drivers as the probes since
    // begin_probes read it (Linux: the text of /proc/tty/drivers), so that a
    // survey's facts of the machine read it no second time; nothing where
    // none was read.
    [[nodiscard]] virtual std::optional<std::string> terminal_drivers() const { return std::nullopt; }

    // What the probes since begin_probes could not see (a table that could
    // not be read, or not whole).
    [[nodiscard]] virtual std::vector<blind_spot> blind_spots() const = 0;

    // What is known of one of the candidates without opening it, from what
    // the call has read; the prober decides on it before any open.
    [[nodiscard]] virtual before_opening known_before_opening(const std::string& /*port_name*/) { return {}; }

    // For a survey that opens nothing: why a candidate is no port to use,
    // from what can be known of its node without opening it and from
    // `known`; nothing when only an open could tell.
    [[nodiscard]] virtual std::optional<refusal> refusal_without_opening(const std::string& port_name,
                                                                         const before_opening& known) = 0;

    // Called once by a watch, before its first survey: what the calls read
    // may be kept from one call to the next where the system tells when it
    // changes, and is checked before each use (Linux: the lock files). A
    // single call reads everything afresh.
    virtual void keep_between_calls() {}

    // Called before a watch reads the state of its candidates' nodes, so
    // that what they share is read afresh, once.
    virtual void begin_node_reads() {}

    // The state of a candidate's node, for a watch; opens nothing.
    [[nodiscard]] virtual node_state read_node_state(const std::string& port_name) = 0;

    // Whether the system's device manager has finished setting up a node
    // that just appeared (udev on Linux: its owner, group, mode and stable
    // names), so that a watch reports it as it will stay; true where none
    // sets it up.
    [[nodiscard]] virtual bool device_manager_done(const std::string& /*port_name*/) { return true; }

    // Opens a serial port by its name alone, with the facility's default line
    // settings, or says why it cannot: the operating system refused, or the
    // device cannot serve as a serial port now; or opens nothing and says
    // that the name leads to another node than the one decided on. Throws
    // only for failures of another kind, which no probe absorbs.
    [[nodiscard]] virtual open_result open_serial(const std::string& port_name) = 0;

    // Closes a port that open_serial gave; the handle is gone either way.
    // Gives the operating system's refusal when the close failed.
    [[nodiscard]] virtual std::optional<refusal> close_serial(port_handle port) = 0;

    // What a refusal by this operating system means for a port.
    [[nodiscard]] virtual port_state refusal_state(const std::error_code& code) const = 0;

protected:
    platform(platform&&) = default;
    platform& operator=(platform&&) = default;
};

}  // namespace discovery::detail
