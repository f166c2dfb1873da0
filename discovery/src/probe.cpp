// The prober: decides what can be decided before opening, opens and at once
// closes the rest, and turns each outcome into a report.

#include "probe.hpp"

#include "candidates.hpp"
#include "report.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace discovery::detail {
namespace {

// The finding that stands for the facility's own failure when it comes as
// an exception, which brings its message.
finding finding_of(serial_error::reason why) {
    switch (why) {
    case serial_error::reason::not_a_terminal: return finding::not_a_terminal;
    case serial_error::reason::no_hardware: return finding::no_hardware;
    case serial_error::reason::in_use: return finding::held;
    }
    return finding::not_a_terminal;
}

// Open, and at once close what opened. The two absorbed kinds of failure end
// it as a refusal however they come; anything else goes on up.
void open_and_close(platform& os, const port_name& name, probe_outcome& result) {
    try {
        open_result opened = os.open_serial(name);
        // Another node under the name than the one decided on: decided
        // again, and opened only if nothing that is known of it decides.
        if (opened.node_changed) {
            result.known = std::move(*opened.node_changed);
            result.refused = refusal_before_opening(result.known);
            if (result.refused) {
                return;
            }
            opened = os.open_serial(name);
        }
        result.refused = opened.refused ? opened.refused : os.close_serial(opened.port);
    } catch (const std::system_error& refused) {
        result.refused = refusal::by_system(refused.code(), {});
        result.thrown_message = refused.what();
    } catch (const serial_error& unusable) {
        result.refused = refusal::because(finding_of(unusable.why()));
        result.thrown_message = unusable.what();
    }
}

// One probe: what can be decided without opening is, and the port is opened
// only otherwise.
probe_outcome probe_one(platform& os, const port_name& name) {
    probe_outcome result;
    result.known = os.known_before_opening(name);
    result.refused = refusal_before_opening(result.known);
    if (!result.refused) {
        open_and_close(os, name, result);
    }
    return result;
}

// What a survey that opens nothing tells of a candidate: the same decisions
// before opening, then what its node tells; nothing is known otherwise.
probe_outcome examine_one(platform& os, const port_name& name) {
    probe_outcome result;
    result.known = os.known_before_opening(name);
    result.refused = refusal_before_opening(result.known);
    if (!result.refused) {
        result.refused = os.refusal_without_opening(name, result.known);
    }
    return result;
}

}  // namespace

std::optional<refusal> refusal_before_opening(const before_opening& known) {
    // What the node is decides first: a process that has /dev/null open
    // does not make a link to it a port in use.
    if (known.node) {
        return refusal::because(*known.node);
    }
    // Opening a port that a process holds would raise its DTR and RTS for
    // as long as that process keeps it (a Linux open raises them, and only
    // the last close lowers them), and a close by the calling process would
    // drop every POSIX lock that it holds on the file.
    if (known.held_by_caller) {
        return refusal::because(finding::held_by_caller);
    }
    const std::vector<port_lock>& locks = known.held.locks;
    const auto by_lock_file = [](const port_lock& lock) { return lock.type == port_lock::kind::lock_file; };
    if (std::any_of(locks.begin(), locks.end(), by_lock_file)) {
        return refusal::because(finding::lock_file);
    }
    if (!locks.empty()) {
        return refusal::because(finding::locked);
    }
    if (!known.held.holders.empty()) {
        return refusal::because(finding::held);
    }
    return std::nullopt;
}

std::vector<port_report> survey_ports(platform& os, const port_facts& facts, const port_list& candidates,
                                      probe_mode mode) {
    os.begin_probes(candidates, mode);
    // One probe each, in order (for_each applies its function first to
    // last, where transform need not).
    std::vector<probe_outcome> outcomes;
    outcomes.reserve(candidates.size());
    std::for_each(candidates.begin(), candidates.end(), [&](const port_name& name) {
        outcomes.push_back(mode == probe_mode::open ? probe_one(os, name) : examine_one(os, name));
    });
    // The facts come from sources that no probe touches, read once the
    // probes are done.
    std::vector<port_report> reports;
    reports.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        reports.push_back(make_report(candidates[i], std::move(outcomes[i]), mode, os, facts));
    }
    return reports;
}

port_list probe_ports(platform& os, const port_list& candidates) {
    os.begin_probes(candidates, probe_mode::open);
    port_list available;
    // One probe each, in order: copy_if asks its predicate once an element.
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(available),
                 [&](const port_name& name) { return !probe_one(os, name).refused; });
    return available;
}

port_list serial_ports(platform& os) {
    return probe_ports(os, candidate_ports(os));
}

}  // namespace discovery::detail
