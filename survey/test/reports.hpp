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

// A CH340 adapter that brltty claimed through usbfs, and an FT232R whose
// driver is not loaded, as the Linux layer and the report give them.
inline std::vector<discovery::device_without_port> devices_without_port() {
    discovery::device_without_port ch340;
    ch340.problem = discovery::device_without_port::kind::claimed_by_program;
    ch340.device = "/sys/bus/usb/devices/1-2:1.0";
    ch340.identity.vendor_id = 0x1a86;
    ch340.identity.product_id = 0x7523;
    ch340.identity.product = "USB Serial";
    ch340.identity.interface_number = 0;
    ch340.identity.driver = "usbfs";
    ch340.identity.bus = "usb";
    ch340.wanted_driver = "ch341";
    ch340.holders = {{812, "brltty"}};
    ch340.detail = "réclamé par brltty (PID 812) par usbfs, à la place du pilote ch341";
    ch340.advice = "arrêter brltty (PID 812), puis rebrancher le périphérique";
    discovery::device_without_port ft232;
    ft232.problem = discovery::device_without_port::kind::driver_not_loaded;
    ft232.device = "/sys/bus/usb/devices/1-1:1.0";
    ft232.identity = ftdi();
    ft232.identity.driver.clear();
    ft232.identity.product = "FT232R\x1b[2J";
    ft232.wanted_driver = "ftdi_sio";
    ft232.detail = "le pilote ftdi_sio, qui le servirait, n'est pas chargé";
    ft232.advice = "charger le module : modprobe ftdi_sio";
    return {ch340, ft232};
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
