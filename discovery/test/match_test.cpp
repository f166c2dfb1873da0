// Which port is the board: the names people type, the matches they write,
// and that a match probes only the ports whose identity matches.

#include "fake_platform.hpp"
#include "named_port.hpp"

#include <discovery/discovery.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using discovery::port_match;
using discovery::port_state;
using discovery::probe_mode;
using testing::ElementsAre;
using testing::HasSubstr;
using trajet_test::fake_platform;

// One row of the name table: the operating-system identifier the fake platform reports, the text a
// user typed, and the candidate that port_named must give for it, or nullopt where the text stands
// for no port.
struct named_case {
    const char* os;
    const char* typed;
    std::optional<discovery::named_port> expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to name a failing
// row by its system and typed text.
void PrintTo(const named_case& c, std::ostream* out) {
    *out << c.os << " " << c.typed;
}

class port_named_table : public testing::TestWithParam<named_case> {};

// The links are those that udev makes (60-serial.rules: by-id and by-path
// lead to ../../ttyUSB0) and one that a user made in /dev.
TEST_P(port_named_table, gives_the_candidate_that_a_typed_name_stands_for) {
    const named_case& c = GetParam();
    fake_platform os(c.os);
    // Both udev-style links lead to the same /dev/ttyUSB0. The rows expect that path as the
    // candidate and the typed link as the second member.
    os.set_link("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "/dev/ttyUSB0");
    os.set_link("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "/dev/ttyUSB0");
    os.set_link("/dev/modem", "/dev/ttyACM0");
    // This link leads to a device that no candidate rule takes, so its row expects nullopt even
    // though the link resolves.
    os.set_link("/dev/disk-link", "/dev/sda");
    // The fake is passed in, so each row sees its own operating system and links rather than the
    // machine's.
    EXPECT_EQ(discovery::detail::port_named(os, c.typed), c.expected);
    // calls() holds every call the fake received. No call may start with "open", so reading a name
    // follows links but never touches the device itself.
    for (const std::string& call : os.calls()) {
        EXPECT_THAT(call, testing::Not(testing::StartsWith("open"))) << "a name is followed, never opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    names, port_named_table,
    testing::Values(
        named_case{"linux", "/dev/ttyUSB0", discovery::named_port{"/dev/ttyUSB0", ""}},
        named_case{"linux", "ttyUSB0", discovery::named_port{"/dev/ttyUSB0", ""}},
        named_case{
            "linux", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
            discovery::named_port{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}},
        named_case{"linux", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                   discovery::named_port{"/dev/ttyUSB0", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"}},
        named_case{"linux", "/dev/modem", discovery::named_port{"/dev/ttyACM0", "/dev/modem"}},
        // A link to what is no candidate, a dangling one, and a bare name
        // that no rule takes stand for nothing.
        named_case{"linux", "/dev/disk-link", std::nullopt},
        named_case{"linux", "/dev/serial/by-id/usb-gone-if00-port0", std::nullopt},
        named_case{"linux", "sda", std::nullopt}, named_case{"linux", "COM3", std::nullopt},
        named_case{"darwin", "tty.usbserial-A1", discovery::named_port{"/dev/tty.usbserial-A1", ""}},
        named_case{"win32", "com3", discovery::named_port{"COM3", ""}},
        named_case{"win32", "\\\\.\\COM10", discovery::named_port{"COM10", ""}},
        named_case{"win32", "\\\\.\\com256", discovery::named_port{"COM256", ""}},
        named_case{"win32", "COM3:", discovery::named_port{"COM3", ""}},
        named_case{"win32", "\\\\.\\COM257", std::nullopt}, named_case{"win32", "COM0:", std::nullopt},
        named_case{"win32", "\\\\.\\PhysicalDrive0", std::nullopt}, named_case{"win32", "/dev/ttyUSB0", std::nullopt}));

// The text of a match and the port_match that parse_port_match must give for it.
struct parse_case {
    const char* text;
    port_match expected;
};

// Starts from a default port_match and lets a captureless lambda set only the keys a row's text
// names. The lambda must have no captures to convert to this function pointer.
port_match with(void (*set)(port_match&)) {
    port_match match;
    set(match);
    return match;
}

// Compares every key field of port_match one by one. A key later added to port_match but not to
// this list would go unchecked by the parse rows.
bool same(const port_match& a, const port_match& b) {
    return a.vendor_id == b.vendor_id && a.product_id == b.product_id && a.serial_number == b.serial_number &&
           a.interface_number == b.interface_number && a.driver == b.driver && a.manufacturer == b.manufacturer &&
           a.product == b.product && a.by_id == b.by_id && a.by_path == b.by_path && a.state == b.state;
}

class parse_table : public testing::TestWithParam<parse_case> {};

TEST_P(parse_table, reads_keys_as_the_json_names_them_and_their_short_forms) {
    // The match text is streamed after the check so that a failure names its row.
    EXPECT_TRUE(same(discovery::parse_port_match(GetParam().text), GetParam().expected)) << GetParam().text;
}

// Short forms vid, pid and serial land in the same fields as vendor_id, product_id and
// serial_number. Hex ids are read with or without 0x and in either case, so "2E8A" gives 0x2e8a.
// Wildcard values are kept as text. An empty value after '=' is taken, not refused.
INSTANTIATE_TEST_SUITE_P(
    matches, parse_table,
    testing::Values(parse_case{"vid=0403,pid=6001", with([](port_match& m) {
                                   m.vendor_id = 0x0403;
                                   m.product_id = 0x6001;
                               })},
                    parse_case{"vendor_id=2E8A,product_id=0x000a", with([](port_match& m) {
                                   m.vendor_id = 0x2e8a;
                                   m.product_id = 0x000a;
                               })},
                    parse_case{"serial=A10K3F2", with([](port_match& m) { m.serial_number = "A10K3F2"; })},
                    parse_case{"serial_number=A*,interface_number=1", with([](port_match& m) {
                                   m.serial_number = "A*";
                                   m.interface_number = 1;
                               })},
                    parse_case{"driver=ftdi_sio,manufacturer=FTDI,product=FT2232H*", with([](port_match& m) {
                                   m.driver = "ftdi_sio";
                                   m.manufacturer = "FTDI";
                                   m.product = "FT2232H*";
                               })},
                    parse_case{"by_id=usb-FTDI_*,by_path=*-usb-0:1.2:1.0-*", with([](port_match& m) {
                                   m.by_id = "usb-FTDI_*";
                                   m.by_path = "*-usb-0:1.2:1.0-*";
                               })},
                    parse_case{"state=available", with([](port_match& m) { m.state = port_state::available; })},
                    parse_case{"state=permission_denied",
                               with([](port_match& m) { m.state = port_state::permission_denied; })},
                    parse_case{"serial=", with([](port_match& m) { m.serial_number = ""; })}));

// A text that must be refused, and a piece of the message the std::invalid_argument must carry.
// HasSubstr lets the message say more, such as the rest of the key list.
struct refused_case {
    const char* text;
    const char* message;
};

class refused_table : public testing::TestWithParam<refused_case> {};

TEST_P(refused_table, refuses_what_is_no_match_with_the_reason) {
    try {
        // The cast discards the nodiscard result. Reaching the next line means nothing was thrown,
        // and any exception of another type escapes to GoogleTest as a failure.
        static_cast<void>(discovery::parse_port_match(GetParam().text));
        ADD_FAILURE() << GetParam().text << " was taken";
    } catch (const std::invalid_argument& refused) {
        EXPECT_THAT(refused.what(), HasSubstr(GetParam().message));
    }
}

// Refused in turn: empty text, a key without '=', a trailing comma that leaves an empty criterion,
// an unknown key, and a key given twice in short and long form. Also refused are ids of five
// digits, ids with a non-hex digit, and a bare 0x, along with an interface number outside 0 to 255
// and an unknown state name.
INSTANTIATE_TEST_SUITE_P(
    matches, refused_table,
    testing::Values(refused_case{"", "CLÉ=VALEUR attendu"}, refused_case{"vid", "« vid » : CLÉ=VALEUR attendu"},
                    refused_case{"vid=0403,", "critère vide : CLÉ=VALEUR attendu"},
                    refused_case{"colour=red", "clé inconnue « colour » (clés : vendor_id, product_id,"},
                    refused_case{"vid=0403,vendor_id=0403", "clé vendor_id donnée deux fois"},
                    refused_case{"vid=04031", "vendor_id : identifiant USB hexadécimal"},
                    refused_case{"pid=60g1", "product_id : identifiant USB hexadécimal"},
                    refused_case{"vid=0x", "vendor_id : identifiant USB hexadécimal"},
                    refused_case{"interface_number=256", "interface_number : nombre de 0 à 255"},
                    refused_case{"interface_number=-1", "interface_number : nombre de 0 à 255"},
                    refused_case{"state=disponible", "state : « disponible » n'est pas un état (available,"}));

// Builds one survey report. The identity defaults to empty, as for a UART that tells nothing of
// itself.
discovery::port_report port(const std::string& name, port_state state, discovery::port_identity identity = {}) {
    discovery::port_report report;
    report.name = name;
    report.state = state;
    report.identity = std::move(identity);
    return report;
}

// The two channels of an FT2232H and a second adapter of the same serial
// number on another USB port, a Raspberry Pi Pico, and the board's own UART.
discovery::port_identity ft2232(std::uint8_t channel, const std::string& usb_port) {
    discovery::port_identity identity;
    identity.vendor_id = 0x0403;
    identity.product_id = 0x6010;
    identity.serial_number = "FT5XK1";
    identity.manufacturer = "FTDI";
    identity.product = "Dual RS232-HS";
    identity.interface_number = channel;
    identity.driver = "ftdi_sio";
    identity.bus = "usb";
    // The channel gives both the interface number and the ifNN part of the link, and usb_port
    // gives the by-path segment. For example, ft2232(1, "1") yields by_id ...FT5XK1-if01-port0 and
    // by_path ...usb-0:1:1.1-port0. Two adapters with the same serial thus differ only in by_path.
    identity.by_id = {"/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT5XK1-if0" + std::to_string(channel) + "-port0"};
    identity.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + usb_port + ":1." + std::to_string(channel) +
                        "-port0"};
    return identity;
}

// Leaves manufacturer, by_id and by_path unset.
discovery::port_identity pico() {
    discovery::port_identity identity;
    identity.vendor_id = 0x2e8a;
    identity.product_id = 0x000a;
    identity.serial_number = "E6614C311B4F7A2D";
    identity.product = "Board in FS mode";
    identity.interface_number = 0;
    identity.driver = "cdc_acm";
    identity.bus = "usb";
    return identity;
}

// A survey maker that records what it was asked for and gives the ports as
// they are, probed or not.
struct machine {
    // These states stand for an open probe; the call operator rewrites them when no open is asked.
    std::vector<discovery::port_report> probed;  // as an open finds them
    // Given back only when a whole survey is asked.
    std::vector<discovery::device_without_port> devices;
    // Mutable because the machine reaches match_ports through std::cref, so the const call
    // operator must still record each call's mode and names.
    mutable std::vector<std::pair<probe_mode, discovery::port_list>> asked;

    // An empty name list asks for every port. Otherwise only the named reports are kept, in the
    // order of probed, not of names. With no_open, every state but absent becomes not_probed,
    // since nothing was opened.
    [[nodiscard]] discovery::survey_result operator()(probe_mode mode, const discovery::port_list& names) const {
        asked.emplace_back(mode, names);
        discovery::survey_result result;
        for (discovery::port_report report : probed) {
            if (!names.empty() && std::find(names.begin(), names.end(), report.name) == names.end()) {
                continue;
            }
            if (mode == probe_mode::no_open && report.state != port_state::absent) {
                report.state = port_state::not_probed;
            }
            result.ports.push_back(report);
        }
        if (names.empty()) {
            result.devices_without_port = devices;
        }
        return result;
    }
};

// Five ports: a UART with no hardware, channels 0 and 1 of one FT2232H on USB port 1 (both
// available), and channel 0 of a second adapter with the same serial on port 2, held in use. The
// fifth is the Pico, whose node refuses permission. There is also one CP210x with no port because
// its driver is not loaded.
machine bench() {
    machine m;
    m.probed = {port("/dev/ttyS0", port_state::no_hardware),
                port("/dev/ttyUSB0", port_state::available, ft2232(0, "1")),
                port("/dev/ttyUSB1", port_state::available, ft2232(1, "1")),
                port("/dev/ttyUSB2", port_state::in_use, ft2232(0, "2")),
                port("/dev/ttyACM0", port_state::permission_denied, pico())};
    discovery::device_without_port unbound;
    unbound.problem = discovery::device_without_port::kind::driver_not_loaded;
    unbound.device = "/sys/bus/usb/devices/1-3:1.0";
    unbound.identity.vendor_id = 0x10c4;
    unbound.identity.product_id = 0xea60;
    unbound.identity.serial_number = "0001";
    unbound.wanted_driver = "cp210x";
    m.devices = {unbound};
    return m;
}

struct match_case {
    const char* match;
    // Expected names follow the survey order of bench(), not the order of keys in the match.
    std::vector<std::string> names;  // the reports that match, in survey order
};

class match_table : public testing::TestWithParam<match_case> {};

TEST_P(match_table, gives_the_ports_that_meet_every_key) {
    const machine m = bench();
    // Each row runs in open mode, so state keys test the states the probe found.
    const discovery::match_outcome outcome =
        discovery::match_ports(discovery::parse_port_match(GetParam().match), probe_mode::open, std::cref(m));
    std::vector<std::string> names;
    for (const discovery::port_report& report : outcome.ports) {
        names.push_back(report.name);
    }
    EXPECT_EQ(names, GetParam().names) << GetParam().match;
}

// by_id is taken both as the bare link name and as the full /dev/serial/by-id path. vid=2E8A and
// vid=0x2e8a take the same port. The bracket [A-F] in the serial row admits the final D of the
// Pico's serial.
INSTANTIATE_TEST_SUITE_P(
    matches, match_table,
    testing::Values(
        match_case{"serial=FT5XK1,interface_number=1", {"/dev/ttyUSB1"}},
        match_case{"vid=0403", {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}},
        match_case{"vid=0403,by_path=*-usb-0:2:1.0-*", {"/dev/ttyUSB2"}},
        match_case{"by_id=usb-FTDI_Dual_RS232-HS_FT5XK1-if01-port0", {"/dev/ttyUSB1"}},
        match_case{"by_id=/dev/serial/by-id/usb-FTDI_*-if00-port0", {"/dev/ttyUSB0", "/dev/ttyUSB2"}},
        match_case{"vid=2E8A,pid=000A", {"/dev/ttyACM0"}}, match_case{"vid=0x2e8a", {"/dev/ttyACM0"}},
        match_case{"product=*FS*", {"/dev/ttyACM0"}}, match_case{"serial=E6614C311B4F7A2[A-F]", {"/dev/ttyACM0"}},
        // Texts are matched case-sensitively, as the device wrote them.
        match_case{"serial=e6614c311b4f7a2d", {}},
        // The state is the probe's: the board's port is refused, the
        // adapters' second one is held.
        match_case{"vid=2e8a,state=available", {}}, match_case{"vid=2e8a,state=permission_denied", {"/dev/ttyACM0"}},
        match_case{"serial=FT5XK1,state=in_use", {"/dev/ttyUSB2"}}, match_case{"state=no_hardware", {"/dev/ttyS0"}},
        // A device that gives no port matches no port.
        match_case{"vid=10c4", {}}, match_case{"driver=cp210x", {}}));

// The first call surveys every port without opening. serial FT5XK1 with interface 0 then leaves
// ttyUSB0 and ttyUSB2 by identity, and only those two are opened in a second call. seen keeps the
// first survey's five reports.
TEST(match_ports, opens_only_the_ports_whose_identity_matches) {
    const machine m = bench();
    const discovery::match_outcome outcome = discovery::match_ports(
        discovery::parse_port_match("serial=FT5XK1,interface_number=0"), probe_mode::open, std::cref(m));
    EXPECT_THAT(m.asked,
                ElementsAre(std::pair(probe_mode::no_open, discovery::port_list{}),
                            std::pair(probe_mode::open, discovery::port_list{"/dev/ttyUSB0", "/dev/ttyUSB2"})));
    EXPECT_EQ(outcome.seen.ports.size(), 5U);
}

// vid 10c4 belongs only to the device without a port, so no identity matches and no second survey
// is asked. The device still reaches the outcome from the first survey.
TEST(match_ports, probes_nothing_when_no_identity_matches_and_gives_the_devices_without_port) {
    const machine m = bench();
    const discovery::match_outcome outcome =
        discovery::match_ports(discovery::parse_port_match("vid=10c4"), probe_mode::open, std::cref(m));
    EXPECT_THAT(m.asked, ElementsAre(std::pair(probe_mode::no_open, discovery::port_list{})));
    ASSERT_EQ(outcome.devices_without_port.size(), 1U);
    EXPECT_EQ(outcome.devices_without_port[0].device, "/sys/bus/usb/devices/1-3:1.0");
}

// With no_open, one survey suffices. The three FTDI ports come back with their states rewritten to
// not_probed.
TEST(match_ports, without_opening_makes_one_survey) {
    const machine m = bench();
    const discovery::match_outcome outcome =
        discovery::match_ports(discovery::parse_port_match("vid=0403"), probe_mode::no_open, std::cref(m));
    EXPECT_THAT(m.asked, ElementsAre(std::pair(probe_mode::no_open, discovery::port_list{})));
    ASSERT_EQ(outcome.ports.size(), 3U);
    EXPECT_EQ(outcome.ports[0].state, port_state::not_probed);
}

TEST(differences, name_each_key_missed_with_what_the_port_has) {
    // Five keys. ttyUSB1 meets only vid 0403, so four differences follow in key order.
    const port_match wanted = discovery::parse_port_match("vid=0403,pid=6001,serial=A1,interface_number=0,by_id=x");
    const std::vector<discovery::match_difference> found =
        discovery::differences(wanted, port("/dev/ttyUSB1", port_state::in_use, ft2232(1, "1")));
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(found.size());
    for (const discovery::match_difference& d : found) {
        pairs.emplace_back(d.key, d.found);
    }
    // Each found value is written as the port has it: the product id as four hex digits, the
    // interface as a decimal number, and by_id as the full link path.
    EXPECT_THAT(pairs, ElementsAre(std::pair<std::string, std::string>("product_id", "6010"),
                                   std::pair<std::string, std::string>("serial_number", "FT5XK1"),
                                   std::pair<std::string, std::string>("interface_number", "1"),
                                   std::pair<std::string, std::string>(
                                       "by_id", "/dev/serial/by-id/usb-FTDI_Dual_RS232-HS_FT5XK1-if01-port0")));
    const std::vector<discovery::match_difference> unknown =
        discovery::differences(wanted, port("/dev/ttyS0", port_state::available));
    ASSERT_EQ(unknown.size(), 5U);
    EXPECT_EQ(unknown[0].found, "") << "an id that the system does not know";
}

}  // namespace
