// The listing of ports and the French labels of states and changes: what a
// program that only lists ports links.

#include "hooks.hpp"
#include "platform.hpp"
#include "probe.hpp"

#include <discovery/discovery.hpp>

namespace discovery {

port_list serial_ports() {
    return detail::serial_ports(*detail::native_platform());
}

std::string_view label(port_state state) noexcept {
    switch (state) {
    case port_state::available: return "disponible";
    case port_state::absent: return "absent";
    case port_state::permission_denied: return "accès refusé";
    case port_state::in_use: return "occupé";
    case port_state::not_a_serial_device: return "pas un port série";
    case port_state::no_hardware: return "pas de matériel";
    case port_state::not_responding: return "ne répond pas";
    case port_state::other_error: return "autre erreur";
    case port_state::not_probed: return "non essayé";
    }
    return "autre erreur";
}

std::string_view label(port_change change) noexcept {
    switch (change) {
    case port_change::added: return "ajouté";
    case port_change::removed: return "retiré";
    case port_change::changed: return "modifié";
    }
    return "modifié";
}

std::string_view label(device_without_port::kind problem) noexcept {
    using kind = device_without_port::kind;
    switch (problem) {
    case kind::driver_not_loaded: return "pilote non chargé";
    case kind::driver_missing: return "pilote absent";
    case kind::bound_elsewhere: return "pris par un autre pilote";
    case kind::claimed_by_program: return "réclamé par un programme";
    case kind::driver_failed: return "pilote en échec";
    }
    return "pilote en échec";
}

}  // namespace discovery
