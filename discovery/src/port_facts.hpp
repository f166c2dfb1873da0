#pragma once

// The seam through which a survey learns what the system knows of a
// candidate beyond its probe: facts only, which report.cpp puts into words.

#include <discovery/discovery.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace discovery::detail {

// Whether the group of a node that refused a user would let the user open it.
enum class group_advice {
    none,          // the group would not help, or this session is in it already
    join_group,    // the user is not a member of the node's group
    log_in_again,  // a member in the group database, but not in this session
};

// The advice for one refused user and node.
struct refusal_advice {
    group_advice advice = group_advice::none;
    std::string user;   // the user's name, or its number where it has none
    std::string group;  // the node's group
};

// A node that only its owner may open: its mode grants neither its group
// nor the others reading and writing (root may open it all the same).
struct owner_alone {
    std::string user;   // the owner's name, or its number where it has none
    unsigned mode = 0;  // the node's permission bits, such as 0600
};

// What survey tells about a candidate beyond its probe's outcome, read from
// sources that a probe never touches. Only survey uses it, so a program that
// calls serial_ports alone links none of it (on POSIX, no group database).
class port_facts {
public:
    port_facts() = default;
    port_facts(const port_facts&) = delete;
    port_facts& operator=(const port_facts&) = delete;
    virtual ~port_facts() = default;

    // The name of the group that owns the node, where the system can tell;
    // empty otherwise.
    [[nodiscard]] virtual std::string owning_group(const std::string& port_name) const = 0;

    // Adds to a report, whose name and state its probe has given, the device
    // behind the candidate. Opens no port.
    virtual void add_facts(port_report& report) const = 0;

    // The device behind a candidate, as add_facts gives it, read afresh for
    // a watch when the stable names change. Opens no port.
    [[nodiscard]] virtual port_identity read_identity(const std::string& port_name) const = 0;

    // For a candidate whose mode refused this user: its owner, where the
    // mode lets its owner alone open it, so that its group is no answer.
    // Nothing by default, and where the system cannot tell.
    [[nodiscard]] virtual std::optional<owner_alone> owner_alone_of(const std::string& /*port_name*/) const {
        return std::nullopt;
    }

    // For a candidate that this user may not open: whether its group would
    // let the user open it. Nothing to advise by default.
    [[nodiscard]] virtual refusal_advice advise_on_refusal(const std::string& /*port_name*/) const { return {}; }

    // The command name of a process that holds a lock on a candidate, for
    // one that is not among its holders; empty where it is not known.
    [[nodiscard]] virtual std::string process_command(long /*pid*/) const { return {}; }

    // The devices that a serial driver would serve but that give no port,
    // with their facts (problem, device, identity, wanted driver, holders,
    // problem code); report.cpp writes their detail and advice. Opens
    // nothing. None by default.
    [[nodiscard]] virtual std::vector<device_without_port> devices_without_port() const { return {}; }

    // The serial lines that the system knows, whatever their names (Linux:
    // the terminals in sysfs of a driver of the serial type), in name order;
    // the survey keeps those that are no candidates. Opens nothing. None by
    // default.
    [[nodiscard]] virtual std::vector<serial_line_outside> serial_lines() const { return {}; }

    // The running kernel's release as the system gives it (Linux:
    // /proc/sys/kernel/osrelease, such as "5.15.90.1-microsoft-standard-WSL2");
    // empty where it cannot tell.
    [[nodiscard]] virtual std::string kernel_release() const { return {}; }

protected:
    port_facts(port_facts&&) = default;
    port_facts& operator=(port_facts&&) = default;
};

}  // namespace discovery::detail
