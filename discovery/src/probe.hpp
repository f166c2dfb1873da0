#pragma once

#include "platform.hpp"

#include <discovery/discovery.hpp>

namespace discovery::detail {

// Opens and at once closes each candidate, in order, and returns those for
// which both succeeded. A std::system_error or serial_error from either step
// leaves that candidate out; anything else is passed on.
[[nodiscard]] port_list probe_ports(platform& os, const port_list& candidates);

// Candidate rules and probing together, over any platform.
[[nodiscard]] port_list serial_ports(platform& os);

}  // namespace discovery::detail
