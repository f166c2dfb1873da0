// Calls the operations of the library and checks that they agree.

#include <discovery/discovery.hpp>

#include <chrono>
#include <iostream>
#include <vector>

namespace {

discovery::port_list available_names(const std::vector<discovery::port_report>& reports) {
    discovery::port_list available;
    for (const discovery::port_report& report : reports) {
        if (report.state == discovery::port_state::available) {
            available.push_back(report.name);
        }
    }
    return available;
}

}  // namespace

int main() {
    const discovery::port_list ports = discovery::serial_ports();
    const std::vector<discovery::port_report> reports = discovery::survey();
    const discovery::survey_result listed = discovery::survey_with_listing();
    std::cout << ports.size() << " port(s) available of " << reports.size() << " candidate(s)\n";
    if (available_names(reports) != ports || available_names(listed.ports) != ports) {
        std::cerr << "survey and serial_ports disagree\n";
        return 1;
    }
    // A watch starts from the same survey, and nothing has changed since.
    discovery::port_watcher watcher;
    if (available_names(watcher.initial_survey().ports) != ports ||
        !watcher.wait(std::chrono::milliseconds(0)).empty()) {
        std::cerr << "the watch disagrees\n";
        return 1;
    }
    return 0;
}
