#include "watch.hpp"

#include "candidates.hpp"
#include "probe.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace discovery::detail {
namespace {

// A burst that never quiets down is reported anyway, this many quiet times
// after its first change; a new node that the device manager has not
// finished setting up, this many (udev on a loaded machine may take seconds).
constexpr int longest_burst = 10;
constexpr int longest_setup = 50;

bool same_holders(const std::vector<port_holder>& a, const std::vector<port_holder>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const port_holder& x, const port_holder& y) {
        return x.pid == y.pid && x.command == y.command;
    });
}

bool same_locks(const std::vector<port_lock>& a, const std::vector<port_lock>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const port_lock& x, const port_lock& y) {
        return x.type == y.type && x.pid == y.pid && x.lock_file == y.lock_file;
    });
}

// Whether a new probe told anything else than the last one.
bool same_report(const port_report& a, const port_report& b) {
    return a.name == b.name && a.state == b.state && a.error == b.error && a.detail == b.detail &&
           a.identity == b.identity && same_holders(a.holders, b.holders) &&
           a.holders_not_inspected == b.holders_not_inspected && same_locks(a.locks, b.locks) &&
           a.stale_lock_files == b.stale_lock_files && a.non_regular_lock_files == b.non_regular_lock_files;
}

// The report of a candidate that went away: what was last known of the
// device, and the system's word that the name is gone, or that another node
// stands under it now.
port_event removed_event(port_report last, const node_state& now) {
    last.state = port_state::absent;
    last.holders.clear();
    last.holders_not_inspected = 0;
    last.locks.clear();
    last.stale_lock_files.clear();
    last.non_regular_lock_files.clear();
    if (now.exists) {
        last.error.clear();
        last.detail = last.name + ": remplacé par un autre nœud";
    } else {
        last.error = now.error;
        last.detail = std::string(now.call) + " " + last.name + ": " + now.error.message();
    }
    return {port_change::removed, std::move(last)};
}

}  // namespace

watch_core::watch_core(platform& os, facts_maker facts, watch_source& source, probe_mode mode,
                       std::chrono::milliseconds quiet_time, clock_reader now)
    : os_(os), facts_(std::move(facts)), source_(source), mode_(mode), quiet_time_(quiet_time), now_(std::move(now)) {
    candidates found = list_candidates(os_);
    os_.begin_node_reads();
    std::vector<node_state> states(found.names.size());
    std::transform(found.names.begin(), found.names.end(), states.begin(),
                   [&](const port_name& name) { return os_.read_node_state(name); });
    initial_.listing = std::move(found.listing);
    initial_.ports = survey_ports(os_, *facts_(), found.names, mode_);
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].exists) {
            known_[initial_.ports[i].name] = known_port{initial_.ports[i], std::move(states[i])};
        }
    }
}

std::vector<port_event> watch_core::wait(std::chrono::milliseconds timeout) {
    using std::chrono::milliseconds;
    watch_clock::time_point current = now_();
    const bool unlimited = timeout == milliseconds::max();
    const watch_clock::time_point end = unlimited ? watch_clock::time_point::max() : current + timeout;
    for (;;) {
        // Notices are read even when something is due or the time is up, so
        // that a caller polling the descriptor always has it drained.
        watch_clock::time_point until = due_ ? std::min(*due_, end) : end;
        milliseconds remaining{0};
        if (until == watch_clock::time_point::max()) {
            remaining = milliseconds::max();
        } else if (until > current) {
            remaining = std::chrono::ceil<milliseconds>(until - current);
        }
        const watch_notices notices = source_.wait(remaining);
        current = now_();
        if (notices.interrupted) {
            source_.wake_at(due_);
            return {};
        }
        take(notices, current);
        if (due_ && current >= *due_ && settled(current)) {
            std::vector<port_event> events = report_changes();
            if (!events.empty()) {
                source_.wake_at(due_);
                return events;
            }
        }
        if (current >= end) {
            source_.wake_at(due_);
            return {};
        }
    }
}

void watch_core::take(const watch_notices& notices, watch_clock::time_point now) {
    for (const std::string& entry : notices.entries) {
        if (const std::optional<port_name> name = candidate_of_entry(os_, entry)) {
            note(*name, os_.read_node_state(*name), now);
        } else {
            // Another entry (a link's target, a device of another kind): the
            // candidates' nodes are read again once things settle.
            note_activity(now);
        }
    }
    if (notices.stable_names) {
        identity_pending_ = true;
        note_activity(now);
    }
    if (notices.everything) {
        look_at_everything(now);
    }
}

void watch_core::note(const port_name& name, const node_state& state, watch_clock::time_point now) {
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const pending_name& pending) { return pending.name == name; });
    if (found == pending_.end()) {
        pending_.push_back(pending_name{name, state});
    } else {
        found->seen = state;
    }
    note_activity(now);
}

void watch_core::note_activity(watch_clock::time_point now) {
    if (!first_activity_) {
        first_activity_ = now;
    }
    due_ = std::min(now + quiet_time_, *first_activity_ + longest_burst * quiet_time_);
}

node_state watch_core::reference_state(const port_name& name) const {
    const auto pending = std::find_if(pending_.begin(), pending_.end(),
                                      [&](const pending_name& candidate) { return candidate.name == name; });
    if (pending != pending_.end()) {
        return pending->seen;
    }
    const auto known = known_.find(name);
    return known != known_.end() ? known->second.state : node_state{};
}

// A poll, or notices lost: every candidate's node is read again (the names
// that exist now and those that existed), and those that changed are noted.
void watch_core::look_at_everything(watch_clock::time_point now) {
    port_list names = list_candidates(os_).names;
    for (const auto& [name, port] : known_) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    os_.begin_node_reads();
    for (const port_name& name : names) {
        node_state state = os_.read_node_state(name);
        if (!(state == reference_state(name))) {
            note(name, state, now);
        }
    }
}

// Whether the nodes have stayed as they were last seen; where one moved,
// the wait starts again, up to the longest burst.
bool watch_core::settled(watch_clock::time_point now) {
    os_.begin_node_reads();
    bool moved = false;
    for (pending_name& pending : pending_) {
        node_state state = os_.read_node_state(pending.name);
        if (!(state == pending.seen)) {
            pending.seen = std::move(state);
            moved = true;
        }
    }
    const watch_clock::time_point last_chance = *first_activity_ + longest_burst * quiet_time_;
    if (moved && now < last_chance) {
        due_ = std::min(now + quiet_time_, last_chance);
        return false;
    }
    // A node that appeared is reported once the device manager is done with
    // it (udev's writes to the node and its links give notices, but its last
    // step, its database entry, does not: it is looked for again after each
    // quiet time).
    const watch_clock::time_point set_up_by = *first_activity_ + longest_setup * quiet_time_;
    const bool setting_up = std::any_of(pending_.begin(), pending_.end(), [&](const pending_name& pending) {
        const auto known = known_.find(pending.name);
        const bool appeared = known == known_.end() || known->second.state.node != pending.seen.node;
        return pending.seen.exists && appeared && !os_.device_manager_done(pending.name);
    });
    if (setting_up && now < set_up_by) {
        due_ = std::min(now + quiet_time_, set_up_by);
        return false;
    }
    return true;
}

std::vector<port_event> watch_core::report_changes() {
    // Each pending name gives its events in turn; probes are made together,
    // so that what they share is read once.
    struct slot {
        std::optional<port_event> ready;
        std::optional<port_change> probed_as;
        port_name name;
        node_state state;
    };
    std::vector<slot> slots;
    port_list to_probe;
    // A candidate that was told of nothing may have changed too: a link
    // whose target did, or one whose notice went to another entry.
    os_.begin_node_reads();
    for (const auto& [name, port] : known_) {
        const port_name& known_name = name;
        if (std::none_of(pending_.begin(), pending_.end(),
                         [&](const pending_name& pending) { return pending.name == known_name; })) {
            node_state state = os_.read_node_state(name);
            if (state != port.state) {
                pending_.push_back(pending_name{name, std::move(state)});
            }
        }
    }
    for (pending_name& pending : pending_) {
        const auto known = known_.find(pending.name);
        const node_state& state = pending.seen;
        if (!state.exists) {
            if (known != known_.end()) {
                slots.push_back({removed_event(known->second.report, state), std::nullopt, pending.name, state});
                known_.erase(known);
            }
            continue;
        }
        if (known != known_.end() && state.node != known->second.state.node) {
            slots.push_back({removed_event(known->second.report, state), std::nullopt, pending.name, state});
            known_.erase(known);
        }
        const auto still_known = known_.find(pending.name);
        if (still_known == known_.end()) {
            slots.push_back({std::nullopt, port_change::added, pending.name, state});
            to_probe.push_back(pending.name);
        } else if (!(state == still_known->second.state)) {
            slots.push_back({std::nullopt, port_change::changed, pending.name, state});
            to_probe.push_back(pending.name);
        }
    }
    const std::unique_ptr<port_facts> facts = facts_();
    std::vector<port_report> reports = survey_ports(os_, *facts, to_probe, mode_);

    std::vector<port_event> events;
    std::size_t next_report = 0;
    for (slot& entry : slots) {
        if (entry.ready) {
            events.push_back(std::move(*entry.ready));
            continue;
        }
        port_report& report = reports.at(next_report++);
        known_port& port = known_[entry.name];
        const bool told_otherwise = *entry.probed_as == port_change::added || !same_report(report, port.report);
        port.state = std::move(entry.state);
        port.report = report;
        if (told_otherwise) {
            events.push_back({*entry.probed_as, std::move(report)});
        }
    }
    if (identity_pending_) {
        for (auto& [name, port] : known_) {
            if (std::find(to_probe.begin(), to_probe.end(), name) != to_probe.end()) {
                continue;
            }
            port_identity identity = facts->read_identity(name);
            if (identity != port.report.identity) {
                port.report.identity = std::move(identity);
                events.push_back({port_change::changed, port.report});
            }
        }
    }
    pending_.clear();
    identity_pending_ = false;
    first_activity_.reset();
    due_.reset();
    return events;
}

}  // namespace discovery::detail
