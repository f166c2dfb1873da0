#pragma once

// Watch events as short lines, "ajouté /dev/ttyUSB0 disponible", for
// assertions on what a watch told and in which order.

#include <discovery/discovery.hpp>

#include <string>
#include <vector>

namespace trajet_test {

inline std::vector<std::string> summary(const std::vector<discovery::port_event>& events) {
    std::vector<std::string> lines;
    lines.reserve(events.size());
    for (const discovery::port_event& event : events) {
        lines.push_back(std::string(discovery::label(event.change)) + " " + event.report.name + " " +
                        std::string(discovery::label(event.report.state)));
    }
    return lines;
}

}  // namespace trajet_test
