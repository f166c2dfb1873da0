// The identity of each port from sysfs trees with the device shapes of real
// machines: USB serial converters, a CDC-ACM board, serial-core UARTs on PCI,
// PnP, AMBA and platform buses (with the serial-base layout of Linux 6.8 and
// later, and one without it), and terminals with no device.

#include "linux/identity.hpp"
#include "private_dev.hpp"
#include "sysfs_tree.hpp"

#include <discovery/discovery.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace discovery {

// Failures show the whole identity.
void PrintTo(const port_identity& identity, std::ostream* out) {
    const auto number = [](const auto& value) { return value ? std::to_string(*value) : std::string("-"); };
    *out << "{vendor " << number(identity.vendor_id) << ", product " << number(identity.product_id) << ", serial '"
         << identity.serial_number << "', manufacturer '" << identity.manufacturer << "', product '" << identity.product
         << "', interface " << number(identity.interface_number) << ", driver '" << identity.driver << "', bus '"
         << identity.bus << "', by-id";
    for (const std::string& name : identity.by_id) {
        *out << " " << name;
    }
    *out << ", by-path";
    for (const std::string& name : identity.by_path) {
        *out << " " << name;
    }
    *out << "}";
}

}  // namespace discovery

namespace {

using discovery::port_identity;
using discovery::detail::read_tty_identity;
using discovery::detail::tty_name_of_device;
using trajet_test::sysfs_tree;

constexpr const char* xhci = "pci0000:00/0000:00:14.0";

// Every shape in one tree, as on one machine.
void build_machine(sysfs_tree& tree) {
    const std::string bus1 = std::string(xhci) + "/usb1";
    tree.device("pci0000:00", "pci")
        .device(xhci, "pci", "xhci_hcd")
        // The root hub is a USB device too, with ids of its own: the climb
        // must stop at the first device above the interface.
        .device(bus1, "usb", "usb")
        .attribute(bus1, "idVendor", "1d6b")
        .attribute(bus1, "idProduct", "0002");

    // FTDI FT232R: drivers/usb/serial puts a usb-serial port device,
    // ttyUSB0, under the interface, and the tty under that.
    const std::string ftdi = bus1 + "/1-1";
    tree.device(ftdi, "usb", "usb")
        .attribute(ftdi, "idVendor", "0403")
        .attribute(ftdi, "idProduct", "6001")
        .attribute(ftdi, "serial", "A50285BI")
        .attribute(ftdi, "manufacturer", "FTDI")
        .attribute(ftdi, "product", "FT232R USB UART")
        .device(ftdi + "/1-1:1.0", "usb", "ftdi_sio")
        .attribute(ftdi + "/1-1:1.0", "bInterfaceNumber", "00")
        .device(ftdi + "/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio")
        .tty(ftdi + "/1-1:1.0/ttyUSB0", "ttyUSB0", 188, 0)
        .stable_name("by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0")
        .stable_name("by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0")
        .stable_name("by-path/pci-0000:00:14.0-usbv2-0:1:1.0-port0", "ttyUSB0");

    // Arduino Uno: cdc_acm registers the tty on the control interface. The
    // board reports no product string, so there is no such attribute.
    const std::string uno = bus1 + "/1-2";
    tree.device(uno, "usb", "usb")
        .attribute(uno, "idVendor", "2341")
        .attribute(uno, "idProduct", "0043")
        .attribute(uno, "serial", "75833353035351C0D1C1")
        .attribute(uno, "manufacturer", "Arduino (www.arduino.cc)")
        .device(uno + "/1-2:1.0", "usb", "cdc_acm")
        .attribute(uno + "/1-2:1.0", "bInterfaceNumber", "00")
        .device(uno + "/1-2:1.1", "usb", "cdc_acm")
        .attribute(uno + "/1-2:1.1", "bInterfaceNumber", "01")
        .tty(uno + "/1-2:1.0", "ttyACM0", 166, 0)
        .stable_name("by-id/usb-Arduino__www.arduino.cc__0043_75833353035351C0D1C1-if00", "ttyACM0")
        .stable_name("by-path/pci-0000:00:14.0-usb-0:2:1.0", "ttyACM0");

    // CP2102 behind a hub, which has ids of its own.
    const std::string hub = bus1 + "/1-4";
    const std::string cp2102 = hub + "/1-4.2";
    tree.device(hub, "usb", "usb")
        .attribute(hub, "idVendor", "05e3")
        .attribute(hub, "idProduct", "0610")
        .device(cp2102, "usb", "usb")
        .attribute(cp2102, "idVendor", "10c4")
        .attribute(cp2102, "idProduct", "ea60")
        .attribute(cp2102, "serial", "0001")
        .attribute(cp2102, "manufacturer", "Silicon Labs")
        .attribute(cp2102, "product", "CP2102 USB to UART Bridge Controller")
        .device(cp2102 + "/1-4.2:1.0", "usb", "cp210x")
        .attribute(cp2102 + "/1-4.2:1.0", "bInterfaceNumber", "00")
        .device(cp2102 + "/1-4.2:1.0/ttyUSB1", "usb-serial", "cp210x")
        .tty(cp2102 + "/1-4.2:1.0/ttyUSB1", "ttyUSB1", 188, 1)
        .stable_name("by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0", "ttyUSB1")
        .stable_name("by-path/pci-0000:00:14.0-usb-0:4.2:1.0-port0", "ttyUSB1");

    // A 16550 on PCI (8250_pci's driver is "serial"), with the serial-base
    // controller and port devices of Linux 6.8 and later between it and the
    // tty (drivers/tty/serial/serial_base_bus.c).
    const std::string uart = "pci0000:00/0000:00:16.3";
    tree.device(uart, "pci", "serial")
        .device(uart + "/0000:00:16.3:0", "serial-base", "ctrl")
        .device(uart + "/0000:00:16.3:0/0000:00:16.3:0.0", "serial-base", "port")
        .tty(uart + "/0000:00:16.3:0/0000:00:16.3:0.0", "ttyS4", 4, 68);

    // This machine's own ttyS0, as /sys shows it: a PnP UART (8250_pnp's
    // driver is "serial") under the serial-base devices.
    tree.device("pnp0/00:00", "pnp", "serial")
        .device("pnp0/00:00/00:00:0", "serial-base", "ctrl")
        .device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port")
        .tty("pnp0/00:00/00:00:0/00:00:0.0", "ttyS0", 4, 64);

    // A PL011 is an AMBA device even where it sits under a platform device
    // in the tree: the bus is its subsystem, not its place.
    const std::string pl011 = "platform/soc/fe201000.serial";
    tree.device("platform/soc", "platform")
        .device(pl011, "amba", "uart-pl011")
        .device(pl011 + "/fe201000.serial:0", "serial-base", "ctrl")
        .device(pl011 + "/fe201000.serial:0/fe201000.serial:0.0", "serial-base", "port")
        .tty(pl011 + "/fe201000.serial:0/fe201000.serial:0.0", "ttyAMA0", 204, 64);

    // A legacy 8250 port before Linux 6.8: the tty hangs on the device.
    tree.device("platform/serial8250", "platform", "serial8250").tty("platform/serial8250", "ttyS1", 4, 65);

    // A BSD pseudo-terminal: a tty of its own with no device behind it.
    tree.tty("virtual", "ttyp0", 3, 0);
}

// Built once: the cases only read it.
const sysfs_tree& machine() {
    static sysfs_tree tree;
    static const bool built = (build_machine(tree), true);
    static_cast<void>(built);
    return tree;
}

// The stable names lead to device nodes, which only root can make.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a skip must return from the test body.
#define REQUIRE_DEVICE_NODES()                                       \
    do {                                                             \
        if (const auto& why = machine().nodes_unavailable()) {       \
            if (trajet_test::running_in_ci()) {                      \
                FAIL() << *why;                                      \
            }                                                        \
            GTEST_SKIP() << "needs root for device nodes: " << *why; \
        }                                                            \
    } while (false)

struct identity_case {
    const char* tty_name;
    unsigned major;
    unsigned minor;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    const char* serial_number;
    const char* manufacturer;
    const char* product;
    std::optional<std::uint8_t> interface_number;
    const char* driver;
    const char* bus;
    std::vector<std::string> by_id;
    std::vector<std::string> by_path;
};

// A failing row shows its name, not its bytes.
void PrintTo(const identity_case& row, std::ostream* out) {
    *out << row.tty_name;
}

class identity_table : public testing::TestWithParam<identity_case> {};

TEST_P(identity_table, reads_the_device_behind_the_tty) {
    REQUIRE_DEVICE_NODES();
    const identity_case& c = GetParam();
    const sysfs_tree& tree = machine();
    const auto dev = [&](const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        paths.reserve(names.size());
        for (const std::string& name : names) {
            paths.push_back((tree.dev() / "serial" / name).string());
        }
        return paths;
    };
    port_identity expected;
    expected.vendor_id = c.vendor_id;
    expected.product_id = c.product_id;
    expected.serial_number = c.serial_number;
    expected.manufacturer = c.manufacturer;
    expected.product = c.product;
    expected.interface_number = c.interface_number;
    expected.driver = c.driver;
    expected.bus = c.bus;
    expected.by_id = dev(c.by_id);
    expected.by_path = dev(c.by_path);

    EXPECT_EQ(read_tty_identity(tree.sysfs(), tree.dev(), c.tty_name), expected);
    EXPECT_EQ(tty_name_of_device(tree.sysfs(), c.major, c.minor), c.tty_name);
}

INSTANTIATE_TEST_SUITE_P(
    machine, identity_table,
    testing::Values(identity_case{"ttyUSB0",
                                  188,
                                  0,
                                  0x0403,
                                  0x6001,
                                  "A50285BI",
                                  "FTDI",
                                  "FT232R USB UART",
                                  0,
                                  "ftdi_sio",
                                  "usb",
                                  {"by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
                                  {"by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                                   "by-path/pci-0000:00:14.0-usbv2-0:1:1.0-port0"}},
                    identity_case{"ttyACM0",
                                  166,
                                  0,
                                  0x2341,
                                  0x0043,
                                  "75833353035351C0D1C1",
                                  "Arduino (www.arduino.cc)",
                                  "",
                                  0,
                                  "cdc_acm",
                                  "usb",
                                  {"by-id/usb-Arduino__www.arduino.cc__0043_75833353035351C0D1C1-if00"},
                                  {"by-path/pci-0000:00:14.0-usb-0:2:1.0"}},
                    identity_case{"ttyUSB1",
                                  188,
                                  1,
                                  0x10c4,
                                  0xea60,
                                  "0001",
                                  "Silicon Labs",
                                  "CP2102 USB to UART Bridge Controller",
                                  0,
                                  "cp210x",
                                  "usb",
                                  {"by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"},
                                  {"by-path/pci-0000:00:14.0-usb-0:4.2:1.0-port0"}},
                    identity_case{"ttyS4", 4, 68, {}, {}, "", "", "", {}, "serial", "pci", {}, {}},
                    identity_case{"ttyS0", 4, 64, {}, {}, "", "", "", {}, "serial", "pnp", {}, {}},
                    identity_case{"ttyAMA0", 204, 64, {}, {}, "", "", "", {}, "uart-pl011", "amba", {}, {}},
                    identity_case{"ttyS1", 4, 65, {}, {}, "", "", "", {}, "serial8250", "platform", {}, {}},
                    identity_case{"ttyp0", 3, 0, {}, {}, "", "", "", {}, "", "virtual", {}, {}}),
    [](const testing::TestParamInfo<identity_case>& row) { return std::string(row.param.tty_name); });

// A Unix 98 pseudo-terminal (/dev/pts/N, or one bound onto a name in /dev)
// has no place in sysfs; neither has a name that no terminal bears.
TEST(identity, nothing_is_known_of_what_sysfs_does_not_know) {
    const sysfs_tree& tree = machine();
    EXPECT_EQ(tty_name_of_device(tree.sysfs(), 136, 3), "");
    EXPECT_EQ(read_tty_identity(tree.sysfs(), tree.dev(), "ttyUSB9"), port_identity{});
    EXPECT_EQ(read_tty_identity(tree.sysfs(), tree.dev(), "../class"), port_identity{});
    EXPECT_EQ(read_tty_identity(tree.sysfs() / "missing", tree.dev(), "ttyUSB0"), port_identity{});
}

}  // namespace
