#pragma once

// The prober: one probe per candidate, deciding before opening where it
// can, over any platform.

#include "platform.hpp"
#include "candidates.hpp"
#include "port_facts.hpp"

#include <discovery/discovery.hpp>

#include <optional>
#include <vector>

namespace discovery::detail {

// Why a candidate is not even opened, from what is known of it without
// opening: a terminal of the kernel's own, or a port that a process holds
// (this one included) or that a lock reserves. Nothing when it is to be
// tried.
[[nodiscard]] std::optional<refusal> refusal_before_opening(const before_opening& known);

// Probes each candidate, in order (deciding before opening where it can,
// else opening and at once closing), and reports each with its outcome and
// what holds it, explained with what `facts` tell. A refusal from either step,
// reported as a value or thrown as std::system_error or serial_error, is that
// candidate's outcome; anything else is passed on, and no report comes back.
// With probe_mode::no_open nothing is opened: what is known without opening
// decides, and a candidate that only an open could tell about is not_probed.
[[nodiscard]] std::vector<port_report> survey_ports(platform& os, const port_facts& facts, const port_list& candidates,
                                                    probe_mode mode = probe_mode::open);

// The names of the candidates that survey_ports finds available, found with
// the same probes and nothing more: no message, no look-up.
[[nodiscard]] port_list probe_ports(platform& os, const port_list& candidates);

// The names that serial_ports() gives, over any platform.
[[nodiscard]] port_list serial_ports(platform& os);

}  // namespace discovery::detail
