#include "probe.hpp"

#include "candidates.hpp"
#include "states.hpp"

#include <functional>
#include <system_error>
#include <utility>

namespace discovery::detail {
namespace {

// The one probing path: opens and at once closes each candidate, in order,
// and hands each outcome to `take` as it comes, so that a caller keeps only
// what it needs.
void probe_each(platform& os, const port_list& candidates, report_detail detail,
                const std::function<void(port_report&&)>& take) {
    const bool explained = detail == report_detail::explained;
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
        take(std::move(report));
    }
}

}  // namespace

std::vector<port_report> survey_ports(platform& os, const port_list& candidates, report_detail detail) {
    std::vector<port_report> reports;
    reports.reserve(candidates.size());
    probe_each(os, candidates, detail, [&](port_report&& report) { reports.push_back(std::move(report)); });
    return reports;
}

port_list probe_ports(platform& os, const port_list& candidates) {
    port_list available;
    probe_each(os, candidates, report_detail::state_only, [&](port_report&& report) {
        if (report.state == port_state::available) {
            available.push_back(std::move(report.name));
        }
    });
    return available;
}

std::vector<port_report> survey(platform& os) {
    return survey_ports(os, candidate_ports(os));
}

port_list serial_ports(platform& os) {
    return probe_ports(os, candidate_ports(os));
}

}  // namespace discovery::detail
