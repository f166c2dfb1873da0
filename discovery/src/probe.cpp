#include "probe.hpp"

#include "candidates.hpp"

#include <system_error>

namespace discovery::detail {

port_list probe_ports(platform& os, const port_list& candidates) {
    port_list available;
    for (const port_name& name : candidates) {
        try {
            const port_handle port = os.open_serial(name);
            os.close_serial(port);
            available.push_back(name);
        } catch (const std::system_error&) {
            // The operating system refused: not available now.
        } catch (const serial_error&) {
            // Opened, but it cannot serve as a serial port now.
        }
    }
    return available;
}

port_list serial_ports(platform& os) {
    return probe_ports(os, candidate_ports(os));
}

}  // namespace discovery::detail
