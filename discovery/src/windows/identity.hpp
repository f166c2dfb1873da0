#pragma once

// Which device is behind each COM port, from SetupAPI.

#include <discovery/discovery.hpp>

#include <vector>

namespace discovery::detail {

struct com_port_identity {
    port_name name;  // "COM3", from the device's PortName
    port_identity identity;
};

// Every present device of the COM port interface class that has a port name,
// with its friendly name, its service as the driver, and what its instance id
// tells (completed from its parent for one interface of a composite device or
// a port under a vendor's bus driver). Opens no port. Gives an empty list
// where SetupAPI gives nothing (as under Wine, which may list no devices).
[[nodiscard]] std::vector<com_port_identity> read_com_port_identities();

}  // namespace discovery::detail
