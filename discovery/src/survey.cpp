// survey has a file of its own, so that a program that only lists ports
// links none of what survey reads besides the probes.

#include "platform.hpp"
#include "port_facts.hpp"
#include "probe.hpp"

#include <discovery/discovery.hpp>

namespace discovery {

std::vector<port_report> survey() {
    return survey_with_listing().ports;
}

survey_result survey_with_listing() {
    return survey_with_listing(probe_mode::open);
}

survey_result survey_with_listing(probe_mode mode) {
    return detail::survey(*detail::native_platform(), *detail::native_port_facts(), mode);
}

}  // namespace discovery
