#pragma once

// A candidate's report put together from what its probe and the facts found:
// the holding facts go in whole, and its detail is written in words.cpp's
// words.

#include "platform.hpp"
#include "port_facts.hpp"

#include <discovery/discovery.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace discovery::detail {

// What one probe (or, opening nothing, one examination) found: no refusal
// when the port opened and closed.
struct probe_outcome {
    std::optional<refusal> refused;
    // A refusal that came as an exception brings its own message.
    std::string thrown_message;
    before_opening known;
};

// The report of a candidate from its outcome: its state (`os` tells what the
// system's codes mean), error, holding, identity and detail. Opens nothing.
[[nodiscard]] port_report make_report(const port_name& name, probe_outcome outcome, probe_mode mode, const platform& os,
                                      const port_facts& facts);

// Puts `held` into the report, member for member.
void put_holding(holding held, port_report& report);

// Takes everything that put_holding put into the report out again.
void clear_holding(port_report& report);

// The report of a candidate that went away, from its last one: absent, with
// no holding, and the system's word that the name is gone (`call` refused it
// with `error`), or, when `replaced`, that another node stands under it now.
void mark_removed(port_report& report, bool replaced, std::string_view call, const std::error_code& error);

}  // namespace discovery::detail
