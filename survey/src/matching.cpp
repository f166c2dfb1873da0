// trajet-survey --match: one name on standard output for a script, and on
// standard error, for the person who runs it, why there is no answer.

#include "matching.hpp"

#include "json.hpp"
#include "table.hpp"
#include "text.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace survey {
namespace {

constexpr std::string_view program = "trajet-survey";

// What a person reads of a port: its name and, where known, its device.
std::string port_line(const discovery::port_report& report) {
    std::string line = trajet::printable(report.name);
    if (const std::string device = identity_summary(report.identity); !device.empty()) {
        line += "  " + device;
    }
    return line;
}

std::string differences_text(const std::vector<discovery::match_difference>& found) {
    std::string text;
    for (const discovery::match_difference& difference : found) {
        text += text.empty() ? "" : ", ";
        text += std::string(difference.key) +
                (difference.found.empty() ? " inconnu" : " vaut " + trajet::quote(difference.found));
    }
    return text;
}

bool known(const discovery::port_identity& identity) {
    return identity.vendor_id || !identity.driver.empty() || !identity.serial_number.empty() ||
           !identity.by_id.empty() || !identity.by_path.empty();
}

// No port matches: those whose identity matched but not their state, or
// else the ports that missed the fewest keys; then the devices that match
// but give no port.
void explain_none(const match_request& request, const discovery::match_outcome& outcome, std::ostream& err) {
    err << program << ": aucun port ne correspond à " << trajet::quote(request.typed) << '\n';
    std::vector<std::pair<const discovery::port_report*, std::vector<discovery::match_difference>>> nearest;
    if (!outcome.probed.empty()) {
        std::transform(outcome.probed.begin(), outcome.probed.end(), std::back_inserter(nearest),
                       [&](const discovery::port_report& report) {
                           return std::pair(&report, discovery::differences(request.wanted, report));
                       });
    } else {
        std::size_t fewest = 0;
        for (const discovery::port_report& report : outcome.seen.ports) {
            if (!known(report.identity)) {
                continue;
            }
            std::vector<discovery::match_difference> missed = discovery::differences(request.wanted, report.identity);
            if (nearest.empty() || missed.size() < fewest) {
                nearest.clear();
                fewest = missed.size();
            }
            if (missed.size() == fewest) {
                nearest.emplace_back(&report, std::move(missed));
            }
        }
    }
    for (const auto& [report, missed] : nearest) {
        err << "  le plus proche : " << port_line(*report) << " : " << differences_text(missed);
        if (!report->detail.empty() && std::any_of(missed.begin(), missed.end(),
                                                   [](const auto& difference) { return difference.key == "state"; })) {
            err << " (" << trajet::printable(report->detail) << ")";
        }
        err << '\n';
    }
    for (const discovery::device_without_port& device : outcome.devices_without_port) {
        err << "  branché, mais sans pilote : " << trajet::printable(device.device);
        if (const std::string summary = identity_summary(device.identity); !summary.empty()) {
            err << "  " << summary;
        }
        err << " : " << trajet::printable(device.detail);
        if (!device.advice.empty()) {
            err << " ; " << trajet::printable(device.advice);
        }
        err << '\n';
    }
    if (nearest.empty() && outcome.devices_without_port.empty()) {
        err << "  aucun candidat dont le système connaisse l'appareil\n";
    }
}

// The keys that tell ports of one kind apart: the serial number, the
// interface and the USB path.
std::vector<std::pair<std::string_view, std::string>> telling_keys(const discovery::port_report& report) {
    const discovery::port_identity& identity = report.identity;
    return {
        {"serial_number", identity.serial_number},
        {"interface_number", identity.interface_number ? std::to_string(*identity.interface_number) : std::string()},
        {"by_path", identity.by_path.empty() ? std::string() : identity.by_path.front()},
    };
}

// Several ports match: each with the keys whose values differ between
// them, so that the person adds the one that decides.
void explain_several(const match_request& request, const std::vector<discovery::port_report>& ports,
                     std::ostream& err) {
    err << program << ": " << ports.size() << " ports correspondent à " << trajet::quote(request.typed)
        << " ; ajoutez à --match la clé qui les départage :\n";
    const std::vector<std::pair<std::string_view, std::string>> first = telling_keys(ports.front());
    std::vector<bool> differs(first.size(), false);
    for (const discovery::port_report& report : ports) {
        const std::vector<std::pair<std::string_view, std::string>> keys = telling_keys(report);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            differs[i] = differs[i] || keys[i].second != first[i].second;
        }
    }
    const bool none_differs = std::none_of(differs.begin(), differs.end(), [](bool d) { return d; });
    for (const discovery::port_report& report : ports) {
        err << "  " << port_line(report);
        const std::vector<std::pair<std::string_view, std::string>> keys = telling_keys(report);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if ((differs[i] || none_differs) && !keys[i].second.empty()) {
                err << ' ' << keys[i].first << '=' << trajet::printable(keys[i].second);
            }
        }
        err << '\n';
    }
}

exit_status flushed(std::ostream& out, exit_status status) {
    out.flush();
    return out ? status : exit_status::output_failed;
}

// The answer of a match: the one port's name, or the matching reports as a
// survey document, and why when there is not one port.
exit_status answer(const match_request& request, const discovery::match_outcome& outcome, std::ostream& out,
                   std::ostream& err) {
    const std::vector<discovery::port_report>& ports = outcome.ports;
    if (request.json) {
        discovery::survey_result matching;
        matching.listing = outcome.seen.listing;
        matching.blind_spots = outcome.seen.blind_spots;
        matching.ports = ports;
        matching.devices_without_port = outcome.devices_without_port;
        write_json(out, matching);
    }
    if (ports.size() == 1) {
        const discovery::port_report& port = ports.front();
        if (!request.json) {
            out << trajet::printable(port.name) << '\n';
        }
        // A port that the probe refused is still the answer; the person who
        // runs the script learns why it will not open.
        if (port.state != discovery::port_state::available && port.state != discovery::port_state::not_probed) {
            err << program << ": " << trajet::printable(port.name) << " : " << discovery::label(port.state);
            if (!port.detail.empty()) {
                err << " (" << trajet::printable(port.detail) << ")";
            }
            err << '\n';
        }
        return flushed(out, exit_status::success);
    }
    if (ports.empty()) {
        explain_none(request, outcome, err);
    } else {
        explain_several(request, ports, err);
    }
    return flushed(out, ports.empty() ? exit_status::no_match : exit_status::several_match);
}

// The wait: a watch that opens nothing, whose view of the candidates stands
// for the first survey of each match, so that only the candidates whose
// identity matches are probed, and only when one of them came or changed.
exit_status wait_for_match(const match_request& request, std::ostream& out, std::ostream& err,
                           const report_source& survey, const watch_starter& start_watch) {
    const auto deadline = request.limit ? std::optional(std::chrono::steady_clock::now() + *request.limit)
                                        : std::optional<std::chrono::steady_clock::time_point>();
    std::unique_ptr<watch> watching = start_watch(discovery::probe_mode::no_open, {});
    discovery::survey_result view = watching->initial_survey();
    const auto from_view = [&](discovery::probe_mode mode, const discovery::port_list& names) {
        return names.empty() && mode == discovery::probe_mode::no_open ? view : survey(mode, names);
    };
    discovery::match_outcome outcome = discovery::match_ports(request.wanted, request.mode, from_view);
    // A port whose identity matches but whose state does not yet (held, say)
    // changes in place, which no watch sees: it is probed again, alone, at
    // this interval.
    constexpr std::chrono::seconds state_look{1};
    for (;;) {
        if (outcome.ports.size() == 1) {
            return answer(request, outcome, out, err);
        }
        const bool state_pending = !outcome.probed.empty();
        std::optional<std::chrono::steady_clock::time_point> until = deadline;
        if (state_pending) {
            const auto look = std::chrono::steady_clock::now() + state_look;
            until = deadline ? std::min(*deadline, look) : look;
        }
        const watch_step step = until ? watching->next_until(*until) : watching->next();
        if (step.what == watch_step::kind::output_closed) {
            return exit_status::output_failed;
        }
        if (step.what == watch_step::kind::timed_out && state_pending &&
            (!deadline || std::chrono::steady_clock::now() < *deadline)) {
            outcome = discovery::match_ports(request.wanted, request.mode, from_view);
            continue;
        }
        if (step.what != watch_step::kind::events) {
            // The time is up or the wait was stopped: what was seen last,
            // as a match without --wait tells it (the document too), with
            // the status of no port.
            const exit_status told = answer(request, outcome, out, err);
            return told == exit_status::output_failed ? told : exit_status::no_match;
        }
        bool concerned = false;
        for (const discovery::port_event& event : step.events) {
            auto& ports = view.ports;
            const auto at = std::find_if(ports.begin(), ports.end(), [&](const discovery::port_report& report) {
                return report.name == event.report.name;
            });
            if (event.change == discovery::port_change::removed) {
                if (at != ports.end()) {
                    ports.erase(at);
                }
            } else if (at != ports.end()) {
                *at = event.report;
            } else {
                ports.push_back(event.report);
            }
            concerned = concerned || discovery::differences(request.wanted, event.report.identity).empty();
        }
        for (const discovery::device_event& event : step.devices) {
            auto& devices = view.devices_without_port;
            const auto at = std::find_if(
                devices.begin(), devices.end(),
                [&](const discovery::device_without_port& device) { return device.device == event.device.device; });
            if (at != devices.end()) {
                devices.erase(at);
            }
            if (event.change != discovery::port_change::removed) {
                devices.push_back(event.device);
            }
        }
        if (concerned) {
            outcome = discovery::match_ports(request.wanted, request.mode, from_view);
        } else {
            outcome.seen = view;
        }
    }
}

std::string folded(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// Levenshtein's distance, on bytes.
std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

exit_status run_match(const match_request& request, std::ostream& out, std::ostream& err, const report_source& survey,
                      const watch_starter& start_watch) {
    if (request.wait) {
        return wait_for_match(request, out, err, survey, start_watch);
    }
    return answer(request, discovery::match_ports(request.wanted, request.mode, survey), out, err);
}

std::string nearest_name(std::string_view typed, const discovery::survey_result& seen) {
    const std::string wanted = folded(typed);
    std::string best;
    std::size_t best_distance = 0;
    const auto consider = [&](const std::string& name) {
        const std::size_t slash = name.rfind('/');
        const std::string_view last = slash == std::string::npos ? name : std::string_view(name).substr(slash + 1);
        const std::size_t d = std::min(distance(wanted, folded(name)), distance(wanted, folded(last)));
        // A letter or two amiss, a third of a long name.
        if (d <= std::max<std::size_t>(2, last.size() / 3) && (best.empty() || d < best_distance)) {
            best = name;
            best_distance = d;
        }
    };
    for (const discovery::port_report& report : seen.ports) {
        if (report.state == discovery::port_state::absent) {
            continue;
        }
        consider(report.name);
        for (const std::string& link : report.identity.by_id) {
            consider(link);
        }
        for (const std::string& link : report.identity.by_path) {
            consider(link);
        }
    }
    return best;
}

}  // namespace survey
