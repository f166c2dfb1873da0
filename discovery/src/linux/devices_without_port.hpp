#pragma once

// The USB interfaces that a tty driver of the running kernel would serve but
// that have no tty, found in sysfs and the kernel's module tables without
// opening any device.

#include <discovery/discovery.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace discovery::detail {

// Where the tables are: normally "/sys", "/lib/modules/<release>" of the
// running kernel (empty where the release is unknown: no module table), and
// "/proc".
struct linux_roots {
    std::filesystem::path sysfs;
    std::filesystem::path modules;
    std::filesystem::path proc;
};

// One line "alias <pattern> <module>" of modules.alias whose pattern is a USB
// one ("usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in*"), as do_usb_entry() in
// scripts/mod/file2alias.c writes them.
struct module_alias {
    std::string pattern;
    std::string module;

    bool operator==(const module_alias&) const = default;
};

// The USB aliases of modules.alias, in the file's order.
[[nodiscard]] std::vector<module_alias> parse_usb_aliases(std::string_view modules_alias);

// Whether a device's modalias ("usb:v0403p6001d0600dc00dsc00dp00icFFiscFFipFFin00",
// usb_uevent() in drivers/usb/core/message.c) matches an alias pattern, read
// as modprobe reads it: fnmatch(3) with no flags.
[[nodiscard]] bool alias_matches(const std::string& pattern, const std::string& modalias);

// The modules of modules.dep that give ttys for USB devices, by name (with
// "_" for "-", as the kernel names modules), each with its file relative to
// the modules' directory: the usb-serial drivers (drivers/usb/serial) and
// cdc_acm (drivers/usb/class/cdc-acm).
[[nodiscard]] std::map<std::string, std::string> parse_usb_tty_modules(std::string_view modules_dep);

// The USB interfaces under <sysfs>/bus/usb/devices that have no tty while a
// tty driver would serve them, in name order, with their problem, identity,
// wanted driver and, for one claimed through usbfs, the processes that have
// its /dev/bus/usb node open (from <proc>). Detail and advice are left to
// the report. Opens no device: only sysfs attributes, the module tables and
// the walk of <proc>, where an interface is claimed. An interface whose
// driver has it but not a port device that it made under it is one
// (driver_failed, with ports_without_driver) if the port is still without
// its driver after `pause`, which is called once, and only then; the first
// form pauses 100 ms.
[[nodiscard]] std::vector<device_without_port> read_devices_without_port(const linux_roots& roots);
[[nodiscard]] std::vector<device_without_port> read_devices_without_port(const linux_roots& roots,
                                                                         const std::function<void()>& pause);

}  // namespace discovery::detail
