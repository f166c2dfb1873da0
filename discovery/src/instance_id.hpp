#pragma once

// Windows device instance ids, read as text so that the rules can be checked
// on any system: "USB\VID_0403&PID_6001\A50285BI" is the enumerator, the
// device id and the instance, separated by backslashes.

#include <discovery/discovery.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::detail {

// What an instance id tells of a device: the USB vendor and product ids
// (VID_ and PID_ in the device id, whose parts are separated by "&", or by
// "+" under a vendor's bus driver such as FTDIBUS), the interface of a
// composite device (MI_), the serial number and the bus ("usb" for any id
// with USB ids, else the enumerator in lower case: "acpi", "pci").
// The instance part is a serial number only where the USB hub driver made it
// from the device's own, unique one; where the device reports none, or for
// one interface of a composite device, Windows makes it up, and such an
// instance holds "&". Other enumerators' instances are never serial numbers.
[[nodiscard]] port_identity identity_of_instance_id(std::string_view instance_id);

// The serial number of a port whose own instance id gives none (one
// interface of a composite device, or a port under a vendor's bus driver),
// taken from its parent device's instance id when that is the same USB device
// (same ids) and its instance is a serial number; empty otherwise.
[[nodiscard]] std::string serial_of_parent(const port_identity& port, std::string_view parent_instance_id);

// What SetupAPI tells of one device of the COM port interface, as text.
struct device_record {
    std::string instance_id;         // SetupDiGetDeviceInstanceIdW
    std::string parent_instance_id;  // CM_Get_Parent, CM_Get_Device_IDW; empty if none
    std::string friendly_name;       // SPDRP_FRIENDLYNAME
    std::string service;             // SPDRP_SERVICE
};

// The identity of a device from what SetupAPI tells of it: its instance id,
// completed from its parent's where the port's own gives no serial number
// (one interface of a composite device, a port under a vendor's bus
// driver), its friendly name and its service as the driver.
[[nodiscard]] port_identity identity_of_device(const device_record& device);

// What SetupAPI and the configuration manager tell of a present device
// whose node has a problem (CM_Get_DevNode_Status: DN_HAS_PROBLEM).
struct problem_device_record {
    device_record device;
    std::vector<std::string> compatible_ids;  // SPDRP_COMPATIBLEIDS
    bool ports_class = false;                 // its setup class is Ports (GUID_DEVCLASS_PORTS)
    std::uint32_t problem = 0;                // its CM_PROB_* number, which Device Manager shows as "Code n"
};

// What a problem number means for a device that should have been a port,
// or nothing for a problem that does not keep a driver from serving it
// (the device was removed, or is being reinstalled).
[[nodiscard]] std::optional<device_without_port::kind> kind_of_problem(std::uint32_t problem) noexcept;

// A device with a problem as a device without a port, if it would be a
// serial port: one of the Ports class (a driver was installed for it), an
// interface of the USB CDC ACM class, or a device of a maker of USB serial
// adapters (FTDI, Prolific, Silicon Labs, WCH) that has no driver at all.
// Its detail and advice are left to be written.
[[nodiscard]] std::optional<device_without_port> device_without_port_of(const problem_device_record& record);

}  // namespace discovery::detail
