#pragma once

#include <discovery/discovery.hpp>

#include <memory>
#include <string>

namespace discovery::detail {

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

    // Adds to a report, whose name, state and detail its probe has given,
    // what the system knows of the candidate: the device behind it, the
    // locks on it and who holds it, and advice for a permission refused.
    // Opens no port.
    virtual void add_facts(port_report& report) const = 0;

    // The device behind a candidate, as add_facts gives it, read afresh for
    // a watch when the stable names change. Opens no port.
    [[nodiscard]] virtual port_identity read_identity(const std::string& port_name) const = 0;

protected:
    port_facts(port_facts&&) = default;
    port_facts& operator=(port_facts&&) = default;
};

// The facts of the system this library was built for.
[[nodiscard]] std::unique_ptr<port_facts> native_port_facts();

}  // namespace discovery::detail
