#pragma once

// Which device is behind each COM port, from SetupAPI.

#include "instance_id.hpp"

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

// Every present device whose node has a problem (CM_Get_DevNode_Status:
// DN_HAS_PROBLEM), of any setup class, with its problem number, its
// compatible ids and whether it is of the Ports class. Opens nothing.
[[nodiscard]] std::vector<problem_device_record> read_problem_devices();

}  // namespace discovery::detail
