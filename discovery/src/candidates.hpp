#pragma once

#include "platform.hpp"

#include <discovery/discovery.hpp>

namespace discovery::detail {

// The candidates and where they came from.
struct candidates {
    candidate_listing listing;
    port_list names;  // in probing order
};

// The names to probe on the platform's operating system, in probing order,
// with the directory listed and its refusal, if any. Throws
// unsupported_platform, before listing anything, when the system is none of
// Windows, Linux, Cygwin and macOS.
[[nodiscard]] candidates list_candidates(const platform& os);

// list_candidates(os).names.
[[nodiscard]] port_list candidate_ports(const platform& os);

}  // namespace discovery::detail
