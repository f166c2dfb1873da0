#pragma once

// Whether the system's device manager has finished setting up a node that
// just appeared, so that a watch reports the node as it will stay.

#include <string>

namespace discovery::detail {

// Linux: udev, where it runs, gives a new node its owner, group and mode and
// makes its stable names, then writes its database entry; a node that it
// sets up is done once that entry exists. Elsewhere, and for a node that no
// device manager sets up, true.
[[nodiscard]] bool device_manager_done(const std::string& port_name);

}  // namespace discovery::detail
