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
};

// One probe: open, and at once close what opened. The two absorbed kinds of
// failure end it as a refusal however they come; anything else goes on up.
probe_result probe_one(platform& os, const port_name& name) {
    try {
        const open_result opened = os.open_serial(name);
        if (opened.refused) {
            return {opened.refused, {}};
        }
        return {os.close_serial(opened.port), {}};
    } catch (const std::system_error& refused) {
        return {refusal{refused.code(), {}, {}}, refused.what()};
    } catch (const serial_error& unusable) {
        return {refusal{{}, unusable.why(), {}}, unusable.what()};
    }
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
        return std::string(refused.what) + " " + name + ": " + refused.error.message();
    }
    return name + std::string(refused.what);
}

}  // namespace

std::vector<port_report> survey_ports(platform& os, const port_facts& facts, const port_list& candidates) {
    os.begin_probes();
    std::vector<port_report> reports;
    reports.reserve(candidates.size());
    for (const port_name& name : candidates) {
        const probe_result result = probe_one(os, name);
        port_report& report = reports.emplace_back();
        report.name = name;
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
    os.begin_probes();
    port_list available;
    // One probe each, in order: copy_if asks its predicate once an element.
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(available),
                 [&](const port_name& name) { return !probe_one(os, name).refused; });
    return available;
}

survey_result survey(platform& os, const port_facts& facts) {
    candidates found = list_candidates(os);
    return {std::move(found.listing), survey_ports(os, facts, found.names)};
}

port_list serial_ports(platform& os) {
    return probe_ports(os, candidate_ports(os));
}

}  // namespace discovery::detail
