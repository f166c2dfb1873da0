// Finds the USB interfaces that a tty driver of the running kernel would
// serve but that have no tty: the driver is named from the kernel's own
// alias table, matched as modprobe matches it, and what keeps it from the
// interface is read from sysfs and, for an interface claimed through usbfs,
// from the open files of the processes.

#include "linux/devices_without_port.hpp"

#include "linux/kernel_text.hpp"
#include "linux/open_files.hpp"
#include "linux/identity.hpp"
#include "posix/file_descriptor.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <cerrno>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

namespace fs = std::filesystem;

// modules.alias of a distribution kernel is about 1.5 MB; of a file far
// larger than any kernel's, no more is read.
constexpr std::size_t table_limit = std::size_t{64} << 20U;

// The start of a USB alias line of modules.alias.
constexpr std::string_view usb_alias_prefix = "alias usb:";

// The name that the kernel gives the module in a file name such as
// "kernel/drivers/usb/class/cdc-acm.ko.xz": the base name up to ".ko", with
// "_" for "-" (the kernel's KBUILD_MODNAME, and modprobe's own reading).
std::string module_name_of(std::string_view file) {
    const std::size_t slash = file.rfind('/');
    std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    base = base.substr(0, base.find(".ko"));
    std::string name(base);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Whether a module's file makes it a driver that gives USB devices ttys.
bool gives_usb_ttys(std::string_view file) {
    return file.find("/drivers/usb/serial/") != std::string_view::npos ||
           file.find("/drivers/usb/class/cdc-acm.ko") != std::string_view::npos;
}

// Adds the module of one line of modules.dep ("<file>: <dependencies>") to
// `modules` when it gives USB devices ttys.
void add_usb_tty_module(std::string_view line, std::map<std::string, std::string>& modules) {
    const std::string_view file = line.substr(0, line.find(':'));
    if (file.size() < line.size() && gives_usb_ttys(file)) {
        std::string name = module_name_of(file);
        // The usb-serial core itself serves no device.
        if (name != "usbserial") {
            modules.emplace(std::move(name), std::string(file));
        }
    }
}

bool is_there(const fs::path& path) {
    std::error_code failed;
    return fs::exists(fs::symlink_status(path, failed));
}

// A tty under the interface: cdc_acm registers it on the interface
// (<interface>/tty/ttyACM0), the usb-serial core under a port device of its
// own (<interface>/ttyUSB0/tty/ttyUSB0).
bool has_tty(const fs::path& interface) {
    if (is_there(interface / "tty")) {
        return true;
    }
    std::error_code failed;
    for (fs::directory_iterator entry(interface, failed), end; !failed && entry != end; entry.increment(failed)) {
        if (entry->is_directory(failed) && is_there(entry->path() / "tty")) {
            return true;
        }
    }
    return false;
}

// The port devices that a usb-serial driver made under the interface and
// that no driver has, by name. usb_serial_probe() in
// drivers/usb/serial/usb-serial.c adds one device of the usb-serial bus per
// port (<interface>/ttyUSB0), and usb_serial_device_probe() in bus.c, the
// port's probe, registers its tty only once the port's driver took it: a
// port device without a driver link has no tty, and none comes of it.
std::vector<std::string> ports_without_driver(const fs::path& interface) {
    std::vector<std::string> ports;
    std::error_code failed;
    for (fs::directory_iterator entry(interface, failed), end; !failed && entry != end; entry.increment(failed)) {
        std::error_code unlinked;
        const fs::path bus = fs::read_symlink(entry->path() / "subsystem", unlinked);
        if (!unlinked && bus.filename() == "usb-serial" && !is_there(entry->path() / "driver") &&
            !is_there(entry->path() / "tty")) {
            ports.push_back(entry->path().filename().string());
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

// The CDC ACM class of an interface: class 2 (communications), subclass 2
// (abstract control model), as bInterfaceClass and bInterfaceSubClass
// ("%02x", drivers/usb/core/sysfs.c) give them.
bool is_cdc_acm_class(const fs::path& interface) {
    return read_attribute((interface / "bInterfaceClass").string()) == "02" &&
           read_attribute((interface / "bInterfaceSubClass").string()) == "02";
}

// The kernel's tables of its modules, read once a call needs them.
struct module_tables {
    std::vector<module_alias> aliases;         // of the modules in `files` only
    std::map<std::string, std::string> files;  // the USB tty modules
};

// Calls `visit` with each line of a table of the modules' directory, read in
// pieces: modules.alias is over a megabyte, of which a match needs a few
// hundred lines, so the whole is never held at once. Read only where it is a
// regular file (the directory is root's, but what stands there is not the
// kernel's own), up to table_limit; false where it cannot be read.
template <typename visitor>
bool for_each_table_line(const fs::path& file, const visitor& visit) {
    // Asked of the name first: a link there to a serial port, or a device
    // node, must not be opened (chrdev_open in fs/char_dev.c runs its
    // driver's open, which raises DTR and RTS); then of the descriptor, in
    // case the name was replaced in between.
    struct stat named {};
    if (::stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return false;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const file_descriptor table(fd);
    struct stat node {};
    if (::fstat(fd, &node) != 0 || !S_ISREG(node.st_mode)) {
        return false;
    }
    constexpr std::size_t piece = std::size_t{64} << 10U;
    std::string text;
    std::size_t total = 0;
    for (;;) {
        const std::size_t kept = text.size();
        text.resize(kept + piece);
        const ssize_t count = ::read(fd, text.data() + kept, piece);
        if (count < 0 && errno == EINTR) {
            text.resize(kept);
            continue;
        }
        if (count < 0) {
            return false;
        }
        text.resize(kept + static_cast<std::size_t>(count));
        total += static_cast<std::size_t>(count);
        // The last line, without its line feed, at the end of the file or
        // of what is read of it.
        if (count == 0 || total >= table_limit) {
            for_each_line(text, visit);
            return true;
        }
        const std::size_t last_break = text.rfind('\n');
        if (last_break != std::string::npos) {
            for_each_line(std::string_view(text).substr(0, last_break + 1), visit);
            text.erase(0, last_break + 1);
        }
    }
}

// The USB tty modules of modules.dep, then those of their aliases: an alias
// line is cut into strings only when its module is one of them.
module_tables read_module_tables(const fs::path& modules) {
    module_tables tables;
    // No release known: no table, rather than one of the working directory.
    if (modules.empty()) {
        return tables;
    }
    for_each_table_line(modules / "modules.dep",
                        [&](std::string_view line) { add_usb_tty_module(line, tables.files); });
    if (tables.files.empty()) {
        return tables;
    }
    for_each_table_line(modules / "modules.alias", [&](std::string_view line) {
        if (line.substr(0, usb_alias_prefix.size()) != usb_alias_prefix) {
            return;
        }
        const std::size_t last_space = line.find_last_of(" \t");
        if (last_space != std::string_view::npos && tables.files.count(std::string(line.substr(last_space + 1))) != 0) {
            for (module_alias& alias : parse_usb_aliases(line)) {
                tables.aliases.push_back(std::move(alias));
            }
        }
    });
    return tables;
}

// Whether an interface is a hub's: the hub driver serves every interface of
// the hub class (hub_id_table, USB_CLASS_HUB as bInterfaceClass, and
// hub_probe in drivers/usb/core/hub.c), and no tty driver names that class.
// Every machine's root hubs are such interfaces: a machine whose USB has
// only hubs reads no module table.
bool is_hub(const fs::path& interface) {
    return read_attribute((interface / "bInterfaceClass").string()) == "09";
}

// The processes that have the USB device above `interface` open: its node
// /dev/bus/usb/BBB/DDD, by the number in the device's "dev" attribute (the
// node itself may be missing, as in a container, and is not needed).
std::vector<port_holder> usbfs_holders(const fs::path& interface, const fs::path& proc) {
    const std::optional<std::string> text = read_attribute((interface.parent_path() / "dev").string());
    const std::optional<dev_t> number = text ? parse_device_number(*text) : std::nullopt;
    if (!number) {
        return {};
    }
    const device_holders found = read_device_holders(proc.string(), *number, 0);
    std::vector<port_holder> holders(found.found.size());
    std::transform(found.found.begin(), found.found.end(), holders.begin(), [](const device_holder& holder) {
        return port_holder{holder.pid, holder.command};
    });
    return holders;
}

// Whether `driver` serves another interface of the USB device that
// `interface` belongs to: a loaded driver that took a sibling and not this
// one left it on purpose. ftdi_sio does so with the interfaces that JTAG
// adapters keep for JTAG (ftdi_jtag_probe and its kin in
// drivers/usb/serial/ftdi_sio.c answer ENODEV for them, "Ignoring serial
// port reserved for JTAG"), and the interface is no device whose port went
// missing.
bool serves_a_sibling(const fs::path& interface, const std::string& driver) {
    std::error_code failed;
    const std::string own = interface.filename().string();
    const std::string device_prefix = own.substr(0, own.find(':') + 1);
    for (fs::directory_iterator entry(interface.parent_path(), failed), end; !failed && entry != end;
         entry.increment(failed)) {
        const std::string name = entry->path().filename().string();
        if (name == own || name.rfind(device_prefix, 0) != 0) {
            continue;
        }
        std::error_code unlinked;
        const fs::path bound = fs::read_symlink(entry->path() / "driver", unlinked);
        if (!unlinked && bound.filename() == driver) {
            return true;
        }
    }
    return false;
}

// Why a tty driver that is not bound to the interface does not serve it.
device_without_port::kind unbound_problem(const std::string& wanted, const module_tables& tables,
                                          const linux_roots& roots) {
    using kind = device_without_port::kind;
    const auto file = tables.files.find(wanted);
    if (file == tables.files.end() || !is_there(roots.modules / file->second)) {
        return kind::driver_missing;
    }
    // Loaded, and still not bound: its probe refused the interface, or a
    // program that had claimed it let it go without giving it back.
    return is_there(roots.sysfs / "module" / wanted) ? kind::driver_failed : kind::driver_not_loaded;
}

}  // namespace

std::vector<module_alias> parse_usb_aliases(std::string_view modules_alias) {
    std::vector<module_alias> aliases;
    for_each_line(modules_alias, [&](std::string_view line) {
        const std::vector<std::string_view> parts = words(line);
        if (parts.size() == 3 && parts[0] == "alias" && parts[1].substr(0, 4) == "usb:") {
            aliases.push_back(module_alias{std::string(parts[1]), std::string(parts[2])});
        }
    });
    return aliases;
}

bool alias_matches(const std::string& pattern, const std::string& modalias) {
    return ::fnmatch(pattern.c_str(), modalias.c_str(), 0) == 0;
}

std::map<std::string, std::string> parse_usb_tty_modules(std::string_view modules_dep) {
    std::map<std::string, std::string> modules;
    for_each_line(modules_dep, [&](std::string_view line) { add_usb_tty_module(line, modules); });
    return modules;
}

std::vector<device_without_port> read_devices_without_port(const linux_roots& roots) {
    return read_devices_without_port(roots, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

std::vector<device_without_port> read_devices_without_port(const linux_roots& roots,
                                                           const std::function<void()>& pause) {
    const fs::path listing = roots.sysfs / "bus" / "usb" / "devices";
    std::vector<std::string> interfaces;
    std::error_code failed;
    for (fs::directory_iterator entry(listing, failed), end; !failed && entry != end; entry.increment(failed)) {
        // Interfaces are named "<bus>-<ports>:<configuration>.<interface>"
        // (usb_set_configuration() in drivers/usb/core/message.c), devices
        // without the colon.
        if (std::string name = entry->path().filename().string(); name.find(':') != std::string::npos) {
            interfaces.push_back(std::move(name));
        }
    }
    std::sort(interfaces.begin(), interfaces.end());

    std::optional<module_tables> tables;
    std::vector<device_without_port> found;
    // Interfaces whose driver has them but not all of their ports, to be
    // read again after the pause.
    std::vector<device_without_port> unsettled;
    for (const std::string& name : interfaces) {
        const fs::path at = fs::canonical(listing / name, failed);
        if (failed) {
            continue;
        }
        // The driver that made the port devices is the interface's own: no
        // module table is needed to name it.
        if (std::vector<std::string> ports = ports_without_driver(at); !ports.empty()) {
            device_without_port& device = unsettled.emplace_back();
            device.device = (listing / name).string();
            device.identity = read_usb_interface_identity(at);
            device.wanted_driver = device.identity.driver;
            device.problem = device_without_port::kind::driver_failed;
            device.ports_without_driver = std::move(ports);
            continue;
        }
        if (has_tty(at)) {
            continue;
        }
        const std::optional<std::string> modalias = read_attribute((at / "modalias").string());
        if (!modalias || is_hub(at)) {
            continue;
        }
        if (!tables) {
            tables = read_module_tables(roots.modules);
        }
        const auto served_by =
            std::find_if(tables->aliases.begin(), tables->aliases.end(),
                         [&](const module_alias& alias) { return alias_matches(alias.pattern, *modalias); });
        std::string wanted = served_by == tables->aliases.end() ? std::string() : served_by->module;
        if (wanted.empty()) {
            // A CDC ACM interface is cdc_acm's by its class, whether or not
            // this kernel has the module.
            if (!is_cdc_acm_class(at)) {
                continue;
            }
            wanted = "cdc_acm";
        }
        device_without_port device;
        device.identity = read_usb_interface_identity(at);
        const std::string& current = device.identity.driver;
        // Its driver has it and every port device that it made has its
        // driver: the tty is still to come (the port's probe registers it).
        if (current == wanted) {
            continue;
        }
        device.device = (listing / name).string();
        device.wanted_driver = std::move(wanted);
        if (current == "usbfs") {
            // A program claimed the interface through /dev/bus/usb
            // (USBDEVFS_CLAIMINTERFACE, after USBDEVFS_DISCONNECT where a
            // driver had it): the kernel binds it to usbfs_driver,
            // drivers/usb/core/devio.c.
            device.problem = device_without_port::kind::claimed_by_program;
            device.holders = usbfs_holders(at, roots.proc);
        } else if (!current.empty()) {
            device.problem = device_without_port::kind::bound_elsewhere;
        } else {
            device.problem = unbound_problem(device.wanted_driver, *tables, roots);
            if (device.problem == device_without_port::kind::driver_failed &&
                serves_a_sibling(at, device.wanted_driver)) {
                continue;
            }
        }
        found.push_back(std::move(device));
    }
    if (unsettled.empty()) {
        return found;
    }
    // A port device is also without its driver for a moment on its way in
    // and out: device_add() in drivers/base/core.c shows its directory
    // before bus_probe_device() binds its driver (later still where the
    // probe is asynchronous, driver_async_probe=), and device_del() unbinds
    // the driver before the directory goes. A port still without its driver
    // after a pause is settled: its probe failed, or never ran (the bus's
    // drivers_autoprobe off). The pause is taken once, and only when such a
    // port is seen, which is rare: every other reading costs nothing more.
    pause();
    for (device_without_port& device : unsettled) {
        const fs::path at = fs::canonical(device.device, failed);
        if (failed) {
            continue;
        }
        const std::vector<std::string> now = ports_without_driver(at);
        std::vector<std::string> still;
        std::set_intersection(device.ports_without_driver.begin(), device.ports_without_driver.end(), now.begin(),
                              now.end(), std::back_inserter(still));
        if (!still.empty()) {
            device.ports_without_driver = std::move(still);
            found.push_back(std::move(device));
        }
    }
    std::sort(found.begin(), found.end(),
              [](const device_without_port& a, const device_without_port& b) { return a.device < b.device; });
    return found;
}

}  // namespace discovery::detail
