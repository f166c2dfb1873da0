// The one assembly of a survey.

#include "assembly.hpp"

#include "probe.hpp"
#include "words.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace discovery::detail {
namespace {

// The entry name of a path in /dev: "ttyS0" for "/dev/ttyS0".
std::string_view entry_of(const port_name& name) {
    return std::string_view(name).substr(name.rfind('/') + 1);
}

// The serial lines that the system knows whose names are candidates but that
// have no node: after a listing, only when it found no candidate at all (a
// /dev with some nodes is a machine's own, whose other lines are gone or
// elsewhere); for named candidates, those of them that are absent.
std::vector<port_name> lines_without_nodes(const platform& os, const candidates& found,
                                           const std::vector<port_report>& ports,
                                           const std::vector<serial_line_outside>& lines, chosen_candidates chosen) {
    std::vector<port_name> names;
    for (const serial_line_outside& line : lines) {
        const bool without_node =
            chosen == chosen_candidates::listed
                ? found.names.empty() && !found.listing.error && candidate_of_entry(os, entry_of(line.name))
                : std::any_of(ports.begin(), ports.end(), [&](const port_report& report) {
                      return report.name == line.name && report.state == port_state::absent;
                  });
        if (without_node) {
            names.push_back(line.name);
        }
    }
    return names;
}

}  // namespace

std::vector<device_without_port> explained_devices(const port_facts& facts) {
    std::vector<device_without_port> devices = facts.devices_without_port();
    for (device_without_port& device : devices) {
        explain(device);
    }
    return devices;
}

survey_result assemble_survey(platform& os, const port_facts& facts, const candidates& found, probe_mode mode,
                              chosen_candidates chosen) {
    survey_result result;
    result.listing = found.listing;
    result.ports = survey_ports(os, facts, found.names, mode);
    result.blind_spots = os.blind_spots();
    for (blind_spot& spot : result.blind_spots) {
        explain(spot);
    }
    result.devices_without_port = explained_devices(facts);
    machine_facts machine = facts.machine(os.terminal_drivers());
    for (const serial_line_outside& line : machine.serial_lines) {
        if (!candidate_of_entry(os, entry_of(line.name))) {
            result.serial_lines_outside.push_back(line);
        }
    }
    if (std::vector<port_name> names = lines_without_nodes(os, found, result.ports, machine.serial_lines, chosen);
        !names.empty()) {
        result.machine_notes.push_back({machine_note::kind::serial_lines_without_nodes, std::move(names), {}});
    }
    std::move(machine.notes.begin(), machine.notes.end(), std::back_inserter(result.machine_notes));
    for (machine_note& note : result.machine_notes) {
        explain(note);
    }
    return result;
}

survey_result survey(platform& os, const port_facts& facts, probe_mode mode) {
    return assemble_survey(os, facts, list_candidates(os), mode, chosen_candidates::listed);
}

survey_result survey_of(platform& os, const port_facts& facts, const port_list& names, probe_mode mode) {
    const candidates named{candidate_rule(os), checked_candidates(os, names)};
    return assemble_survey(os, facts, named, mode, chosen_candidates::named);
}

}  // namespace discovery::detail
