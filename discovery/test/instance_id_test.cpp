// Windows device instance ids as the bus drivers form them: the USB hub
// driver ("Standard USB Identifiers" and "Instance IDs" in the Windows
// driver documentation: USB\VID_v&PID_d\<serial>, USB\VID_v&PID_d&MI_z\...
// for one interface of a composite device, an instance that Windows makes
// up, holding "&", where the device reports no unique serial), a vendor's
// bus driver (FTDIBUS, "+" between its parts), ACPI and PCI.

#include "case_name.hpp"
#include "instance_id.hpp"
#include "words.hpp"

#include <discovery/discovery.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using discovery::port_identity;
using discovery::detail::identity_of_instance_id;
using discovery::detail::serial_of_parent;

struct instance_case {
    const char* instance_id;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;
    std::optional<std::uint8_t> interface_number;
    const char* serial_number;
    const char* bus;
};

class instance_id_table : public testing::TestWithParam<instance_case> {};

TEST_P(instance_id_table, tells_ids_interface_serial_and_bus) {
    const instance_case& c = GetParam();
    const port_identity identity = identity_of_instance_id(c.instance_id);
    EXPECT_EQ(identity.vendor_id, c.vendor_id);
    EXPECT_EQ(identity.product_id, c.product_id);
    EXPECT_EQ(identity.interface_number, c.interface_number);
    EXPECT_EQ(identity.serial_number, c.serial_number);
    EXPECT_EQ(identity.bus, c.bus);
}

INSTANTIATE_TEST_SUITE_P(
    windows, instance_id_table,
    testing::Values(
        // Arduino Uno and FT232R: the devices' own serial numbers.
        instance_case{
            R"(USB\VID_2341&PID_0043\75833353035351C0D1C1)", 0x2341, 0x0043, {}, "75833353035351C0D1C1", "usb"},
        instance_case{R"(USB\VID_0403&PID_6001\A50285BI)", 0x0403, 0x6001, {}, "A50285BI", "usb"},
        // One interface of a composite device: the instance is made up.
        instance_case{R"(USB\VID_10C4&PID_EA60&MI_00\6&2C0E2B65&0&0000)", 0x10c4, 0xea60, 0, "", "usb"},
        instance_case{R"(USB\Vid_0403&Pid_6010&MI_01\7&3A1B2C3D&0&0001)", 0x0403, 0x6010, 1, "", "usb"},
        // A CH340 reports no serial number: Windows makes one up.
        instance_case{R"(USB\VID_1A86&PID_7523\5&1A2B3C4D&0&2)", 0x1a86, 0x7523, {}, "", "usb"},
        // FTDI's bus driver: its instance is a port index, not a serial;
        // the device id ends with the serial number and the channel's
        // letter, A for an FT232R's one channel, A to D for an FT4232H's.
        instance_case{R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)", 0x0403, 0x6001, 0, "A50285BI", "usb"},
        instance_case{R"(FTDIBUS\VID_0403+PID_6010+FT5XK1A\0000)", 0x0403, 0x6010, 0, "FT5XK1", "usb"},
        instance_case{R"(FTDIBUS\VID_0403+PID_6010+FT5XK1B\0000)", 0x0403, 0x6010, 1, "FT5XK1", "usb"},
        instance_case{R"(FTDIBUS\VID_0403+PID_6011+FT9QZ3D\0000)", 0x0403, 0x6011, 3, "FT9QZ3", "usb"},
        // No serial number: an id made up with "&", and a letter past D,
        // tell nothing.
        instance_case{R"(FTDIBUS\VID_0403+PID_6001+6&2A3B4C5D&0&2\0000)", 0x0403, 0x6001, {}, "", "usb"},
        instance_case{R"(FTDIBUS\VID_0403+PID_6001+A50285BIE\0000)", 0x0403, 0x6001, {}, "", "usb"},
        // A Bluetooth serial port (the Serial Port Profile's service class,
        // 0x1101): no USB ids, and an instance that is no serial number.
        instance_case{
            R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1D80ECD3&0&000000000000_00000000)",
            {},
            {},
            {},
            "",
            "bthenum"},
        // A UART on the mainboard and one on a PCI card: no USB ids.
        instance_case{R"(ACPI\PNP0501\1)", {}, {}, {}, "", "acpi"},
        instance_case{R"(PCI\VEN_8086&DEV_A13D&SUBSYS_72708086&REV_31\3&11583659&0&B3)", {}, {}, {}, "", "pci"},
        // Ids that are not four hexadecimal digits are no ids.
        instance_case{R"(USB\VID_ZZZZ&PID_00431\X1)", {}, {}, {}, "X1", "usb"}, instance_case{"", {}, {}, {}, "", ""},
        instance_case{R"(USB\VID_0403&PID_6001)", {}, {}, {}, "", ""}),
    [](const auto& row) { return trajet_test::case_name(row.index, {row.param.instance_id}); });

struct parent_case {
    const char* name;
    const char* port;
    const char* parent;
    const char* serial_number;
};

class parent_serial_table : public testing::TestWithParam<parent_case> {};

TEST_P(parent_serial_table, takes_the_serial_of_the_same_device) {
    const parent_case& c = GetParam();
    EXPECT_EQ(serial_of_parent(identity_of_instance_id(c.port), c.parent), c.serial_number);
}

INSTANTIATE_TEST_SUITE_P(
    windows, parent_serial_table,
    testing::Values(parent_case{"composite", R"(USB\VID_2341&PID_8036&MI_00\6&2C0E2B65&0&0000)",
                                R"(USB\VID_2341&PID_8036\HIDPC)", "HIDPC"},
                    parent_case{"vendor_bus", R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)",
                                R"(USB\VID_0403&PID_6001\A50285BI)", "A50285BI"},
                    parent_case{"parent_without_serial", R"(USB\VID_2341&PID_8036&MI_00\6&2C0E2B65&0&0000)",
                                R"(USB\VID_2341&PID_8036\5&1A2B3C4D&0&2)", ""},
                    parent_case{"another_device", R"(USB\VID_2341&PID_8036&MI_00\6&2C0E2B65&0&0000)",
                                R"(USB\VID_05E3&PID_0610\5&1A2B3C4D&0&4)", ""},
                    parent_case{"no_usb_ids", R"(ACPI\PNP0501\1)", R"(ACPI\PNP0A08\0)", ""}),
    [](const testing::TestParamInfo<parent_case>& row) { return std::string(row.param.name); });

// What SetupAPI tells of a device, row by row, each labelled with where its
// answer comes from: Wine, for a device that the Wine suite registers, or the
// Windows driver documentation for what Wine cannot give (a parent device:
// Wine's devices registered so have none).
struct device_case {
    const char* name;
    const char* source;
    discovery::detail::device_record record;
    const char* serial_number;
    std::optional<std::uint8_t> interface_number;
};

class device_identity_table : public testing::TestWithParam<device_case> {};

TEST_P(device_identity_table, takes_what_each_record_tells) {
    const device_case& c = GetParam();
    const port_identity identity = discovery::detail::identity_of_device(c.record);
    EXPECT_EQ(identity.serial_number, c.serial_number) << c.source;
    EXPECT_EQ(identity.interface_number, c.interface_number) << c.source;
    EXPECT_EQ(identity.friendly_name, c.record.friendly_name) << c.source;
    EXPECT_EQ(identity.driver, c.record.service) << c.source;
}

INSTANTIATE_TEST_SUITE_P(
    windows, device_identity_table,
    testing::Values(
        device_case{"registered_under_wine",
                    "Wine 8.0: SetupDiCreateDeviceInfoW, no parent",
                    {R"(USB\VID_0403&PID_6001\A50285BI)", "", "USB Serial Port (COM3)", "FTDIBUS"},
                    "A50285BI",
                    {}},
        device_case{"interface_of_a_composite_device",
                    "Standard USB Identifiers: USB\\VID_v&PID_d&MI_z under the composite device's USB\\VID_v&PID_d",
                    {R"(USB\VID_2341&PID_8036&MI_00\6&2C0E2B65&0&0000)", R"(USB\VID_2341&PID_8036\HIDPC)",
                     "Arduino Leonardo (COM4)", "usbser"},
                    "HIDPC",
                    0},
        device_case{"port_under_ftdibus",
                    "FTDI's bus driver: FTDIBUS\\VID+PID+serial under the USB device",
                    {R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)", R"(USB\VID_0403&PID_6001\A50285BI)",
                     "USB Serial Port (COM5)", "FTSER2K"},
                    "A50285BI",
                    0},
        device_case{"channel_b_under_ftdibus",
                    "FTDI's bus driver: channel B of an FT2232H, under one interface of the composite device, "
                    "whose instance is made up (the Wine suite registers it, without a parent)",
                    {R"(FTDIBUS\VID_0403+PID_6010+FT5XK1B\0000)", R"(USB\VID_0403&PID_6010&MI_01\7&3A1B2C3D&0&0001)",
                     "USB Serial Port (COM11)", "FTSER2K"},
                    "FT5XK1",
                    1},
        device_case{"made_up_instance_under_a_hub",
                    "Instance IDs: an instance made up by the hub driver, with &",
                    {R"(USB\VID_1A86&PID_7523\5&1A2B3C4D&0&2)", R"(USB\ROOT_HUB30\4&2F1A3B&0&0)",
                     "USB-SERIAL CH340 (COM6)", "CH341SER_A64"},
                    "",
                    {}},
        device_case{
            "bluetooth",
            "Bluetooth: BTHENUM under the radio, which has no USB ids of the port's",
            {R"(BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1D80ECD3&0&000000000000_00000000)",
             R"(BTH\MS_BTHBRB\6&2B4C6F5&0&1)", "Lien série standard sur Bluetooth (COM7)", "BTHMODEM"},
            "",
            {}}),
    [](const testing::TestParamInfo<device_case>& row) { return std::string(row.param.name); });

// What each problem number that Device Manager shows as "Code n" means for
// a device that should have been a port ("Device Manager error messages";
// the CM_PROB_* values of cfg.h).
struct problem_case {
    std::uint32_t problem;
    std::optional<discovery::device_without_port::kind> kind;
    const char* text;
};

class problem_table : public testing::TestWithParam<problem_case> {};

TEST_P(problem_table, tells_the_kind_and_the_words) {
    EXPECT_EQ(discovery::detail::kind_of_problem(GetParam().problem), GetParam().kind);
    EXPECT_EQ(discovery::detail::problem_text(GetParam().problem), GetParam().text);
}

using problem = discovery::device_without_port::kind;
INSTANTIATE_TEST_SUITE_P(
    windows, problem_table,
    testing::Values(problem_case{28, problem::driver_missing, "ses pilotes ne sont pas install\u00e9s"},
                    problem_case{1, problem::driver_missing, "p\u00e9riph\u00e9rique mal configur\u00e9"},
                    problem_case{10, problem::driver_failed, "le p\u00e9riph\u00e9rique ne peut pas d\u00e9marrer"},
                    problem_case{22, problem::disabled, "le p\u00e9riph\u00e9rique est d\u00e9sactiv\u00e9"},
                    problem_case{39, problem::driver_failed,
                                 "Windows ne peut pas charger son pilote, endommag\u00e9 ou absent"},
                    problem_case{43, problem::driver_failed,
                                 "Windows l'a arr\u00eat\u00e9 apr\u00e8s qu'il a signal\u00e9 des probl\u00e8mes"},
                    // Not present, not connected: no driver is to blame.
                    problem_case{24, std::nullopt, ""}, problem_case{45, std::nullopt, ""},
                    problem_case{0, std::nullopt, ""}));

// Which devices with a problem are devices without a port, and what they
// then tell; each row names the case it stands for.
struct problem_device_case {
    const char* name;
    discovery::detail::problem_device_record record;
    std::optional<problem> kind;  // nothing: not listed
    const char* wanted_driver;
    const char* serial_number;
    const char* detail;  // as the survey writes it
    const char* advice;
};

class problem_device_table : public testing::TestWithParam<problem_device_case> {};

TEST_P(problem_device_table, lists_the_would_be_ports_only) {
    const problem_device_case& c = GetParam();
    const std::optional<discovery::device_without_port> device = discovery::detail::device_without_port_of(c.record);
    ASSERT_EQ(device.has_value(), c.kind.has_value());
    if (!device) {
        return;
    }
    EXPECT_EQ(device->problem, *c.kind);
    EXPECT_EQ(device->device, c.record.device.instance_id);
    EXPECT_EQ(device->problem_code, c.record.problem);
    EXPECT_EQ(device->wanted_driver, c.wanted_driver);
    EXPECT_EQ(device->identity.serial_number, c.serial_number);
    discovery::device_without_port explained = *device;
    discovery::detail::explain(explained);
    EXPECT_EQ(explained.detail, c.detail);
    EXPECT_EQ(explained.advice, c.advice);
}

discovery::detail::problem_device_record problem_device(const char* instance_id, const char* parent,
                                                        const char* service, bool ports_class,
                                                        std::vector<std::string> compatible_ids, std::uint32_t code) {
    discovery::detail::problem_device_record record;
    record.device = {instance_id, parent, "", service};
    record.ports_class = ports_class;
    record.compatible_ids = std::move(compatible_ids);
    record.problem = code;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    windows, problem_device_table,
    testing::Values(
        // A clone adapter whose driver refuses it: Ports class, Code 10.
        problem_device_case{
            "clone_adapter_code_10",
            problem_device(R"(USB\VID_067B&PID_2303\5&1A2B3C4D&0&3)", "", "Ser2pl", true, {}, 10),
            problem::driver_failed, "Ser2pl", "",
            "son pilote Ser2pl a \u00e9chou\u00e9 (code 10 : le p\u00e9riph\u00e9rique ne peut pas d\u00e9marrer)",
            "r\u00e9installer son pilote, puis rebrancher le p\u00e9riph\u00e9rique"},
        // An FTDI adapter with no driver at all: "Other devices", Code 28.
        problem_device_case{
            "adapter_without_driver_code_28",
            problem_device(R"(USB\VID_0403&PID_6001\A50285BI)", "", "", false, {R"(USB\Class_FF&SubClass_FF&Prot_FF)"},
                           28),
            problem::driver_missing, "", "A50285BI",
            "aucun pilote de ce syst\u00e8me ne le sert (code 28 : ses pilotes ne sont pas install\u00e9s)",
            // A driver, not a package: Windows installs it from Device Manager.
            "installer un pilote pour ce p\u00e9riph\u00e9rique (Gestionnaire de p\u00e9riph\u00e9riques : Mettre "
            "\u00e0 "
            "jour le pilote)"},
        // A CDC ACM interface of a composite board with no driver: usbser
        // would serve it; its serial number is its parent's.
        problem_device_case{
            "cdc_acm_interface_code_28",
            problem_device(R"(USB\VID_2341&PID_8036&MI_00\6&2C0E2B65&0&0000)", R"(USB\VID_2341&PID_8036\HIDPC)", "",
                           false, {R"(USB\Class_02&SubClass_02&Prot_01)", R"(USB\Class_02)"}, 28),
            problem::driver_missing, "usbser", "HIDPC",
            "le pilote usbser, qui le servirait, manque \u00e0 ce syst\u00e8me (code 28 : ses pilotes ne sont "
            "pas install\u00e9s)",
            "installer le pilote usbser (Gestionnaire de p\u00e9riph\u00e9riques : Mettre \u00e0 jour le pilote)"},
        // A disabled port: Code 22, to be enabled, its driver not to blame.
        problem_device_case{
            "disabled_port_code_22", problem_device(R"(ACPI\PNP0501\1)", "", "Serial", true, {}, 22), problem::disabled,
            "Serial", "", "d\u00e9sactiv\u00e9 (code 22 : le p\u00e9riph\u00e9rique est d\u00e9sactiv\u00e9)",
            "l'activer dans le Gestionnaire de p\u00e9riph\u00e9riques (Activer le p\u00e9riph\u00e9rique)"},
        // A mouse with no driver, and a port that is not connected: no port
        // was to come of the one, no driver is to blame for the other.
        problem_device_case{"other_device",
                            problem_device(R"(USB\VID_046D&PID_C077\5&1&0&1)", "", "", false,
                                           {R"(USB\Class_03&SubClass_01&Prot_02)"}, 28),
                            std::nullopt, "", "", "", ""},
        problem_device_case{"port_not_connected",
                            problem_device(R"(USB\VID_0403&PID_6001\A50285BI)", "", "FTDIBUS", true, {}, 45),
                            std::nullopt, "", "", "", ""}),
    [](const testing::TestParamInfo<problem_device_case>& row) { return std::string(row.param.name); });

}  // namespace
