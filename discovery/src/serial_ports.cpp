// The listing of ports: what a program that only lists ports links.

#include "hooks.hpp"
#include "platform.hpp"
#include "probe.hpp"

#include <discovery/discovery.hpp>

namespace discovery {

port_list serial_ports() {
    return detail::serial_ports(*detail::native_platform());
}

}  // namespace discovery
