// The survey is written here as Prometheus metrics, whose labels stay valid
// whatever bytes the devices report, and the file that node_exporter reads
// is replaced whole, never seen half written.

#include "metrics.hpp"

#include "json.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace survey {
namespace {

using discovery::port_state;

// The process id serves only to give replace_file a temporary file name of this process's own.
unsigned long this_process() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Every state, in the order of the enumeration, so that each port has one
// series per state (1 for the one it is in): an alert can then last while
// a port stays in a state, and a state left shows as 0, not as a series that
// stops.
constexpr std::array<port_state, 9> all_states{
    port_state::available,           port_state::absent,      port_state::permission_denied, port_state::in_use,
    port_state::not_a_serial_device, port_state::no_hardware, port_state::not_responding,    port_state::other_error,
    port_state::not_probed,
};

using problem = discovery::device_without_port::kind;
// Like all_states, every kind of problem gets its series, at 0 when no device has it, so a count
// per problem never vanishes from the output.
constexpr std::array<problem, 6> all_problems{
    problem::driver_not_loaded,  problem::driver_missing, problem::bound_elsewhere,
    problem::claimed_by_program, problem::driver_failed,  problem::disabled,
};

using spot = discovery::blind_spot::kind;
// Every kind of blind spot, so that trajet_blind_spots has one series per kind, 0 for a kind not
// met in this survey.
constexpr std::array<spot, 6> all_blind_spots{
    spot::processes_unreadable, spot::processes_hidden,       spot::lock_table_unreadable,
    spot::lock_table_cut,       spot::tty_drivers_unreadable, spot::opened_by_name,
};

// A label of text from outside, escaped for people first.
std::string outside(std::string_view name, std::string_view text) {
    return std::string(name) + "=\"" + metrics_label_value(trajet::printable(text)) + "\"";
}

// For label text the program makes itself (hex ids, state, problem and blind spot keys): only the
// exposition escapes, without trajet::printable.
std::string own(std::string_view name, std::string_view text) {
    return std::string(name) + "=\"" + metrics_label_value(text) + "\"";
}

// A missing id gives an empty label value rather than no label, so every info series keeps the
// same set of labels; a known id is written by trajet::append_hex with a width of 4.
std::string usb_id(const std::optional<std::uint16_t>& id) {
    std::string out;
    if (id) {
        trajet::append_hex(out, *id, 4);
    }
    return out;
}

// As usb_id, with a width of 2 for the interface number.
std::string interface_number(const std::optional<std::uint8_t>& number) {
    std::string out;
    if (number) {
        trajet::append_hex(out, *number, 2);
    }
    return out;
}

// Only the first of the by-id or by-path names becomes a label; empty when the port has none.
std::string first_of(const std::vector<std::string>& names) {
    return names.empty() ? std::string() : names.front();
}

// Heads each family with its HELP and TYPE lines; every family written here is a gauge.
void family(std::ostream& out, std::string_view name, std::string_view help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << " gauge\n";
}

}  // namespace

std::string metrics_label_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes other than these three pass through unchanged, so text from outside must be made
    // printable first, as outside() does.
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

void write_metrics(std::ostream& out, const discovery::survey_result& survey,
                   std::chrono::system_clock::time_point time) {
    // With no port, the port families are left out entirely, headers included; the families for
    // devices without a port, blind spots and the timestamp follow in every case.
    if (!survey.ports.empty()) {
        family(out, "trajet_port_info", "Identité de chaque port candidat (toujours 1).");
        for (const discovery::port_report& report : survey.ports) {
            const discovery::port_identity& id = report.identity;
            out << "trajet_port_info{" << outside("port", report.name) << ',' << own("vendor_id", usb_id(id.vendor_id))
                << ',' << own("product_id", usb_id(id.product_id)) << ',' << outside("serial", id.serial_number) << ','
                << outside("manufacturer", id.manufacturer) << ',' << outside("product", id.product) << ','
                << own("interface", interface_number(id.interface_number)) << ',' << outside("driver", id.driver) << ','
                << outside("bus", id.bus) << ',' << outside("by_id", first_of(id.by_id)) << ','
                << outside("by_path", first_of(id.by_path)) << "} 1\n";
        }
        family(out, "trajet_port_state", "1 pour l'état où est le port, 0 pour les autres.");
        for (const discovery::port_report& report : survey.ports) {
            // Each port gets nine lines, one per state in all_states, exactly one of them at 1:
            // the state in report.state.
            for (const port_state state : all_states) {
                out << "trajet_port_state{" << outside("port", report.name) << ','
                    << own("state", discovery::state_key(state)) << "} " << (state == report.state ? 1 : 0) << '\n';
            }
        }
        family(out, "trajet_port_holders", "Nombre de processus qui ont le port ouvert.");
        for (const discovery::port_report& report : survey.ports) {
            out << "trajet_port_holders{" << outside("port", report.name) << "} " << report.holders.size() << '\n';
        }
        // A count that is unknown (a /proc that hides processes) has no
        // series: the blind spot says why.
        const bool any_known = std::any_of(survey.ports.begin(), survey.ports.end(),
                                           [](const discovery::port_report& r) { return r.holders_not_inspected; });
        if (any_known) {
            family(out, "trajet_port_holders_not_inspected",
                   "Nombre de processus dont les fichiers ouverts n'ont pu être vus.");
            for (const discovery::port_report& report : survey.ports) {
                // A port whose count of uninspected processes is empty gets no line in this
                // family.
                if (report.holders_not_inspected) {
                    out << "trajet_port_holders_not_inspected{" << outside("port", report.name) << "} "
                        << *report.holders_not_inspected << '\n';
                }
            }
        }
    }
    family(out, "trajet_devices_without_port", "Nombre de périphériques sans port, par problème.");
    for (const problem kind : all_problems) {
        // One pass over the devices per kind of problem, so a kind no device has still writes its
        // line with 0.
        const auto count =
            std::count_if(survey.devices_without_port.begin(), survey.devices_without_port.end(),
                          [kind](const discovery::device_without_port& device) { return device.problem == kind; });
        out << "trajet_devices_without_port{" << own("problem", problem_key(kind)) << "} " << count << '\n';
    }
    // Unlike the counts above, the per-device info family is written only when there is at least
    // one device.
    if (!survey.devices_without_port.empty()) {
        family(out, "trajet_device_without_port_info", "Chaque périphérique sans port (toujours 1).");
        for (const discovery::device_without_port& device : survey.devices_without_port) {
            const discovery::port_identity& id = device.identity;
            out << "trajet_device_without_port_info{" << outside("device", device.device) << ','
                << own("problem", problem_key(device.problem)) << ',' << own("vendor_id", usb_id(id.vendor_id)) << ','
                << own("product_id", usb_id(id.product_id)) << ',' << outside("serial", id.serial_number) << ','
                << outside("product", id.product) << ',' << outside("wanted_driver", device.wanted_driver) << "} 1\n";
        }
    }
    family(out, "trajet_blind_spots", "Nombre de tables que le relevé n'a pu lire, par sorte.");
    for (const spot kind : all_blind_spots) {
        const auto count = std::count_if(survey.blind_spots.begin(), survey.blind_spots.end(),
                                         [kind](const discovery::blind_spot& seen) { return seen.what == kind; });
        out << "trajet_blind_spots{" << own("kind", blind_spot_key(kind)) << "} " << count << '\n';
    }
    family(out, "trajet_survey_timestamp_seconds", "Heure du relevé, en secondes depuis 1970 (UTC).");
    // Seconds with a three-digit fraction: millis 1234005 gives 1000 + 5 = 1005, whose first digit
    // is dropped to leave "005", written as "1234.005".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const auto fraction = std::to_string(1000 + millis % 1000).substr(1);
    out << "trajet_survey_timestamp_seconds " << millis / 1000 << '.' << fraction << '\n';
}

void apply_changes(discovery::survey_result& current, const std::vector<discovery::port_event>& ports,
                   const std::vector<discovery::device_event>& devices) {
    for (const discovery::port_event& event : ports) {
        auto& list = current.ports;
        // Ports are found by name; only the first report with that name is replaced or erased.
        const auto at = std::find_if(list.begin(), list.end(), [&event](const discovery::port_report& report) {
            return report.name == event.report.name;
        });
        // Removing a name that is not in the list does nothing; any other change of an unknown
        // name appends it, so an added port goes last and a changed one keeps its position.
        if (event.change == discovery::port_change::removed) {
            if (at != list.end()) {
                list.erase(at);
            }
        } else if (at != list.end()) {
            *at = event.report;
        } else {
            list.push_back(event.report);
        }
    }
    for (const discovery::device_event& event : devices) {
        auto& list = current.devices_without_port;
        // Devices without a port are matched by their device field, with the same rules as ports
        // above.
        const auto at = std::find_if(list.begin(), list.end(), [&event](const discovery::device_without_port& d) {
            return d.device == event.device.device;
        });
        if (event.change == discovery::port_change::removed) {
            if (at != list.end()) {
                list.erase(at);
            }
        } else if (at != list.end()) {
            *at = event.device;
        } else {
            list.push_back(event.device);
        }
    }
}

void replace_file(const std::string& path, std::string_view text) {
    // The name is UTF-8 on every system (Windows' arguments are read as
    // such), which a path of char8_t takes as it is.
    const std::filesystem::path target(std::u8string(path.begin(), path.end()));
    // The temporary file is this process's own, so that two programs that
    // write the same file at once replace it in turn instead of mixing their
    // texts in one temporary file.
    std::filesystem::path temporary = target;
    // Target "metrics.prom" in process 4242 gives "metrics.prom.4242.tmp", in the same directory,
    // so the rename below stays on one file system.
    temporary += ".";
    temporary += std::to_string(this_process());
    temporary += ".tmp";
    // Every failure goes through here: the temporary is removed, any error from that removal is
    // dropped so that the first error is the one thrown, with the quoted path in the message.
    const auto fail = [&temporary](std::error_code error, const std::string& what) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::system_error(error, what);
    };
    {
        // Truncating means a leftover temporary of an earlier process that had the same id is
        // overwritten rather than appended to.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a write error that appears only at flush still sets the
        // stream state tested next.
        file.close();
        if (!file) {
            // A stream need not set errno; when it is 0, EIO is reported instead so that the
            // thrown error never reads as success.
            fail(std::error_code(errno == 0 ? EIO : errno, std::generic_category()),
                 "écriture de " + trajet::quote(path));
        }
    }
#ifdef _WIN32
    // MoveFileExW replaces a file that exists, as rename(2) does elsewhere.
    if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        // GetLastError returns a Windows error code, hence system_category rather than
        // generic_category.
        fail(std::error_code(static_cast<int>(GetLastError()), std::system_category()),
             "remplacement de " + trajet::quote(path));
    }
#else
    std::error_code error;
    // Renaming over the target replaces it in one step, so the collector reads either the old text
    // or the new one whole.
    std::filesystem::rename(temporary, target, error);
    if (error) {
        fail(error, "remplacement de " + trajet::quote(path));
    }
#endif
}

}  // namespace survey
