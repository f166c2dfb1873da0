#pragma once

#include "platform.hpp"

#include <discovery/discovery.hpp>

#include <vector>

namespace discovery::detail {

// How much a report says beyond its state: the detail for a person costs a
// message and, for a permission refused, a look-up of the node's group.
enum class report_detail { state_only, explained };

// Opens and at once closes each candidate, in order, and reports each with
// its outcome. A std::system_error or serial_error from either step is that
// candidate's outcome; anything else is passed on, and no report comes back.
[[nodiscard]] std::vector<port_report> survey_ports(platform& os, const port_list& candidates,
                                                    report_detail detail = report_detail::explained);

// The names of the candidates that survey_ports finds available.
[[nodiscard]] port_list probe_ports(platform& os, const port_list& candidates);

// Candidate rules and probing together, over any platform.
[[nodiscard]] std::vector<port_report> survey(platform& os);
[[nodiscard]] port_list serial_ports(platform& os);

}  // namespace discovery::detail
