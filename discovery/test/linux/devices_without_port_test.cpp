// The USB interfaces that a tty driver would serve but that have no tty:
// the kernel's alias lines matched as modprobe matches them, and a machine
// whose sysfs, module tables and /proc hold each problem once.

#include "linux/devices_without_port.hpp"
#include "sysfs_tree.hpp"
#include "words.hpp"

#include <discovery/discovery.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using discovery::device_without_port;
using discovery::port_holder;
using discovery::detail::alias_matches;
using discovery::detail::parse_usb_aliases;
using discovery::detail::parse_usb_tty_modules;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// Lines of modules.alias as Debian's 6.1.0-58-amd64 and 6.12.121+deb12-amd64
// kernels have them, each against a device's modalias as usb_uevent() in
// drivers/usb/core/message.c writes it.
struct alias_row {
    const char* line;
    const char* modalias;
    bool matches;
};

const auto alias_rows = std::to_array<alias_row>({
    // FT232R: the table of drivers/usb/serial/ftdi_sio.c names the ids alone.
    {"alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio", "usb:v0403p6001d0600dc00dsc00dp00icFFiscFFipFFin00",
     true},
    {"alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio", "usb:v0403p6014d0900dc00dsc00dp00icFFiscFFipFFin00",
     false},
    // An entry of ftdi_sio.c with USB_DEVICE_INTERFACE_NUMBER: only that
    // interface.
    {"alias usb:v09FBp602Ed*dc*dsc*dp*ic*isc*ip*in01* ftdi_sio", "usb:v09FBp602Ed0500dc00dsc00dp00icFFiscFFipFFin01",
     true},
    {"alias usb:v09FBp602Ed*dc*dsc*dp*ic*isc*ip*in01* ftdi_sio", "usb:v09FBp602Ed0500dc00dsc00dp00icFFiscFFipFFin00",
     false},
    // cdc-acm.c serves the class (USB_INTERFACE_INFO(USB_CLASS_COMM,
    // USB_CDC_SUBCLASS_ACM, ...)) whatever the ids: the control interface of
    // an Arduino Uno, but not its data interface.
    {"alias usb:v*p*d*dc*dsc*dp*ic02isc02ip01in* cdc_acm", "usb:v2341p0043d0001dc02dsc00dp00ic02isc02ip01in00", true},
    {"alias usb:v*p*d*dc*dsc*dp*ic02isc02ip01in* cdc_acm", "usb:v2341p0043d0001dc02dsc00dp00ic0Aisc00ip00in01", false},
    {"alias usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in* ch341", "usb:v1A86p7523d0264dcFFdsc00dp00icFFisc01ip02in00", true},
    {"alias usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in* cp210x", "usb:v10C4pEA60d0100dc00dsc00dp00icFFisc00ip00in00", true},
    // The kernel writes hexadecimal digits in capitals on both sides, and
    // fnmatch with no flags tells case.
    {"alias usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in* cp210x", "usb:v10c4pea60d0100dc00dsc00dp00icFFisc00ip00in00",
     false},
    {"alias usb:v067Bp2303d*dc*dsc*dp*ic*isc*ip*in* pl2303", "usb:v067Bp2303d0300dc00dsc00dp00icFFisc00ip00in00", true},
    // A bcdDevice range, as do_usb_entry() in scripts/mod/file2alias.c
    // writes it with a bracket.
    {"alias usb:v13FDp3940d0[0-2]*dc*dsc*dp*ic*isc*ip*in* usb_storage",
     "usb:v13FDp3940d0150dc00dsc00dp00ic08isc06ip50in00", true},
    {"alias usb:v13FDp3940d0[0-2]*dc*dsc*dp*ic*isc*ip*in* usb_storage",
     "usb:v13FDp3940d0350dc00dsc00dp00ic08isc06ip50in00", false},
});

class alias_matching : public testing::TestWithParam<alias_row> {};

TEST_P(alias_matching, reads_the_pattern_as_modprobe_does) {
    const std::vector<discovery::detail::module_alias> aliases = parse_usb_aliases(GetParam().line);
    ASSERT_EQ(aliases.size(), 1U);
    EXPECT_EQ(alias_matches(aliases[0].pattern, GetParam().modalias), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(debian_kernels, alias_matching, testing::ValuesIn(alias_rows));

TEST(module_tables, keep_the_usb_aliases_and_the_modules_that_give_usb_ttys) {
    // Other buses' aliases and comments stand in the same file.
    EXPECT_THAT(parse_usb_aliases("# Aliases extracted from modules themselves.\n"
                                  "alias char-major-166-* cdc_acm\n"
                                  "alias pci:v00008086d00001E31sv*sd*bc*sc*i* xhci_pci\n"
                                  "alias usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in* ch341\n"),
                ElementsAre(discovery::detail::module_alias{"usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in*", "ch341"}));
    // Lines of modules.dep (6.12 compresses the modules, 6.1 does not).
    EXPECT_THAT(
        parse_usb_tty_modules("kernel/drivers/usb/class/cdc-acm.ko.xz: kernel/drivers/usb/core/usbcore.ko.xz\n"
                              "kernel/drivers/usb/serial/usbserial.ko.xz: kernel/drivers/usb/core/usbcore.ko.xz\n"
                              "kernel/drivers/usb/serial/ftdi_sio.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
                              "kernel/drivers/usb/serial/usb-serial-simple.ko: kernel/drivers/usb/serial/usbserial.ko\n"
                              "kernel/drivers/usb/storage/usb-storage.ko: kernel/drivers/scsi/scsi_mod.ko\n"),
        ElementsAre(Pair("cdc_acm", "kernel/drivers/usb/class/cdc-acm.ko.xz"),
                    Pair("ftdi_sio", "kernel/drivers/usb/serial/ftdi_sio.ko.xz"),
                    Pair("usb_serial_simple", "kernel/drivers/usb/serial/usb-serial-simple.ko")));
}

constexpr const char* bus1 = "pci0000:00/0000:00:14.0/usb1";

// A USB device with one interface, as the USB core lays them out
// (drivers/usb/core/sysfs.c: the device's ids and strings, the interface's
// class, number and modalias), with their /sys/bus/usb/devices entries.
struct usb_device_shape {
    const char* port;     // "1-1"
    const char* vendor;   // "0403"
    const char* product;  // "6001"
    const char* bcd;      // "0600"
    const char* interface_class;
    const char* interface_subclass;
    const char* interface_protocol;
    const char* number;  // bInterfaceNumber
    const char* driver;  // of the interface, "" for none
    const char* product_string;
};

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string add_usb_device(trajet_test::sysfs_tree& tree, const usb_device_shape& shape, unsigned devnum) {
    const std::string device = std::string(bus1) + "/" + shape.port;
    std::string interface = device + "/" + shape.port + ":1." + std::to_string(std::stoi(shape.number));
    tree.device(device, "usb", "usb")
        .attribute(device, "idVendor", shape.vendor)
        .attribute(device, "idProduct", shape.product)
        .attribute(device, "product", shape.product_string)
        .attribute(device, "dev", "189:" + std::to_string(devnum))
        .usb_entry(device)
        .device(interface, "usb", shape.driver)
        .attribute(interface, "bInterfaceClass", shape.interface_class)
        .attribute(interface, "bInterfaceSubClass", shape.interface_subclass)
        .attribute(interface, "bInterfaceNumber", shape.number)
        .attribute(interface, "modalias",
                   "usb:v" + upper(shape.vendor) + "p" + upper(shape.product) + "d" + shape.bcd + "dc00dsc00dp00ic" +
                       upper(shape.interface_class) + "isc" + upper(shape.interface_subclass) + "ip" +
                       upper(shape.interface_protocol) + "in" + shape.number)
        .usb_entry(interface);
    return interface;
}

const char* const alias_table =
    "alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n"
    "alias usb:v*p*d*dc*dsc*dp*ic02isc02ip01in* cdc_acm\n"
    "alias usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in* ch341\n"
    "alias usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in* cp210x\n"
    "alias usb:v067Bp2303d*dc*dsc*dp*ic*isc*ip*in* pl2303\n"
    "alias usb:v13FDp3940d0[0-2]*dc*dsc*dp*ic*isc*ip*in* usb_storage\n";

const char* const dependencies =
    "kernel/drivers/usb/class/cdc-acm.ko.xz: kernel/drivers/usb/core/usbcore.ko.xz\n"
    "kernel/drivers/usb/serial/usbserial.ko.xz: kernel/drivers/usb/core/usbcore.ko.xz\n"
    "kernel/drivers/usb/serial/ftdi_sio.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
    "kernel/drivers/usb/serial/ch341.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
    "kernel/drivers/usb/serial/cp210x.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
    "kernel/drivers/usb/serial/pl2303.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n";

// Each problem once, beside interfaces that are fine or no serial devices.
class usb_machine : public testing::Test {
protected:
    void SetUp() override {
        trajet_test::sysfs_tree& tree = tree_;
        tree.device("pci0000:00", "pci").device("pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
        ftdi_ = add_usb_device(tree, {"1-1", "0403", "6001", "0600", "ff", "ff", "ff", "00", "", "FT232R USB UART"}, 2);
        ch340_ =
            add_usb_device(tree, {"1-2", "1a86", "7523", "0264", "ff", "01", "02", "00", "usbfs", "USB Serial"}, 3);
        cp2102_ = add_usb_device(tree, {"1-3", "10c4", "ea60", "0100", "ff", "00", "00", "00", "", "CP2102"}, 4);
        pl2303_ = add_usb_device(tree, {"1-4", "067b", "2303", "0300", "ff", "00", "00", "00", "usbhid", "PL2303"}, 5);
        uno_ = add_usb_device(tree, {"1-5", "2341", "0043", "0001", "02", "02", "01", "00", "", "Arduino Uno"}, 6);
        // Served: an FT232R with its tty, one whose tty is still to come, a
        // memory stick, and a CDC ACM data interface, which has no tty of
        // its own.
        const std::string served =
            add_usb_device(tree, {"1-6", "0403", "6001", "0600", "ff", "ff", "ff", "00", "ftdi_sio", "FT232R"}, 7);
        tree.device(served + "/ttyUSB0", "usb-serial", "ftdi_sio").tty(served + "/ttyUSB0", "ttyUSB0", 188, 0);
        add_usb_device(tree, {"1-7", "0403", "6001", "0600", "ff", "ff", "ff", "00", "ftdi_sio", "FT232R"}, 8);
        add_usb_device(tree, {"1-8", "0781", "5567", "0100", "08", "06", "50", "00", "", "Cruzer Blade"}, 9);
        add_usb_device(tree, {"1-9", "2341", "0043", "0001", "0a", "00", "00", "01", "cdc_acm", "Arduino Uno"}, 10);

        const trajet_test::scratch_tree& files = tree.files();
        files.write("lib/modules/6.12.121+deb12-amd64/modules.alias", alias_table);
        files.write("lib/modules/6.12.121+deb12-amd64/modules.dep", dependencies);
        // cp210x is in the tables but its file is gone.
        for (const char* module :
             {"class/cdc-acm", "serial/usbserial", "serial/ftdi_sio", "serial/ch341", "serial/pl2303"}) {
            files.write(std::string("lib/modules/6.12.121+deb12-amd64/kernel/drivers/usb/") + module + ".ko.xz", "");
        }
        tree.loaded_module("usbserial").loaded_module("cdc_acm");

        // brltty has the CH340's node /dev/bus/usb/001/003 open: in /proc its
        // descriptor is a link to the node, a character device that is never
        // opened here.
        const std::filesystem::path node = files.root() / "dev/bus/usb/001/003";
        std::filesystem::create_directories(node.parent_path());
        if (::mknod(node.c_str(), S_IFCHR | 0664, ::makedev(189, 3)) != 0) {
            GTEST_SKIP() << "mknod " << node.string() << ": " << std::strerror(errno);
        }
        files.write("proc/812/comm", "brltty\n");
        std::filesystem::create_directories(files.root() / "proc/812/fd");
        std::filesystem::create_symlink(node, files.root() / "proc/812/fd/7");
    }

    // No port device of this machine is without its driver: the reading
    // takes no pause.
    [[nodiscard]] std::vector<device_without_port> read() const {
        return discovery::detail::read_devices_without_port(
            {tree_.sysfs(), tree_.files().root() / "lib/modules/6.12.121+deb12-amd64", tree_.files().root() / "proc"},
            [] { ADD_FAILURE() << "a pause where no port device is without its driver"; });
    }

    // The /sys/bus/usb/devices entry of each adapter's interface.
    [[nodiscard]] std::string entry(const std::string& interface) const {
        return (tree_.sysfs() / "bus/usb/devices" / std::filesystem::path(interface).filename()).string();
    }
    [[nodiscard]] std::string ftdi() const { return entry(ftdi_); }
    [[nodiscard]] std::string ch340() const { return entry(ch340_); }
    [[nodiscard]] std::string cp2102() const { return entry(cp2102_); }
    [[nodiscard]] std::string pl2303() const { return entry(pl2303_); }
    [[nodiscard]] std::string uno() const { return entry(uno_); }
    void remove_module_tables() const { std::filesystem::remove_all(tree_.files().root() / "lib"); }

private:
    trajet_test::sysfs_tree tree_;
    std::string ftdi_, ch340_, cp2102_, pl2303_, uno_;
};

TEST_F(usb_machine, tells_each_interface_that_a_tty_driver_would_serve_without_a_tty) {
    const std::vector<device_without_port> found = read();
    ASSERT_EQ(found.size(), 5U);
    using kind = device_without_port::kind;

    EXPECT_EQ(found[0].device, ftdi());
    EXPECT_EQ(found[0].problem, kind::driver_not_loaded);
    EXPECT_EQ(found[0].wanted_driver, "ftdi_sio");
    EXPECT_EQ(found[0].identity.vendor_id, 0x0403);
    EXPECT_EQ(found[0].identity.product_id, 0x6001);
    EXPECT_EQ(found[0].identity.product, "FT232R USB UART");
    EXPECT_EQ(found[0].identity.interface_number, 0);
    EXPECT_EQ(found[0].identity.bus, "usb");
    EXPECT_EQ(found[0].identity.driver, "");

    EXPECT_EQ(found[1].device, ch340());
    EXPECT_EQ(found[1].problem, kind::claimed_by_program);
    EXPECT_EQ(found[1].wanted_driver, "ch341");
    EXPECT_EQ(found[1].identity.driver, "usbfs");
    EXPECT_THAT(found[1].holders, ElementsAre(port_holder{812, "brltty"}));

    EXPECT_EQ(found[2].device, cp2102());
    EXPECT_EQ(found[2].problem, kind::driver_missing);
    EXPECT_EQ(found[2].wanted_driver, "cp210x");

    EXPECT_EQ(found[3].device, pl2303());
    EXPECT_EQ(found[3].problem, kind::bound_elsewhere);
    EXPECT_EQ(found[3].wanted_driver, "pl2303");
    EXPECT_EQ(found[3].identity.driver, "usbhid");

    // cdc_acm is loaded, and the interface has no driver.
    EXPECT_EQ(found[4].device, uno());
    EXPECT_EQ(found[4].problem, kind::driver_failed);
    EXPECT_EQ(found[4].wanted_driver, "cdc_acm");
    for (const device_without_port& device : found) {
        EXPECT_THAT(device.detail, IsEmpty()) << "written by the report";
        EXPECT_FALSE(device.problem_code);
    }
}

TEST_F(usb_machine, without_the_kernels_modules_tells_a_cdc_acm_interface_by_its_class) {
    // A container, or a kernel whose modules were removed: no
    // /lib/modules/<release>. The alias table cannot name ftdi_sio, but a
    // CDC ACM interface is cdc_acm's by its class.
    remove_module_tables();
    const std::vector<device_without_port> found = read();
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].device, uno());
    EXPECT_EQ(found[0].problem, device_without_port::kind::driver_missing);
    EXPECT_EQ(found[0].wanted_driver, "cdc_acm");
}

// An FT2232 of a JTAG adapter: ftdi_sio, loaded, serves its second
// interface and leaves the first, kept for JTAG, on purpose (ENODEV from
// ftdi_jtag_probe): that interface is no device whose port went missing.
// The same interface with no sibling served is the driver's failure.
TEST(devices_without_port, an_interface_that_its_driver_leaves_beside_a_served_one_is_none) {
    for (const bool sibling_served : {true, false}) {
        trajet_test::sysfs_tree tree;
        tree.device("pci0000:00", "pci").device("pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
        const std::string jtag =
            add_usb_device(tree, {"1-1", "0403", "6010", "0700", "ff", "ff", "ff", "00", "", "Dual RS232"}, 2);
        const std::string device = std::string(bus1) + "/1-1";
        const std::string serial = device + "/1-1:1.1";
        tree.device(serial, "usb", sibling_served ? "ftdi_sio" : "")
            .attribute(serial, "bInterfaceClass", "ff")
            .attribute(serial, "bInterfaceSubClass", "ff")
            .attribute(serial, "bInterfaceNumber", "01")
            .attribute(serial, "modalias", "usb:v0403p6010d0700dc00dsc00dp00icFFiscFFipFFin01")
            .usb_entry(serial);
        if (sibling_served) {
            tree.device(serial + "/ttyUSB0", "usb-serial", "ftdi_sio").tty(serial + "/ttyUSB0", "ttyUSB0", 188, 0);
        }
        const trajet_test::scratch_tree& files = tree.files();
        files.write("lib/modules/6.12.121+deb12-amd64/modules.alias",
                    "alias usb:v0403p6010d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n");
        files.write("lib/modules/6.12.121+deb12-amd64/modules.dep", dependencies);
        files.write("lib/modules/6.12.121+deb12-amd64/kernel/drivers/usb/serial/ftdi_sio.ko.xz", "");
        tree.loaded_module("usbserial").loaded_module("ftdi_sio");

        const std::vector<device_without_port> found = discovery::detail::read_devices_without_port(
            {tree.sysfs(), files.root() / "lib/modules/6.12.121+deb12-amd64", files.root() / "proc"});
        if (sibling_served) {
            EXPECT_THAT(found, IsEmpty());
        } else {
            ASSERT_EQ(found.size(), 2U);
            EXPECT_EQ(found[0].device,
                      (tree.sysfs() / "bus/usb/devices" / std::filesystem::path(jtag).filename()).string());
            EXPECT_EQ(found[0].problem, device_without_port::kind::driver_failed);
        }
    }
}

// A port device that ftdi_sio made under the interface it has, without a
// driver link and so without a tty (its probe failed, or the bus's
// drivers_autoprobe was off), against what may happen during the pause
// that the reading takes once it sees one: the port's probe ends (the
// moment inside device_add() between its directory and its driver), or the
// adapter goes (the moment inside device_del()).
struct port_during_pause {
    const char* name;
    void (*during)(trajet_test::sysfs_tree& tree, const std::string& port);
    bool reported;
};

class port_without_driver : public testing::TestWithParam<port_during_pause> {};

TEST_P(port_without_driver, is_the_drivers_failure_if_it_is_still_so_after_the_pause) {
    trajet_test::sysfs_tree tree;
    tree.device("pci0000:00", "pci").device("pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
    const std::string interface =
        add_usb_device(tree, {"1-1", "0403", "6001", "0600", "ff", "ff", "ff", "00", "ftdi_sio", "FT232R"}, 2);
    const std::string port = interface + "/ttyUSB0";
    tree.device(port, "usb-serial").attribute(port, "port_number", "0");
    tree.files().write("lib/modules/6.12.121+deb12-amd64/modules.alias", alias_table);
    tree.files().write("lib/modules/6.12.121+deb12-amd64/modules.dep", dependencies);
    tree.loaded_module("usbserial").loaded_module("ftdi_sio");
    int pauses = 0;
    const std::vector<device_without_port> found = discovery::detail::read_devices_without_port(
        {tree.sysfs(), tree.files().root() / "lib/modules/6.12.121+deb12-amd64", tree.files().root() / "proc"}, [&] {
            ++pauses;
            GetParam().during(tree, port);
        });
    EXPECT_EQ(pauses, 1);
    if (!GetParam().reported) {
        EXPECT_THAT(found, IsEmpty());
        return;
    }
    ASSERT_EQ(found.size(), 1U);
    device_without_port device = found[0];
    EXPECT_EQ(device.device, (tree.sysfs() / "bus/usb/devices/1-1:1.0").string());
    EXPECT_EQ(device.problem, device_without_port::kind::driver_failed);
    EXPECT_EQ(device.wanted_driver, "ftdi_sio");
    EXPECT_EQ(device.identity.driver, "ftdi_sio");
    EXPECT_EQ(device.identity.product_id, 0x6001);
    EXPECT_THAT(device.ports_without_driver, ElementsAre("ttyUSB0"));
    discovery::detail::explain(device);
    EXPECT_EQ(device.detail,
              "le pilote ftdi_sio a pris l'interface, mais son port ttyUSB0 est resté sans pilote, donc sans tty : sa "
              "mise en route a échoué, ou n'a pas eu lieu");
    EXPECT_EQ(device.advice,
              "relancer la recherche de son pilote : echo ttyUSB0 > /sys/bus/usb-serial/drivers_probe ; sinon, "
              "rebrancher le périphérique");
}

INSTANTIATE_TEST_SUITE_P(
    moments, port_without_driver,
    testing::Values(port_during_pause{"settled", [](trajet_test::sysfs_tree&, const std::string&) {}, true},
                    port_during_pause{"probe_ends",
                                      [](trajet_test::sysfs_tree& tree, const std::string& port) {
                                          tree.files().link("sys/devices/" + port + "/driver",
                                                            "sys/bus/usb-serial/drivers/ftdi_sio");
                                          tree.tty(port, "ttyUSB0", 188, 0);
                                      },
                                      false},
                    port_during_pause{"adapter_goes",
                                      [](trajet_test::sysfs_tree& tree, const std::string&) {
                                          std::filesystem::remove_all(tree.sysfs() / "devices" / bus1 / "1-1");
                                          std::filesystem::remove(tree.sysfs() / "bus/usb/devices/1-1:1.0");
                                      },
                                      false}),
    [](const testing::TestParamInfo<port_during_pause>& row) { return std::string(row.param.name); });

// A driver of four ports on one interface (mos7840, MCS7840) whose last two
// ports are without their driver: they alone are named, beside the ports
// that have their tty. The port devices are the interface driver's own: no
// module table is needed to tell them, as in a container without
// /lib/modules.
TEST(devices_without_port, names_the_ports_without_driver_among_those_of_one_interface) {
    trajet_test::sysfs_tree tree;
    tree.device("pci0000:00", "pci").device("pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
    const std::string interface =
        add_usb_device(tree, {"1-2", "9710", "7840", "0001", "ff", "00", "00", "00", "mos7840", "MCS7840"}, 3);
    for (unsigned n = 1; n <= 4; ++n) {
        const std::string name = "ttyUSB" + std::to_string(n);
        const std::string port = (std::filesystem::path(interface) / name).string();
        tree.device(port, "usb-serial", n <= 2 ? "mos7840" : "");
        if (n <= 2) {
            tree.tty(port, name, 188, n);
        }
    }
    int pauses = 0;
    std::vector<device_without_port> found = discovery::detail::read_devices_without_port(
        {tree.sysfs(), tree.files().root() / "lib/modules/none", tree.files().root() / "proc"}, [&] { ++pauses; });
    EXPECT_EQ(pauses, 1);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].problem, device_without_port::kind::driver_failed);
    EXPECT_EQ(found[0].wanted_driver, "mos7840");
    EXPECT_THAT(found[0].ports_without_driver, ElementsAre("ttyUSB3", "ttyUSB4"));
    discovery::detail::explain(found[0]);
    EXPECT_EQ(found[0].detail,
              "le pilote mos7840 a pris l'interface, mais ses ports ttyUSB3, ttyUSB4 sont restés sans pilote, donc "
              "sans tty : leur mise en route a échoué, ou n'a pas eu lieu");
    EXPECT_EQ(found[0].advice,
              "relancer la recherche de leur pilote : echo ttyUSB3 > /sys/bus/usb-serial/drivers_probe ; echo ttyUSB4 "
              "> /sys/bus/usb-serial/drivers_probe ; sinon, rebrancher le périphérique");
}

// Which of the module tables under `modules` are opened while `read` runs,
// as inotify tells (IN_OPEN in the directory, whoever opens).
template <typename reader>
std::set<std::string> tables_opened(const std::filesystem::path& modules, const reader& read) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, modules.c_str(), IN_OPEN), 0);
    read();
    std::set<std::string> opened;
    alignas(inotify_event) std::array<char, 4096> events{};
    for (ssize_t got = 0; (got = ::read(watch, events.data(), events.size())) > 0;) {
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            opened.insert(event.len > 0 ? std::string(events.data() + at + sizeof event) : std::string());
            at += sizeof event + event.len;
        }
    }
    ::close(watch);
    return opened;
}

// Every machine has root hubs, most have hubs of their own: their interfaces
// are the hub driver's, and the kernel's tables, over two megabytes, are not
// read for them. An interface that a tty driver may serve has them read.
TEST(devices_without_port, hubs_alone_read_no_module_table) {
    trajet_test::sysfs_tree tree;
    tree.device("pci0000:00", "pci").device("pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
    add_usb_device(tree, {"1-1", "05e3", "0610", "0656", "09", "00", "00", "00", "hub", "USB2.1 Hub"}, 2);
    add_usb_device(tree, {"1-2", "05e3", "0610", "0656", "09", "00", "01", "00", "hub", "USB2.1 Hub"}, 3);
    const std::filesystem::path modules = tree.files().root() / "lib/modules/6.12.121+deb12-amd64";
    tree.files().write("lib/modules/6.12.121+deb12-amd64/modules.alias", alias_table);
    tree.files().write("lib/modules/6.12.121+deb12-amd64/modules.dep", dependencies);
    const auto read = [&] {
        return discovery::detail::read_devices_without_port({tree.sysfs(), modules, tree.files().root() / "proc"});
    };
    EXPECT_THAT(tables_opened(modules, [&] { EXPECT_THAT(read(), IsEmpty()); }), IsEmpty());

    add_usb_device(tree, {"1-3", "0403", "6001", "0600", "ff", "ff", "ff", "00", "", "FT232R USB UART"}, 4);
    EXPECT_THAT(tables_opened(modules, [&] { EXPECT_EQ(read().size(), 1U); }),
                ElementsAre("modules.alias", "modules.dep"));
}

// What stands in the modules' directory is not the kernel's own: a table
// that is no regular file (here a FIFO, whose open would wake a writer; a
// link to a serial port would raise its DTR and RTS) is never opened.
TEST(devices_without_port, a_module_table_that_is_no_regular_file_is_not_opened) {
    trajet_test::sysfs_tree tree;
    tree.device("pci0000:00", "pci").device("pci0000:00/0000:00:14.0", "pci", "xhci_hcd");
    add_usb_device(tree, {"1-3", "0403", "6001", "0600", "ff", "ff", "ff", "00", "", "FT232R USB UART"}, 4);
    const std::filesystem::path modules = tree.files().root() / "lib/modules/6.12.121+deb12-amd64";
    tree.files().write("lib/modules/6.12.121+deb12-amd64/modules.dep", dependencies);
    ASSERT_EQ(::mkfifo((modules / "modules.alias").c_str(), 0644), 0);
    const auto read = [&] {
        return discovery::detail::read_devices_without_port({tree.sysfs(), modules, tree.files().root() / "proc"});
    };
    EXPECT_THAT(tables_opened(modules, [&] { static_cast<void>(read()); }),
                testing::Not(testing::Contains("modules.alias")));
}

TEST(devices_without_port, none_without_usb) {
    const trajet_test::scratch_tree empty;
    EXPECT_THAT(discovery::detail::read_devices_without_port(
                    {empty.root() / "sys", empty.root() / "modules", empty.root() / "proc"}),
                IsEmpty());
}

}  // namespace
