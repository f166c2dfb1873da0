#include "probe.hpp"

#include "candidates.hpp"
#include "states.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace discovery::detail {
namespace {

// What one probe found: no refusal when the port opened and closed. A
// refusal that came as an exception brings its own message.
struct probe_result {
    std::optional<refusal> refused;
    std::string thrown_message;
    before_opening known;
};

// Open, and at once close what opened. The two absorbed kinds of failure end
// it as a refusal however they come; anything else goes on up.
void open_and_close(platform& os, const port_name& name, probe_result& result) {
    try {
        const open_result opened = os.open_serial(name);
        result.refused = opened.refused ? opened.refused : os.close_serial(opened.port);
    } catch (const std::system_error& refused) {
        result.refused = refusal{refused.code(), {}, {}};
        result.thrown_message = refused.what();
    } catch (const serial_error& unusable) {
        result.refused = refusal{{}, unusable.why(), {}};
        result.thrown_message = unusable.what();
    }
}

// One probe: what can be decided without opening is, and the port is opened
// only otherwise.
probe_result probe_one(platform& os, const port_name& name) {
    probe_result result;
    result.known = os.known_before_opening(name);
    result.refused = refusal_before_opening(result.known);
    if (!result.refused) {
        open_and_close(os, name, result);
    }
    return result;
}

// What a survey that opens nothing tells of a candidate: the same decisions
// before opening, then what its node tells; nothing is known otherwise.
probe_result examine_one(platform& os, const port_name& name) {
    probe_result result;
    result.known = os.known_before_opening(name);
    result.refused = refusal_before_opening(result.known);
    if (!result.refused) {
        result.refused = os.refusal_without_opening(name, result.known);
    }
    return result;
}

port_state state_of_refusal(const platform& os, const refusal& refused) {
    return refused.error ? os.refusal_state(refused.error) : state_of(refused.why);
}

// The refusal told to a person: the refused call, the name and the system's
// words, or the name and what the facility found.
std::string detail_of(const probe_result& result, const port_name& name) {
    if (!result.thrown_message.empty()) {
        return result.thrown_message;
    }
    const refusal& refused = *result.refused;
    if (refused.error) {
        return std::string(refused.what) + " " + name + ": " + error_message(refused.error);
    }
    return name + std::string(refused.what);
}

}  // namespace

std::optional<refusal> refusal_before_opening(const before_opening& known) {
    if (known.kernel_terminal) {
        return refusal{{}, serial_error::reason::not_a_terminal, ": terminal du noyau, sans port série derrière"};
    }
    if (known.no_hardware) {
        return refusal{{}, serial_error::reason::no_hardware, ": aucun matériel ne répond derrière ce port"};
    }
    // Opening a port that a process holds would raise its DTR and RTS for
    // as long as that process keeps it (a Linux open raises them, and only
    // the last close lowers them), and a close by the calling process would
    // drop every POSIX lock that it holds on the file.
    if (known.held_by_caller) {
        return refusal{{}, serial_error::reason::in_use, ": ouvert par ce programme même"};
    }
    const auto by_lock_file = [](const port_lock& lock) { return lock.type == port_lock::kind::lock_file; };
    if (std::any_of(known.locks.begin(), known.locks.end(), by_lock_file)) {
        return refusal{{}, serial_error::reason::in_use, ": réservé par le fichier de verrou d'un autre programme"};
    }
    if (!known.locks.empty()) {
        return refusal{{}, serial_error::reason::in_use, ": verrouillé par un autre programme"};
    }
    if (!known.holders.empty()) {
        return refusal{{}, serial_error::reason::in_use, ": occupé par un autre programme"};
    }
    return std::nullopt;
}

std::vector<port_report> survey_ports(platform& os, const port_facts& facts, const port_list& candidates,
                                      probe_mode mode) {
    os.begin_probes(candidates);
    std::vector<port_report> reports;
    reports.reserve(candidates.size());
    for (const port_name& name : candidates) {
        probe_result result = mode == probe_mode::open ? probe_one(os, name) : examine_one(os, name);
        port_report& report = reports.emplace_back();
        report.name = name;
        report.locks = std::move(result.known.locks);
        report.holders = std::move(result.known.holders);
        report.holders_not_inspected = result.known.holders_not_inspected;
        report.stale_lock_files = std::move(result.known.stale_lock_files);
        report.non_regular_lock_files = std::move(result.known.non_regular_lock_files);
        if (!result.refused && mode == probe_mode::no_open) {
            report.state = port_state::not_probed;
            report.detail = name + ": pas ouvert ; seule une ouverture dirait s'il répond";
        }
        if (!result.refused) {
            continue;
        }
        report.state = state_of_refusal(os, *result.refused);
        report.error = result.refused->error;
        report.detail = detail_of(result, name);
        if (report.state == port_state::permission_denied) {
            if (const std::string group = facts.owning_group(name); !group.empty()) {
                report.detail += " (groupe propriétaire : " + group + ")";
            }
        }
    }
    for (port_report& report : reports) {
        facts.add_facts(report);
    }
    return reports;
}

port_list probe_ports(platform& os, const port_list& candidates) {
    os.begin_probes(candidates);
    port_list available;
    // One probe each, in order: copy_if asks its predicate once an element.
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(available),
                 [&](const port_name& name) { return !probe_one(os, name).refused; });
    return available;
}

survey_result survey(platform& os, const port_facts& facts, probe_mode mode) {
    candidates found = list_candidates(os);
    return {std::move(found.listing), survey_ports(os, facts, found.names, mode)};
}

port_list serial_ports(platform& os) {
    return probe_ports(os, candidate_ports(os));
}

}  // namespace discovery::detail
