#pragma once

// The seam through which a survey learns what the system knows beyond the
// probes, of each candidate and of the machine: facts only, which words.cpp
// puts into words.

#include "platform.hpp"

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

// What a survey tells of one candidate beyond its probe's outcome, read at
// once: the device behind it and, for one whose mode refused this user, who
// may open it and what would help.
struct candidate_facts {
    port_identity identity;
    // Where the node's mode lets its owner alone open it, so that its group
    // is no answer.
    std::optional<owner_alone> owner;
    // The name of the group that owns the node; empty where the system cannot
    // tell.
    std::string owning_group;
    // Whether that group would let the user open it.
    refusal_advice advice;
};

// What a survey tells of the machine around its candidates, read once.
struct machine_facts {
    // The serial lines that the system knows, whatever their names (Linux:
    // the terminals in sysfs of a driver of the serial type), in name order;
    // the survey keeps those that are no candidates.
    std::vector<serial_line_outside> serial_lines;
    // What the system says of the machine itself (Linux: WSL, from the
    // kernel's release), its details to be written.
    std::vector<machine_note> notes;
};

// What a survey tells beyond the probes, read from sources that a probe
// never touches. Only a survey uses it, so a program that calls serial_ports
// alone links none of it (on POSIX, no group database). Every member is a
// fact that each family must give, even if only as "nothing known": none has
// a default, so that a family or a fake that forgets one does not compile.
class port_facts {
public:
    port_facts() = default;
    port_facts(const port_facts&) = delete;
    port_facts& operator=(const port_facts&) = delete;
    virtual ~port_facts() = default;

    // The facts of a candidate in `state`, from `seen` (the node as the
    // call's stat found it; nothing where the name reached no node), so that
    // the node is not read again: its identity, and, when `refused_by_mode`
    // (the system refused this user by the node's mode), who may open it and
    // the advice. Opens no port.
    [[nodiscard]] virtual candidate_facts of_candidate(const port_name& name, const std::optional<node_seen>& seen,
                                                       port_state state, bool refused_by_mode) const = 0;

    // The device behind a candidate, read afresh for a watch when the stable
    // names change. Opens no port.
    [[nodiscard]] virtual port_identity read_identity(const port_name& name) const = 0;

    // The command name of a process that holds a lock on a candidate, for
    // one that is not among its holders; empty where it is not known.
    [[nodiscard]] virtual std::string process_command(long pid) const = 0;

    // The devices that a serial driver would serve but that give no port,
    // with their facts (problem, device, identity, wanted driver, holders,
    // problem code), their detail and advice to be written. Opens nothing.
    [[nodiscard]] virtual std::vector<device_without_port> devices_without_port() const = 0;

    // The machine around the candidates. Opens nothing. `terminal_drivers`
    // is the kernel's list of terminal drivers as the probes read it
    // (platform::terminal_drivers), read here only where they did not.
    [[nodiscard]] virtual machine_facts machine(const std::optional<std::string>& terminal_drivers) const = 0;

protected:
    port_facts(port_facts&&) = default;
    port_facts& operator=(port_facts&&) = default;
};

}  // namespace discovery::detail
