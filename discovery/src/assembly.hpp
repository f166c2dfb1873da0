#pragma once

// A survey put together from its candidates, their probes and the facts, in
// one place: the plain survey, the survey of named ports and a watch's first
// survey are all made here, so that a fact that one of them gives, they all
// give.

#include "candidates.hpp"
#include "platform.hpp"
#include "port_facts.hpp"

#include <discovery/discovery.hpp>

#include <vector>

namespace discovery::detail {

// How a survey's candidates were chosen.
enum class chosen_candidates {
    listed,  // the entries of the directory that the rule takes
    named,   // the names a caller gave, whether or not their entries exist
};

// The survey of `found`: each candidate probed as `mode` says, then what the
// probes could not see, the devices without a port, the serial lines whose
// names are no candidates and the notes on the machine, every text written.
// For named candidates, a serial line that the system knows under a name
// that is absent is told as a line without a node, as one is for a listing
// that found no candidate at all. Fails as survey_ports does.
[[nodiscard]] survey_result assemble_survey(platform& os, const port_facts& facts, const candidates& found,
                                            probe_mode mode, chosen_candidates chosen);

// The devices without a port that `facts` tell of, with their detail and
// advice written.
[[nodiscard]] std::vector<device_without_port> explained_devices(const port_facts& facts);

// The survey of every candidate that the rule lists, over any platform.
[[nodiscard]] survey_result survey(platform& os, const port_facts& facts, probe_mode mode = probe_mode::open);

// The survey of the named candidates alone (see discovery::survey_of).
[[nodiscard]] survey_result survey_of(platform& os, const port_facts& facts, const port_list& names,
                                      probe_mode mode = probe_mode::open);

}  // namespace discovery::detail
