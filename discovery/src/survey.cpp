// survey has a file of its own, so that a program that only lists ports
// links none of what survey reads besides the probes.

#include "candidates.hpp"
#include "hooks.hpp"
#include "platform.hpp"
#include "port_facts.hpp"
#include "assembly.hpp"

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

std::optional<port_name> candidate_name(std::string_view name) {
    return detail::candidate_named(*detail::native_platform(), name);
}

survey_result survey_of(const port_list& names, probe_mode mode) {
    return detail::survey_of(*detail::native_platform(), *detail::native_port_facts(), names, mode);
}

}  // namespace discovery
