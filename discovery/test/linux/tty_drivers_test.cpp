// The kernel's tty drivers as real kernels list them, and which of their
// terminals are no serial lines.

#include "linux/tty_drivers.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <sys/sysmacros.h>

namespace {

using discovery::detail::is_kernel_terminal;
using discovery::detail::parse_tty_drivers;
using discovery::detail::tty_driver_range;
using discovery::detail::tty_driver_type;

// /proc/tty/drivers of Debian's 6.12 kernel under QEMU, with ttyprintk, the
// USB gadget serial driver, cdc_acm, usbserial and hvc loaded: as the
// real-kernel suite's guest printed it.
constexpr std::string_view debian_6_12 =
    "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
    "/dev/console         /dev/console    5       1 system:console\n"
    "/dev/ptmx            /dev/ptmx       5       2 system\n"
    "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
    "ttyprintk            /dev/ttyprintk   5       3 console\n"
    "g_serial             /dev/ttyGS    244 0-7 serial\n"
    "acm                  /dev/ttyACM   166 0-255 serial\n"
    "usbserial            /dev/ttyUSB   188 0-511 serial\n"
    "hvc                  /dev/hvc      229 0-7 system\n"
    "serial               /dev/ttyS       4 64-95 serial\n"
    "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
    "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
    "unknown              /dev/tty        4 1-63 console\n";

// A virtual machine's kernel with one 8250 port: "%3d %7d" for a driver of
// one device (show_tty_range in fs/proc/proc_tty.c).
constexpr std::string_view one_serial_port = "serial               /dev/ttyS       4      64 serial\n";

TEST(tty_drivers, reads_every_line_of_a_real_kernel) {
    const auto drivers = parse_tty_drivers(debian_6_12);
    ASSERT_EQ(drivers.size(), 13U);
    EXPECT_EQ(drivers[4], (tty_driver_range{5, 3, 3, "console", "ttyprintk", "ttyprintk"}));
    EXPECT_EQ(drivers[9], (tty_driver_range{4, 64, 95, "serial", "serial", "ttyS"}));
    EXPECT_EQ(drivers[10], (tty_driver_range{136, 0, 1048575, "pty:slave", "pty_slave", "pts"}));
    EXPECT_THAT(parse_tty_drivers(one_serial_port),
                testing::ElementsAre(tty_driver_range{4, 64, 64, "serial", "serial", "ttyS"}));
}

TEST(tty_drivers, leaves_out_lines_of_any_other_form) {
    EXPECT_THAT(parse_tty_drivers("serial /dev/ttyS 4 95-64 serial\n"
                                  "serial /dev/ttyS x 64 serial\n"
                                  "serial ttyS 4 64 serial\n"
                                  "serial /dev/ttyS 4 64\n"
                                  "\n"),
                testing::IsEmpty());
}

struct node_case {
    const char* label;
    unsigned major;
    unsigned minor;
    const char* type;
    bool kernel_terminal;
    friend void PrintTo(const node_case& row, std::ostream* out) { *out << row.label; }
};

class driver_of_node : public testing::TestWithParam<node_case> {};

TEST_P(driver_of_node, tells_a_serial_line_from_a_kernel_terminal) {
    const node_case& row = GetParam();
    // The type is a view into the table, which must outlive it.
    const std::vector<tty_driver_range> drivers = parse_tty_drivers(debian_6_12);
    const std::string_view type = tty_driver_type(drivers, row.major, row.minor);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(is_kernel_terminal(type), row.kernel_terminal);
}

// The devices' numbers are those of the kernel's devices.txt and of the
// guest's nodes (ttyGS0 got a dynamic major, 244).
INSTANTIATE_TEST_SUITE_P(
    debian_6_12, driver_of_node,
    testing::Values(node_case{"ttyS0", 4, 64, "serial", false}, node_case{"ttyS31", 4, 95, "serial", false},
                    node_case{"ttyUSB0", 188, 0, "serial", false}, node_case{"ttyACM0", 166, 0, "serial", false},
                    node_case{"ttyGS0", 244, 0, "serial", false},
                    // drivers/char/ttyprintk.c: what is written goes to the
                    // kernel's log.
                    node_case{"ttyprintk", 5, 3, "console", true},
                    node_case{"tty1_virtual_console", 4, 1, "console", true},
                    node_case{"dev_tty", 5, 0, "system:/dev/tty", true},
                    node_case{"dev_console", 5, 1, "system:console", true}, node_case{"hvc0", 229, 0, "system", true},
                    node_case{"pseudo_terminal_slave", 136, 3, "pty:slave", false},
                    node_case{"no_driver_serves_it", 1, 3, "", false}),
    [](const testing::TestParamInfo<node_case>& row) { return std::string(row.param.label); });

// The terminals of serial drivers among those that sysfs knows: a UART, a
// USB adapter and Bluetooth's RFCOMM (its driver "rfcomm", /dev/rfcomm,
// major 216, TTY_DRIVER_TYPE_SERIAL in net/bluetooth/rfcomm/tty.c), but not
// ttyprintk (a console) nor a number that no driver lists.
TEST(tty_drivers, read_the_serial_lines_that_sysfs_knows) {
    const trajet_test::scratch_tree tree;
    const auto tty = [&](const std::string& name, const std::string& number) {
        tree.write("sys/devices/virtual/tty/" + name + "/dev", number + "\n");
        tree.link("sys/class/tty/" + name, "sys/devices/virtual/tty/" + name);
    };
    tty("ttyS0", "4:64");
    tty("ttyUSB0", "188:0");
    tty("rfcomm0", "216:0");
    tty("ttyprintk", "5:3");
    tty("ttyX9", "250:0");
    std::string drivers(debian_6_12);
    drivers += "rfcomm               /dev/rfcomm   216 0-255 serial\n";
    EXPECT_THAT(discovery::detail::read_serial_lines(tree.root() / "sys", parse_tty_drivers(drivers)),
                testing::ElementsAre(discovery::serial_line_outside{"/dev/rfcomm0", "rfcomm"},
                                     discovery::serial_line_outside{"/dev/ttyS0", "serial"},
                                     discovery::serial_line_outside{"/dev/ttyUSB0", "usbserial"}));
}

// Only an entry named as a serial driver names its terminals is read: the
// driver's node name, then the number, or nothing for a driver of one node;
// a '/' of the driver's name is a '!' in sysfs, and a '/' again in /dev. An
// entry of another name is left unread, even one whose number a serial
// driver serves (as no kernel names it): here tty5 and ttySC0 would be
// listed if they were read.
TEST(tty_drivers, read_only_the_entries_named_as_a_serial_driver_names_its_lines) {
    const trajet_test::scratch_tree tree;
    const auto tty = [&](const std::string& name, const std::string& number) {
        tree.write("sys/devices/virtual/tty/" + name + "/dev", number + "\n");
        tree.link("sys/class/tty/" + name, "sys/devices/virtual/tty/" + name);
    };
    tty("ttyS0", "4:64");
    tty("tty5", "4:65");
    tty("ttySC0", "4:66");
    tty("ttyS", "4:67");
    tty("ttyUSBx", "188:1");
    tty("ttyMFD", "204:0");
    tty("ttyMX!2", "205:2");
    const std::string drivers =
        "serial               /dev/ttyS       4 64-95 serial\n"
        "usbserial            /dev/ttyUSB   188 0-511 serial\n"
        "mfd                  /dev/ttyMFD   204       0 serial\n"
        "mx                   /dev/ttyMX/   205 0-3 serial\n";
    EXPECT_THAT(discovery::detail::read_serial_lines(tree.root() / "sys", parse_tty_drivers(drivers)),
                testing::ElementsAre(discovery::serial_line_outside{"/dev/ttyMFD", "mfd"},
                                     discovery::serial_line_outside{"/dev/ttyMX/2", "mx"},
                                     discovery::serial_line_outside{"/dev/ttyS", "serial"},
                                     discovery::serial_line_outside{"/dev/ttyS0", "serial"}));
}

// Drivers kept from an earlier read tell what serves a node only where the
// system confirms it: devpts, or sysfs's link for the number, which leads
// to a terminal of the driver's own name; a watchdog that took the dynamic
// major of g_serial (244 in the table) after it was unloaded, another tty
// driver on the numbers (ttySC0 is no ttyS), a number that sysfs does not
// know, and one that no kept driver serves have the table read again.
TEST(tty_drivers, kept_ones_hold_only_where_the_system_confirms_them) {
    struct row {
        const char* label;
        const char* number;  // MAJ:MIN
        bool on_devpts;
        const char* sysfs_device;  // where /sys/dev/char/MAJ:MIN leads; empty: no entry
        bool holds;
    };
    const std::vector<row> rows = {
        {"a pseudo-terminal on devpts", "136:3", true, "", true},
        {"a serial port that sysfs shows as the driver's", "4:64", false, "devices/platform/serial8250/tty/ttyS0",
         true},
        {"a USB adapter's port", "188:0", false, "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0",
         true},
        {"a watchdog on the numbers of a driver unloaded since", "244:0", false, "devices/virtual/watchdog/watchdog0",
         false},
        {"another tty driver on them", "244:0", false, "devices/virtual/tty/ttyACM7", false},
        {"one whose name only begins as the driver's", "4:65", false, "devices/platform/sc16is7xx/tty/ttySC0", false},
        {"a number that sysfs does not know", "188:1", false, "", false},
        {"a number that no kept driver serves", "60:0", true, "", false},
    };
    const std::vector<tty_driver_range> kept = parse_tty_drivers(debian_6_12);
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const trajet_test::scratch_tree tree;
        const std::string number(r.number);
        const auto major = static_cast<unsigned>(std::stoul(number.substr(0, number.find(':'))));
        const auto minor = static_cast<unsigned>(std::stoul(number.substr(number.find(':') + 1)));
        if (std::string(r.sysfs_device).empty()) {
            tree.write("sys/dev/char/.keep", "");
        } else {
            tree.write(std::string("sys/") + r.sysfs_device + "/dev", number + "\n");
            tree.link("sys/dev/char/" + number, std::string("sys/") + r.sysfs_device);
        }
        EXPECT_EQ(discovery::detail::kept_drivers_hold(kept, (tree.root() / "sys").string(), ::makedev(major, minor),
                                                       r.on_devpts),
                  r.holds);
    }
}

}  // namespace
