// The survey as a labgrid exporter configuration: the match that each kind
// of port gets, the comments on what no match tells apart, the names of a
// --names file, a text that does not depend on the order of /dev, and the
// file loaded by Debian's labgrid as its exporter loads it.

#include "labgrid.hpp"
#include "reports.hpp"
#include "scratch_tree.hpp"

#if defined(TRAJET_DEBIAN_PYTHON)
#include "private_dev.hpp"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using discovery::port_report;
using discovery::port_state;
using testing::HasSubstr;
using testing::Not;

// Builds a not_probed USB port report with vendor, product, serial, interface and bus usb. by_path
// is always set and gets the /dev/serial/by-path/ prefix; by_id is set only when non-empty, and
// the expected keys show that a port without one, such as ttyUSB4, has its group named after its
// device.
port_report usb_port(const std::string& name, std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                     std::uint8_t interface, const std::string& by_path, const std::string& by_id = {}) {
    port_report report = trajet_test::report(name, port_state::not_probed);
    report.identity.vendor_id = vendor;
    report.identity.product_id = product;
    report.identity.serial_number = serial;
    report.identity.interface_number = interface;
    report.identity.bus = "usb";
    report.identity.by_path = {"/dev/serial/by-path/" + by_path};
    if (!by_id.empty()) {
        report.identity.by_id = {"/dev/serial/by-id/" + by_id};
    }
    return report;
}

// A port with a bus and nothing else: no serial number and no by-path link, so the writer gives it
// a RawSerialPort with its device path, as the uart row expects.
port_report uart(const std::string& name, const std::string& bus, port_state state = port_state::not_probed) {
    port_report report = trajet_test::report(name, state);
    report.identity.bus = bus;
    return report;
}

// A lab host: an FT232R that picocom holds; an FT2232H's two interfaces;
// two CH340s without a serial number; two CDC ACM boards of one serial
// number; a four-port adapter's two ports on one interface; a serial number
// that udev rewrites; UARTs of the 8250 and PL011 drivers, one with a name
// that Jinja2 and YAML would take for theirs; an empty slot and a virtual
// terminal, which are no lines; and two devices without a port.
discovery::survey_result lab_host() {
    // The product carries Jinja2 braces, a newline and "# if": the comment line must show it
    // quoted, with \n escaped, so the text after the newline cannot start a line of its own.
    port_report ftdi = usb_port("/dev/ttyUSB0", 0x0403, 0x6001, "A50285BI", 0, "pci-0000:00:14.0-usb-0:1:1.0-port0",
                                "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ftdi.identity.product = "FT232R USB UART {{ 7*7 }}\n# if";
    // in_use with its holder adds the line "## occupé par 'picocom'" above the group.
    ftdi.state = port_state::in_use;
    ftdi.holders = {{4242, "picocom"}};
    // The matches follow from these values: ttyUSB1 and 2 share the serial FT2232X but differ in
    // interface, so serial and interface still tell them apart. ttyUSB3 and 4 have an empty
    // serial, ttyACM0 and 1 share serial and interface, and the serial of ttyUSB7 holds a space,
    // so these fall back to ID_PATH. ttyUSB5 and 6 also share their ID_PATH, so nothing tells them
    // apart.
    std::vector<port_report> ports{
        ftdi,
        usb_port("/dev/ttyUSB1", 0x0403, 0x6010, "FT2232X", 0, "pci-0000:00:14.0-usb-0:2:1.0-port0",
                 "usb-FTDI_Dual_RS232-HS_FT2232X-if00-port0"),
        usb_port("/dev/ttyUSB2", 0x0403, 0x6010, "FT2232X", 1, "pci-0000:00:14.0-usb-0:2:1.1-port0",
                 "usb-FTDI_Dual_RS232-HS_FT2232X-if01-port0"),
        usb_port("/dev/ttyUSB3", 0x1a86, 0x7523, "", 0, "pci-0000:00:14.0-usb-0:3:1.0-port0",
                 "usb-1a86_USB_Serial-if00-port0"),
        usb_port("/dev/ttyUSB4", 0x1a86, 0x7523, "", 0, "pci-0000:00:14.0-usb-0:4:1.0-port0"),
        usb_port("/dev/ttyACM0", 0x2e8a, 0x000a, "0001", 0, "pci-0000:00:14.0-usb-0:5:1.0",
                 "usb-Raspberry_Pi_Pico_0001-if00"),
        usb_port("/dev/ttyACM1", 0x2e8a, 0x000a, "0001", 0, "pci-0000:00:14.0-usb-0:6:1.0"),
        usb_port("/dev/ttyUSB5", 0x0403, 0x6011, "QUAD1", 0, "pci-0000:00:14.0-usb-0:7:1.0-port0"),
        usb_port("/dev/ttyUSB6", 0x0403, 0x6011, "QUAD1", 0, "pci-0000:00:14.0-usb-0:7:1.0-port1"),
        usb_port("/dev/ttyUSB7", 0x067b, 0x2303, "AB 12", 0, "pci-0000:00:14.0-usb-0:8:1.0-port0"),
        uart("/dev/ttyS1", "pnp"),
        uart("/dev/ttyAMA0", "amba"),
        uart("/dev/ttyS{{7*7}}\"##", "platform"),
        uart("/dev/ttyS5", "pnp", port_state::no_hardware),
        uart("/dev/ttyprintk", "virtual", port_state::not_a_serial_device),
    };
    // The shared helper's two devices without a port give the two "périphérique sans port"
    // comments checked below.
    discovery::survey_result survey = trajet_test::linux_survey(ports);
    survey.devices_without_port = trajet_test::devices_without_port();
    return survey;
}

// Writes the survey with the given board names, none by default, and returns the whole text.
std::string labgrid_of(const discovery::survey_result& survey, const survey::board_names& names = {}) {
    std::ostringstream out;
    survey::write_labgrid(out, survey, names);
    return out.str();
}

// The FT232R's serial belongs to no other port, so its group is matched by vendor, model, short
// serial and interface, the interface written with two digits as "00"; the group key is its by-id
// name, quoted.
TEST(labgrid, matches_a_unique_serial_number_by_interface_with_udevs_ids) {
    EXPECT_THAT(labgrid_of(lab_host()), HasSubstr("## '/dev/ttyUSB0', 'FT232R USB UART {{ 7*7 }}\\n# if'\n"
                                                  "## occupé par 'picocom'\n"
                                                  "\"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\":\n"
                                                  "  USBSerialPort:\n"
                                                  "    match:\n"
                                                  "      ID_VENDOR_ID: \"0403\"\n"
                                                  "      ID_MODEL_ID: \"6001\"\n"
                                                  "      ID_SERIAL_SHORT: \"A50285BI\"\n"
                                                  "      ID_USB_INTERFACE_NUM: \"00\"\n"));
}

// One port's expected block: from its "## '<port>'" line to the end of its group.
struct path_case {
    const char* name;
    std::string port;
    std::string text;  // the port's comments and group, exactly
    friend void PrintTo(const path_case& row, std::ostream* out) { *out << row.name; }
};

class labgrid_by_path : public testing::TestWithParam<path_case> {};

TEST_P(labgrid_by_path, says_why_and_matches_the_path_or_nothing) {
    const std::string text = labgrid_of(lab_host());
    // The block starts at the port's first comment line and ends with the newline before the blank
    // line that closes the group; find returns the first of the two newlines, and the +1 keeps it.
    const std::size_t at = text.find("## '" + GetParam().port + "'");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at, text.find("\n\n", at) - at + 1), GetParam().text);
}

// ID_PATH is the by-path name, less "-port<n>" for a port of the
// usb-serial core (60-serial.rules).
INSTANTIATE_TEST_SUITE_P(
    cases, labgrid_by_path,
    testing::Values(path_case{"no_serial_number", "/dev/ttyUSB4",
                              "## '/dev/ttyUSB4'\n"
                              "## sans numéro de série : reconnu par sa place sur le bus (ID_PATH)\n"
                              "\"ttyUSB4\":\n  USBSerialPort:\n    match:\n"
                              "      ID_VENDOR_ID: \"1a86\"\n      ID_MODEL_ID: \"7523\"\n"
                              "      ID_PATH: \"pci-0000:00:14.0-usb-0:4:1.0\"\n"},
                    path_case{"one_serial_number_for_two_boards", "/dev/ttyACM0",
                              "## '/dev/ttyACM0'\n"
                              "## numéro de série '0001' partagé avec '/dev/ttyACM1' : reconnu par sa place sur le "
                              "bus (ID_PATH)\n"
                              "\"usb-Raspberry_Pi_Pico_0001-if00\":\n  USBSerialPort:\n    match:\n"
                              "      ID_VENDOR_ID: \"2e8a\"\n      ID_MODEL_ID: \"000a\"\n"
                              "      ID_PATH: \"pci-0000:00:14.0-usb-0:5:1.0\"\n"},
                    path_case{"ports_of_one_interface", "/dev/ttyUSB6",
                              "## '/dev/ttyUSB6'\n"
                              "## numéro de série 'QUAD1' partagé avec '/dev/ttyUSB5' : reconnu par sa place sur le "
                              "bus (ID_PATH)\n"
                              "## aucune correspondance ne distingue ce port de '/dev/ttyUSB5' : même ID_PATH "
                              "'pci-0000:00:14.0-usb-0:7:1.0'\n"},
                    path_case{"serial_number_that_udev_rewrites", "/dev/ttyUSB7",
                              "## '/dev/ttyUSB7'\n"
                              "## numéro de série 'AB 12' que udev réécrit : reconnu par sa place sur le bus "
                              "(ID_PATH)\n"
                              "\"ttyUSB7\":\n  USBSerialPort:\n    match:\n"
                              "      ID_VENDOR_ID: \"067b\"\n      ID_MODEL_ID: \"2303\"\n"
                              "      ID_PATH: \"pci-0000:00:14.0-usb-0:8:1.0\"\n"},
                    path_case{"uart", "/dev/ttyAMA0",
                              "## '/dev/ttyAMA0'\n\"ttyAMA0\":\n  RawSerialPort:\n    port: \"/dev/ttyAMA0\"\n"},
                    path_case{
                        "uart_named_as_a_template", "/dev/ttyS{{7*7}}\"##",
                        "## '/dev/ttyS{{7*7}}\"##'\n\"ttyS\\x7b\\x7b7*7\\x7d\\x7d\\\"\\x23\\x23\":\n  RawSerialPort:\n"
                        "    port: \"/dev/ttyS\\x7b\\x7b7*7\\x7d\\x7d\\\"\\x23\\x23\"\n"}),
    [](const testing::TestParamInfo<path_case>& row) { return std::string(row.param.name); });

// ttyS5 has no_hardware and ttyprintk is not a serial device, so neither leaves a trace, not even
// in a comment. A device without a port becomes a comment with its vendor:product, quoted product,
// serial number when it has one, and the problem; the escape byte in the product is written as
// \x1b.
TEST(labgrid, leaves_out_what_is_no_line_and_tells_of_the_devices_without_a_port) {
    const std::string text = labgrid_of(lab_host());
    EXPECT_THAT(text, Not(HasSubstr("ttyS5")));
    EXPECT_THAT(text, Not(HasSubstr("ttyprintk")));
    EXPECT_THAT(text, HasSubstr("\n## périphérique sans port : '/sys/bus/usb/devices/1-1:1.0', 0403:6001 "
                                "'FT232R\\x1b[2J', numéro de série 'A50285BI' : pilote non chargé (pilote "
                                "'ftdi_sio')\n"));
    EXPECT_THAT(text,
                HasSubstr("\n## périphérique sans port : '/sys/bus/usb/devices/1-2:1.0', 1a86:7523 'USB Serial' : "));
    // Every comment line starts with ##, so no line starts with "# ", even after the product's
    // newline.
    EXPECT_THAT(text, Not(HasSubstr("\n# ")));

    // A driver that has the interface but not its port: the port is named.
    discovery::survey_result host = lab_host();
    // A driver_failed device with no product or serial: its comment stops after the ids, and each
    // name in ports_without_driver follows the problem.
    discovery::device_without_port& failed = host.devices_without_port.emplace_back();
    failed.problem = discovery::device_without_port::kind::driver_failed;
    failed.device = "/sys/bus/usb/devices/1-3:1.0";
    failed.identity.vendor_id = 0x0403;
    failed.identity.product_id = 0x6001;
    failed.identity.driver = "ftdi_sio";
    failed.wanted_driver = "ftdi_sio";
    failed.ports_without_driver = {"ttyUSB9"};
    EXPECT_THAT(labgrid_of(host), HasSubstr("\n## périphérique sans port : '/sys/bus/usb/devices/1-3:1.0', 0403:6001 : "
                                            "pilote en échec (pilote 'ftdi_sio'), port sans pilote 'ttyUSB9'\n"));
}

// The same machine gives the same text, whatever order /dev lists.
TEST(labgrid, does_not_depend_on_the_order_of_dev) {
    // Reversing the ports must not change a byte, so the writer orders its groups by something
    // other than the order of its input.
    discovery::survey_result reversed = lab_host();
    std::reverse(reversed.ports.begin(), reversed.ports.end());
    EXPECT_EQ(labgrid_of(reversed), labgrid_of(lab_host()));
}

TEST(labgrid, names_groups_after_the_boards_file) {
    // The file may hold comments, blank lines, CRLF line ends and runs of spaces between serial
    // and name; the \r after imx8-01 must not reach the key.
    std::istringstream file("# serial   board\n\nA50285BI  imx8-01\r\nFT2232X jtag-7\n0001 pico\n");
    const std::string text = labgrid_of(lab_host(), survey::read_board_names(file));
    // A serial number with one port gives the name alone; several interfaces give each group the
    // suffix -if and two digits; two boards with the same serial and interface get pico-if00 and
    // pico-if00-2.
    EXPECT_THAT(text, HasSubstr("\n\"imx8-01\":\n"));
    // The interfaces of one adapter share its serial number.
    EXPECT_THAT(text, HasSubstr("\n\"jtag-7-if00\":\n"));
    EXPECT_THAT(text, HasSubstr("\n\"jtag-7-if01\":\n"));
    // Two boards of one serial number: the second name is numbered.
    EXPECT_THAT(text, HasSubstr("\n\"pico-if00\":\n"));
    EXPECT_THAT(text, HasSubstr("\n\"pico-if00-2\":\n"));

    // A board named as the number would name another: every group keeps a
    // key of its own, or YAML would keep one of them alone.
    std::istringstream taken("A50285BI pico-if00-2\n0001 pico\n");
    const std::string numbered = labgrid_of(lab_host(), survey::read_board_names(taken));
    for (const char* key : {"\n\"pico-if00\":\n", "\n\"pico-if00-2\":\n", "\n\"pico-if00-3\":\n"}) {
        const std::size_t first = numbered.find(key);
        EXPECT_NE(first, std::string::npos) << key;
        // Searching again from first + 1 finds a repeated key, which YAML would fold into one
        // mapping entry.
        EXPECT_EQ(numbered.find(key, first + 1), std::string::npos) << key;
    }
}

// With no line, the text is the two header comments and the empty flow mapping {}, which YAML
// reads as a mapping with no groups rather than as null.
TEST(labgrid, without_any_line_is_an_empty_mapping) {
    EXPECT_EQ(labgrid_of(trajet_test::linux_survey({})),
              "## Configuration d'exportateur labgrid de cette machine, écrite par « trajet-survey --labgrid »\n"
              "## sans ouvrir aucun port : un groupe par port, reconnu comme udev le nomme.\n"
              "{}\n");
}

struct names_case {
    const char* name;
    std::string file;
    // The exact message of the std::invalid_argument that read_board_names throws.
    std::string error;
    friend void PrintTo(const names_case& row, std::ostream* out) { *out << row.name; }
};

class names_file : public testing::TestWithParam<names_case> {};

TEST_P(names_file, refuses_a_line_of_another_form) {
    std::istringstream file(GetParam().file);
    // Any return counts as a failure. The message names the line counting from 1 and including
    // comment lines, so the serial repeated after "# again" is on ligne 3.
    try {
        static_cast<void>(survey::read_board_names(file));
        FAIL() << "accepted";
    } catch (const std::invalid_argument& refused) {
        EXPECT_EQ(refused.what(), GetParam().error);
    }
}

// The shared end of every form error, which a missing name, a third word and a quote in the name
// all give: one serial number and one name of letters, digits, ".", "_" and "-".
constexpr const char* form =
    " : « NUMÉRO-DE-SÉRIE NOM » attendu, le nom fait de lettres, de chiffres, de « . », "
    "« _ » et « - »";
INSTANTIATE_TEST_SUITE_P(cases, names_file,
                         testing::Values(names_case{"no_name", "A1 one\nB2\n", std::string("ligne 2") + form},
                                         names_case{"three_words", "A1 one two\n", std::string("ligne 1") + form},
                                         names_case{"name_with_a_quote", "A1 o\"ne\n", std::string("ligne 1") + form},
                                         names_case{"serial_named_twice", "A1 one\n# again\nA1 two\n",
                                                    "ligne 3 : numéro de série 'A1' déjà nommé"}),
                         [](const testing::TestParamInfo<names_case>& row) { return std::string(row.param.name); });

#if defined(TRAJET_DEBIAN_PYTHON)
// Debian's labgrid loads the file as its exporter does: every group, with
// each match and port as written, the template's braces and the comments
// included.
TEST(labgrid, is_loaded_by_labgrids_exporter) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_DEBIAN_PYTHON, "python3");
    const trajet_test::scratch_tree files;
    files.write("exporter.yaml", labgrid_of(lab_host()));
    trajet_test::program_run load;
    load.command = {TRAJET_DEBIAN_PYTHON, TRAJET_LABGRID_LOADER, files.file("exporter.yaml")};
    const trajet_test::program_result loaded = trajet_test::run_program(load);
    // Exit status 77 from the loader skips the test, with the loader's output as the reason,
    // except when running_in_ci, where it fails instead.
    if (loaded.status == 77) {
        if (trajet_test::running_in_ci()) {
            FAIL() << loaded.out;
        }
        GTEST_SKIP() << loaded.out;
    }
    ASSERT_EQ(loaded.status, 0) << loaded.out << loaded.err;
    // The loader prints one line per group, sorted by name: its name, two class names and its
    // match keys in sorted order, with SUBSYSTEM='tty' and @SUBSYSTEM='usb' on the USB ones.
    // ttyUSB5 and 6, which have no match, and ttyS5 and ttyprintk are absent; the template-like
    // name and its port come back exactly as written.
    const std::string usb = " USBSerialPort USBSerialPort @SUBSYSTEM='usb' ";
    EXPECT_EQ(loaded.out,
              "ttyACM1" + usb +
                  "ID_MODEL_ID='000a' ID_PATH='pci-0000:00:14.0-usb-0:6:1.0' ID_VENDOR_ID='2e8a' SUBSYSTEM='tty'\n" +
                  "ttyAMA0 RawSerialPort RawSerialPort port='/dev/ttyAMA0'\n"
                  "ttyS1 RawSerialPort RawSerialPort port='/dev/ttyS1'\n"
                  "ttyS{{7*7}}\"## RawSerialPort RawSerialPort port='/dev/ttyS{{7*7}}\"##'\n"
                  "ttyUSB4" +
                  usb +
                  "ID_MODEL_ID='7523' ID_PATH='pci-0000:00:14.0-usb-0:4:1.0' ID_VENDOR_ID='1a86' SUBSYSTEM='tty'\n" +
                  "ttyUSB7" + usb +
                  "ID_MODEL_ID='2303' ID_PATH='pci-0000:00:14.0-usb-0:8:1.0' ID_VENDOR_ID='067b' SUBSYSTEM='tty'\n" +
                  "usb-1a86_USB_Serial-if00-port0" + usb +
                  "ID_MODEL_ID='7523' ID_PATH='pci-0000:00:14.0-usb-0:3:1.0' ID_VENDOR_ID='1a86' SUBSYSTEM='tty'\n" +
                  "usb-FTDI_Dual_RS232-HS_FT2232X-if00-port0" + usb +
                  "ID_MODEL_ID='6010' ID_SERIAL_SHORT='FT2232X' ID_USB_INTERFACE_NUM='00' ID_VENDOR_ID='0403' "
                  "SUBSYSTEM='tty'\n" +
                  "usb-FTDI_Dual_RS232-HS_FT2232X-if01-port0" + usb +
                  "ID_MODEL_ID='6010' ID_SERIAL_SHORT='FT2232X' ID_USB_INTERFACE_NUM='01' ID_VENDOR_ID='0403' "
                  "SUBSYSTEM='tty'\n" +
                  "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" + usb +
                  "ID_MODEL_ID='6001' ID_SERIAL_SHORT='A50285BI' ID_USB_INTERFACE_NUM='00' ID_VENDOR_ID='0403' "
                  "SUBSYSTEM='tty'\n" +
                  "usb-Raspberry_Pi_Pico_0001-if00" + usb +
                  "ID_MODEL_ID='000a' ID_PATH='pci-0000:00:14.0-usb-0:5:1.0' ID_VENDOR_ID='2e8a' SUBSYSTEM='tty'\n");
}
#endif

}  // namespace
