#pragma once

#include "platform.hpp"

#include <discovery/discovery.hpp>

namespace discovery::detail {

// The names to probe on the platform's operating system, in probing order.
// Throws unsupported_platform, before listing anything, when the system is
// none of Windows, Linux, Cygwin and macOS.
[[nodiscard]] port_list candidate_ports(const platform& os);

}  // namespace discovery::detail
