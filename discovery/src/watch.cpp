// The portable watch: turns a system's notices into events, probing only
// the names that appeared or whose node changed.

#include "watch.hpp"

#include "assembly.hpp"
#include "candidates.hpp"
#include "probe.hpp"
#include "report.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace discovery::detail {
namespace {

// A burst that never quiets down is reported anyway, this many quiet times
// after its first change; a new node that the device manager has not
// finished setting up, this many (udev on a loaded machine may take seconds).
constexpr int longest_burst = 10;
constexpr int longest_setup = 50;

// Whether a new probe told anything else of the port than the last one.
// How many processes of other users there are is a fact of the machine, not
// of the port: it moves as they come and go, and alone it is no change (where
// the port's detail tells it, the detail moves with it).
bool same_report(const port_report& a, const port_report& b) {
    return a.name == b.name && a.state == b.state && a.error == b.error && a.detail == b.detail &&
           a.identity == b.identity && a.holders == b.holders && a.locks == b.locks &&
           a.stale_lock_files == b.stale_lock_files && a.non_regular_lock_files == b.non_regular_lock_files;
}

// Whether a port is one of a device (not a pseudo-terminal, which none
// serves): its coming or going may change the devices without a port.
bool of_a_device(const port_report& report) {
    const std::string& bus = report.identity.bus;
    return !bus.empty() && bus != "virtual";
}

// The event of a candidate that went away: what was last known of the
// device, and the system's word that the name is gone, or that another node
// stands under it now.
port_event removed_event(port_report last, const node_state& now) {
    mark_removed(last, now.exists, now.call, now.error);
    return {port_change::removed, std::move(last)};
}

}  // namespace

watch_core::watch_core(platform& os, facts_maker facts, watch_source& source, probe_mode mode,
                       std::chrono::milliseconds quiet_time, clock_reader now, const port_list& only)
    : os_(os), facts_(std::move(facts)), source_(source), mode_(mode), quiet_time_(quiet_time), now_(std::move(now)),
      only_(checked_candidates(os, only)) {
    os_.keep_between_calls();
    candidates found = only_.empty() ? list_candidates(os_) : candidates{candidate_rule(os_), only_};
    os_.begin_node_reads();
    std::vector<node_state> states(found.names.size());
    std::transform(found.names.begin(), found.names.end(), states.begin(),
                   [&](const port_name& name) { return os_.read_node_state(name); });
    initial_ = assemble_survey(os_, *facts_(), found, mode_,
                               only_.empty() ? chosen_candidates::listed : chosen_candidates::named);
    for (const device_without_port& device : initial_.devices_without_port) {
        known_devices_[device.device] = device;
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].exists) {
            remember(initial_.ports[i].name, initial_.ports[i], std::move(states[i]));
        }
    }
}

// A port as last reported, and whether its changes will be told: a node
// mounted over its entry is followed by the source.
void watch_core::remember(const port_name& name, port_report report, node_state state) {
    known_port& port = known_[name];
    const bool follow = state.mounted_over && !port.state.mounted_over;
    port.told = !state.link && (!state.mounted_over || (follow ? source_.follow_node(name) : port.told));
    port.report = std::move(report);
    port.state = std::move(state);
}

std::vector<port_event> watch_core::wait(std::chrono::milliseconds timeout) {
    using std::chrono::milliseconds;
    watch_clock::time_point current = now_();
    device_events_.clear();
    const bool unlimited = timeout == milliseconds::max();
    const watch_clock::time_point end = unlimited ? watch_clock::time_point::max() : current + timeout;
    for (;;) {
        // Notices are read even when something is due or the time is up, so
        // that a caller polling the descriptor always has it drained.
        const std::optional<watch_clock::time_point> due_at = due();
        watch_clock::time_point until = due_at ? std::min(*due_at, end) : end;
        milliseconds remaining{0};
        if (until == watch_clock::time_point::max()) {
            remaining = milliseconds::max();
        } else if (until > current) {
            remaining = std::chrono::ceil<milliseconds>(until - current);
        }
        const watch_notices notices = source_.wait(remaining);
        current = now_();
        if (notices.interrupted) {
            source_.wake_at(due());
            return {};
        }
        std::vector<port_event> events = take(notices, current);
        if (burst_ && current >= burst_->due && settled(current)) {
            std::vector<port_event> settled_events = report_changes();
            std::move(settled_events.begin(), settled_events.end(), std::back_inserter(events));
        }
        if (!events.empty() || !device_events_.empty() || current >= end) {
            source_.wake_at(due());
            return events;
        }
    }
}

std::vector<port_event> watch_core::take(const watch_notices& notices, watch_clock::time_point now) {
    port_list told;
    for (const std::string& entry : notices.entries) {
        if (const std::optional<port_name> name = candidate_of_entry(os_, entry); name && watched(*name)) {
            note(*name, os_.read_node_state(*name), now);
            told.push_back(*name);
        } else {
            // Another entry (a link's target, a device of another kind): the
            // candidates' nodes are read again once things settle.
            note_activity(now);
            burst_->other_entries = true;
            burst_->devices = true;
        }
    }
    if (notices.usb_devices) {
        note_activity(now);
        burst_->devices = true;
    }
    if (notices.everything) {
        look_at_everything(now, notices.stable_names);
        if (burst_) {
            burst_->devices = true;
        }
    } else if (notices.stable_names) {
        note_activity(now);
        burst_->identities = true;
    }
    return gone_at_once(told);
}

// A name that the system told gone, and that is still gone once every
// notice that came with it is taken, is done with: there is nothing to
// probe and nothing for its burst to settle, so a port that the watch knew
// is told removed at once, with what was last known of it, and another is
// dropped. What is queued together comes in one read of the notices, so a
// name removed and made again at once is seen here as it ends up, a node
// under its name, and waits for its burst like any other; one made again
// later is told added after its own quiet time. A look at every name (a
// poll, or notices lost) keeps what it found together, as one report.
std::vector<port_event> watch_core::gone_at_once(const port_list& told) {
    std::vector<port_event> events;
    if (!burst_) {
        return events;
    }
    std::vector<pending_name>& names = burst_->names;
    for (auto pending = names.begin(); pending != names.end();) {
        if (pending->seen.exists || std::find(told.begin(), told.end(), pending->name) == told.end()) {
            ++pending;
            continue;
        }
        if (const auto known = known_.find(pending->name); known != known_.end()) {
            events.push_back(removed_event(known->second.report, pending->seen));
            // A port of a device that went: the devices without a port are
            // read again once the rest of its unplugging has settled.
            burst_->devices = burst_->devices || of_a_device(known->second.report);
            known_.erase(known);
        }
        pending = names.erase(pending);
    }
    // A link, or a node mounted over its entry that the source does not
    // follow, may have changed with the name that went, untold: the burst
    // stays for them to be read once it settles (see add_unnoticed_changes).
    const bool untold = std::any_of(known_.begin(), known_.end(), [](const auto& known) { return !known.second.told; });
    if (names.empty() && !untold && !burst_->identities && !burst_->other_entries && !burst_->devices) {
        burst_.reset();
    }
    return events;
}

void watch_core::note(const port_name& name, const node_state& state, watch_clock::time_point now) {
    note_activity(now);
    std::vector<pending_name>& names = burst_->names;
    const auto found =
        std::find_if(names.begin(), names.end(), [&](const pending_name& pending) { return pending.name == name; });
    if (found == names.end()) {
        names.push_back(pending_name{name, state});
    } else {
        found->seen = state;
    }
}

void watch_core::note_activity(watch_clock::time_point now) {
    if (!burst_) {
        burst_ = burst{{}, false, false, false, now, now};
    }
    burst_->due = std::min(now + quiet_time_, burst_->first_activity + longest_burst * quiet_time_);
}

std::optional<watch_clock::time_point> watch_core::due() const {
    return burst_ ? std::optional<watch_clock::time_point>(burst_->due) : std::nullopt;
}

port_list watch_core::watched_names() const {
    return only_.empty() ? list_candidates(os_).names : only_;
}

bool watch_core::watched(const port_name& name) const {
    return only_.empty() || std::find(only_.begin(), only_.end(), name) != only_.end();
}

node_state watch_core::reference_state(const port_name& name) const {
    if (burst_) {
        const auto pending = std::find_if(burst_->names.begin(), burst_->names.end(),
                                          [&](const pending_name& candidate) { return candidate.name == name; });
        if (pending != burst_->names.end()) {
            return pending->seen;
        }
    }
    const auto known = known_.find(name);
    return known != known_.end() ? known->second.state : node_state{};
}

// A poll, or notices lost: every candidate's node is read again (the names
// that exist now and those that existed), and those that changed are noted;
// with `identities`, the device behind each is read again too, and any that
// changed has every identity read again once things settle.
void watch_core::look_at_everything(watch_clock::time_point now, bool identities) {
    port_list names = watched_names();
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
    if (!identities || known_.empty()) {
        return;
    }
    const std::unique_ptr<port_facts> facts = facts_();
    const bool changed = std::any_of(known_.begin(), known_.end(), [&](const auto& known) {
        return facts->read_identity(known.first) != known.second.report.identity;
    });
    if (changed) {
        note_activity(now);
        burst_->identities = true;
    }
}

// Whether the nodes have stayed as they were last seen; where one moved,
// the wait starts again, up to the longest burst.
bool watch_core::settled(watch_clock::time_point now) {
    os_.begin_node_reads();
    bool moved = false;
    for (pending_name& pending : burst_->names) {
        node_state state = os_.read_node_state(pending.name);
        if (!(state == pending.seen)) {
            pending.seen = std::move(state);
            moved = true;
        }
    }
    const watch_clock::time_point last_chance = burst_->first_activity + longest_burst * quiet_time_;
    if (moved && now < last_chance) {
        burst_->due = std::min(now + quiet_time_, last_chance);
        return false;
    }
    // A node that appeared is reported once the device manager is done with
    // it (udev's writes to the node and its links give notices, but its last
    // step, its database entry, does not: it is looked for again after each
    // quiet time).
    const watch_clock::time_point set_up_by = burst_->first_activity + longest_setup * quiet_time_;
    const bool setting_up = std::any_of(burst_->names.begin(), burst_->names.end(), [&](const pending_name& pending) {
        const auto known = known_.find(pending.name);
        const bool appeared = known == known_.end() || known->second.state.node != pending.seen.node;
        return pending.seen.exists && appeared && !os_.device_manager_done(pending.name);
    });
    if (setting_up && now < set_up_by) {
        burst_->due = std::min(now + quiet_time_, set_up_by);
        return false;
    }
    return true;
}

std::vector<port_event> watch_core::report_changes() {
    add_unnoticed_changes();
    std::vector<change> changes = find_changes();
    port_list to_probe;
    for (const change& entry : changes) {
        if (entry.probed_as) {
            to_probe.push_back(entry.name);
        }
    }
    const std::unique_ptr<port_facts> facts = facts_();
    std::vector<port_event> events = probe_changes(std::move(changes), to_probe, *facts);
    if (burst_->identities) {
        refresh_identities(*facts, to_probe, events);
    }
    // A driver bound or unbound, a program that claimed a device, a device
    // plugged in: each shows in /dev (a port of a device that comes or goes,
    // a node in /dev/bus/usb), and the devices without a port are read again
    // then; not for a port that no device serves, such as a pseudo-terminal.
    const bool devices_moved =
        std::any_of(events.begin(), events.end(), [](const port_event& event) { return of_a_device(event.report); });
    if (burst_->devices || devices_moved) {
        find_device_changes(*facts);
    }
    burst_.reset();
    return events;
}

void watch_core::find_device_changes(const port_facts& facts) {
    std::map<std::string, device_without_port> now;
    for (device_without_port& device : explained_devices(facts)) {
        std::string key = device.device;
        now.emplace(std::move(key), std::move(device));
    }
    for (const auto& [key, device] : known_devices_) {
        if (now.count(key) == 0) {
            device_events_.push_back({port_change::removed, device});
        }
    }
    for (const auto& [key, device] : now) {
        const auto known = known_devices_.find(key);
        if (known == known_devices_.end()) {
            device_events_.push_back({port_change::added, device});
        } else if (known->second != device) {
            device_events_.push_back({port_change::changed, device});
        }
    }
    std::sort(device_events_.begin(), device_events_.end(),
              [](const device_event& a, const device_event& b) { return a.device.device < b.device.device; });
    known_devices_ = std::move(now);
}

// A candidate that was told of nothing may have changed too: a link whose
// target did, a node mounted over its entry that the source does not
// follow, or one whose notice went to another entry. Where every notice was
// of a candidate, only those whose changes go untold are read again: a node
// that did not change needs nothing read.
void watch_core::add_unnoticed_changes() {
    std::vector<pending_name>& names = burst_->names;
    os_.begin_node_reads();
    for (const auto& [name, port] : known_) {
        const port_name& known_name = name;
        if ((burst_->other_entries || !port.told) &&
            std::none_of(names.begin(), names.end(),
                         [&](const pending_name& pending) { return pending.name == known_name; })) {
            node_state state = os_.read_node_state(name);
            if (state != port.state) {
                names.push_back(pending_name{name, std::move(state)});
            }
        }
    }
}

// What each pending name tells, in turn: a name gone (or another node under
// it) is removed at once; a new one, or one whose node changed, is to be
// probed.
std::vector<watch_core::change> watch_core::find_changes() {
    std::vector<change> changes;
    for (const pending_name& pending : burst_->names) {
        const auto known = known_.find(pending.name);
        const node_state& state = pending.seen;
        if (!state.exists) {
            if (known != known_.end()) {
                changes.push_back({removed_event(known->second.report, state), std::nullopt, pending.name, state});
                known_.erase(known);
            }
            continue;
        }
        if (known != known_.end() && state.node != known->second.state.node) {
            changes.push_back({removed_event(known->second.report, state), std::nullopt, pending.name, state});
            known_.erase(known);
        }
        const auto still_known = known_.find(pending.name);
        if (still_known == known_.end()) {
            changes.push_back({std::nullopt, port_change::added, pending.name, state});
        } else if (!(state == still_known->second.state)) {
            changes.push_back({std::nullopt, port_change::changed, pending.name, state});
        }
    }
    return changes;
}

// The probes, made together so that what they share is read once, and the
// events in the order of the changes; a change whose probe tells what the
// last one told gives none.
std::vector<port_event> watch_core::probe_changes(std::vector<change> changes, const port_list& to_probe,
                                                  const port_facts& facts) {
    std::vector<port_report> reports = survey_ports(os_, facts, to_probe, mode_);
    std::vector<port_event> events;
    std::size_t next_report = 0;
    for (change& entry : changes) {
        if (entry.ready) {
            events.push_back(std::move(*entry.ready));
            continue;
        }
        port_report& report = reports.at(next_report++);
        // A name that went again before its probe (a node made and removed
        // at once) was never there to tell of: neither added nor removed.
        if (*entry.probed_as == port_change::added && report.state == port_state::absent &&
            !os_.read_node_state(entry.name).exists) {
            continue;
        }
        const auto known = known_.find(entry.name);
        const bool told_otherwise = *entry.probed_as == port_change::added || known == known_.end() ||
                                    !same_report(report, known->second.report);
        remember(entry.name, report, std::move(entry.state));
        if (told_otherwise) {
            events.push_back({*entry.probed_as, std::move(report)});
        }
    }
    return events;
}

// The stable names changed: the identity of every candidate that was not
// probed just now is read again, and told where it changed.
void watch_core::refresh_identities(const port_facts& facts, const port_list& probed, std::vector<port_event>& events) {
    for (auto& [name, port] : known_) {
        if (std::find(probed.begin(), probed.end(), name) != probed.end()) {
            continue;
        }
        port_identity identity = facts.read_identity(name);
        if (identity != port.report.identity) {
            port.report.identity = std::move(identity);
            events.push_back({port_change::changed, port.report});
        }
    }
}

}  // namespace discovery::detail
