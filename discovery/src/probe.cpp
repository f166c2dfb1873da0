#include "probe.hpp"

#include "candidates.hpp"
#include "states.hpp"

#include <system_error>
#include <utility>

namespace discovery::detail {
namespace {

port_list available_names(const std::vector<port_report>& reports) {
    port_list names;
    for (const port_report& report : reports) {
        if (report.state == port_state::available) {
            names.push_back(report.name);
        }
    }
    return names;
}

}  // namespace

std::vector<port_report> survey_ports(platform& os, const port_list& candidates, report_detail detail) {
    const bool explained = detail == report_detail::explained;
    std::vector<port_report> reports;
    reports.reserve(candidates.size());
    for (const port_name& name : candidates) {
        port_report report;
        report.name = name;
        try {
            const port_handle port = os.open_serial(name);
            os.close_serial(port);
        } catch (const std::system_error& refused) {
            report.state = os.refusal_state(refused.code());
            report.error = refused.code();
            if (explained) {
                report.detail = refused.what();
            }
            if (explained && report.state == port_state::permission_denied) {
                if (const std::string group = os.owning_group(name); !group.empty()) {
                    report.detail += " (groupe propriétaire : " + group + ")";
                }
            }
        } catch (const serial_error& unusable) {
            report.state = state_of(unusable.why());
            if (explained) {
                report.detail = unusable.what();
            }
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

port_list probe_ports(platform& os, const port_list& candidates) {
    return available_names(survey_ports(os, candidates, report_detail::state_only));
}

std::vector<port_report> survey(platform& os) {
    return survey_ports(os, candidate_ports(os));
}

port_list serial_ports(platform& os) {
    return probe_ports(os, candidate_ports(os));
}

}  // namespace discovery::detail
