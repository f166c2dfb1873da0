#pragma once

// Port reports and surveys made by hand, as the Linux layer gives them, for
// the tests of what trajet-survey writes from them.

#include <discovery/discovery.hpp>

#include <string>
#include <utility>
#include <vector>

namespace trajet_test {

// A report of `name` in `state`, with `detail` and nothing else known.
inline discovery::port_report report(const std::string& name, discovery::port_state state,
                                     const std::string& detail = {}) {
    discovery::port_report r;
    r.name = name;
    r.state = state;
    r.detail = detail;
    return r;
}

// An FTDI FT232R USB adapter, as sysfs tells of it.
inline discovery::port_identity ftdi() {
    discovery::port_identity identity;
    identity.vendor_id = 0x0403;
    identity.product_id = 0x6001;
    identity.serial_number = "A50285BI";
    identity.manufacturer = "FTDI";
    identity.product = "FT232R USB UART";
    identity.interface_number = 0;
    identity.driver = "ftdi_sio";
    identity.bus = "usb";
    return identity;
}

// A survey of `ports` from the listing of /dev.
inline discovery::survey_result linux_survey(std::vector<discovery::port_report> ports) {
    discovery::survey_result result;
    result.listing.directory = "/dev";
    result.listing.pattern = "tty[A-Za-z]*";
    result.ports = std::move(ports);
    return result;
}

}  // namespace trajet_test
