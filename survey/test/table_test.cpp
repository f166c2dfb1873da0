// The table for people: columns, escaping, the identity column only where
// something is known, absent candidates and empty slots counted instead of
// shown, and why there is no candidate at all.

#include "reports.hpp"
#include "table.hpp"

#include <discovery/discovery.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using discovery::port_identity;
using discovery::port_report;
using discovery::port_state;
using trajet_test::ftdi;
using trajet_test::linux_survey;
using trajet_test::report;

std::vector<port_report> machine() {
    port_report usb = report("/dev/ttyUSB0", port_state::available, "");
    usb.identity = ftdi();
    port_report uart = report("/dev/ttyS4", port_state::permission_denied,
                              "open /dev/ttyS4: Permission denied (groupe propriétaire : dialout)");
    uart.identity.driver = "serial";
    uart.identity.bus = "pci";
    return {report("/dev/ttyS0", port_state::absent, "open /dev/ttyS0: No such file or directory"), usb, uart,
            report("/dev/tty\x1b[2J", port_state::not_a_serial_device, "/dev/tty\x1b[2J: n'est pas un terminal"),
            report("/dev/ttyS1", port_state::absent, "open /dev/ttyS1: No such file or directory")};
}

// The rows below were laid out for a terminal of 100 columns, where most of
// them stay in columns.
std::string table(const discovery::survey_result& survey, bool show_all, std::size_t width = 100,
                  survey::inspector who = survey::inspector::user) {
    std::ostringstream out;
    survey::write_table(out, survey, show_all, width, {}, who);
    return out.str();
}

std::string table(const std::vector<port_report>& reports, bool show_all, std::size_t width = 100,
                  survey::inspector who = survey::inspector::user) {
    return table(linux_survey(reports), show_all, width, who);
}

// Rows wider than a terminal of 100 columns wrap their device and detail
// at spaces, each in its own column.
TEST(table, leaves_absent_candidates_out_and_counts_them) {
    EXPECT_EQ(table(machine(), false),
              "PORT             ÉTAT               APPAREIL                         DÉTAIL\n"
              "/dev/ttyUSB0     disponible         0403:6001 FTDI FT232R USB UART\n"
              "                                    (série A50285BI, interface 0,\n"
              "                                    pilote ftdi_sio)\n"
              "/dev/ttyS4       accès refusé       pci (pilote serial)              open /dev/ttyS4: Permission\n"
              "                                                                     denied (groupe propriétaire :\n"
              "                                                                     dialout)\n"
              "/dev/tty\\x1b[2J  pas un port série                                   /dev/tty\\x1b[2J: n'est pas un\n"
              "                                                                     terminal\n"
              "2 candidats absents non affichés (--all pour les voir)\n");
}

// The name people type, /dev/serial/by-id, on a line of its own below its
// port, escaped; a row of a detail alone wraps it to 100 columns, and a word
// longer than its column (a path) is never cut: it stands whole on a line.
TEST(table, shows_the_stable_names_and_fits_a_terminal_of_100_columns) {
    port_report usb = report("/dev/ttyUSB0", port_state::available, "");
    usb.identity.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                          "/dev/serial/by-id/usb-\x1b[2J"};
    port_report denied =
        report("/dev/ttyS1", port_state::permission_denied,
               "open /dev/ttyS1: Permission denied (groupe propriétaire : dialout) ; nobody n'est pas membre du groupe "
               "dialout : l'y ajouter, puis ouvrir une nouvelle session");
    port_report held = report("/dev/ttyS2", port_state::in_use,
                              "fichier de verrou ignoré (un lien symbolique, pas un fichier) : "
                              "/run/lock/LCK..ttyS2-" +
                                  std::string(90, 'x'));
    const std::string out = table({usb, denied, held}, false);
    EXPECT_EQ(out,
              "PORT          ÉTAT          DÉTAIL\n"
              "/dev/ttyUSB0  disponible\n"
              "  nom stable : /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
              "  nom stable : /dev/serial/by-id/usb-\\x1b[2J\n"
              "/dev/ttyS1    accès refusé  open /dev/ttyS1: Permission denied (groupe propriétaire : dialout) ;\n"
              "                            nobody n'est pas membre du groupe dialout : l'y ajouter, puis ouvrir une\n"
              "                            nouvelle session\n"
              "/dev/ttyS2    occupé        fichier de verrou ignoré (un lien symbolique, pas un fichier) :\n"
              "                            /run/lock/LCK..ttyS2-" +
                  std::string(90, 'x') + "\n");
}

// Runs of spaces in a text from outside, at a break or at its end, leave no
// blank line in a wrapped cell (found by the table's fuzz target); a word
// too wide for its column, but not for a line, stacks the rows.
TEST(table, wraps_runs_of_spaces_without_a_blank_line) {
    const std::string word(90, 'x');
    const std::string out = table({report("/dev/ttyS2", port_state::in_use, word + "   " + word + "   ")}, false);
    EXPECT_EQ(out,
              "PORT        ÉTAT\n"
              "    DÉTAIL\n"
              "/dev/ttyS2  occupé\n"
              "    " +
                  word +
                  "\n"
                  "    " +
                  word + "\n");
}

TEST(table, shows_every_candidate_when_asked) {
    const std::vector<port_report> reports = {report("/dev/ttyS0", port_state::absent, "open /dev/ttyS0: No such file"),
                                              report("/dev/ttyUSB0", port_state::available, "")};
    EXPECT_EQ(table(reports, true),
              "PORT          ÉTAT        DÉTAIL\n"
              "/dev/ttyS0    absent      open /dev/ttyS0: No such file\n"
              "/dev/ttyUSB0  disponible\n");
    EXPECT_EQ(table(reports, false),
              "PORT          ÉTAT        DÉTAIL\n"
              "/dev/ttyUSB0  disponible\n"
              "1 candidat absent non affiché (--all pour le voir)\n");
}

// How many rows of each kind were left out, and the last line that says so.
struct hidden_case {
    const char* name;
    int absent;
    int no_hardware;
    const char* line;  // with its line feed; empty for none
    friend void PrintTo(const hidden_case& row, std::ostream* out) { *out << row.name; }
};

class hidden_table : public testing::TestWithParam<hidden_case> {};

TEST_P(hidden_table, counts_what_was_left_out_by_kind) {
    std::vector<port_report> reports{report("/dev/ttyUSB0", port_state::available, "")};
    for (int i = 0; i < GetParam().absent; ++i) {
        reports.push_back(report("/dev/ttyS" + std::to_string(i), port_state::absent, "open: No such file"));
    }
    for (int i = 0; i < GetParam().no_hardware; ++i) {
        reports.push_back(report("/dev/ttyS" + std::to_string(40 + i), port_state::no_hardware,
                                 "/dev/ttyS: aucun matériel ne répond derrière ce port"));
    }
    EXPECT_EQ(table(reports, false),
              "PORT          ÉTAT        DÉTAIL\n"
              "/dev/ttyUSB0  disponible\n" +
                  std::string(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(
    kinds, hidden_table,
    testing::Values(
        hidden_case{"none", 0, 0, ""},
        hidden_case{"one_absent", 1, 0, "1 candidat absent non affiché (--all pour le voir)\n"},
        hidden_case{"absent", 30, 0, "30 candidats absents non affichés (--all pour les voir)\n"},
        hidden_case{"one_no_hardware", 0, 1, "1 emplacement sans matériel non affiché (--all pour le voir)\n"},
        hidden_case{"no_hardware", 0, 5, "5 emplacements sans matériel non affichés (--all pour les voir)\n"},
        // Two noun groups make the participle plural, even one of each.
        hidden_case{"one_of_each", 1, 1,
                    "1 candidat absent et 1 emplacement sans matériel non affichés (--all pour les voir)\n"},
        hidden_case{"one_absent_more_no_hardware", 1, 5,
                    "1 candidat absent et 5 emplacements sans matériel non affichés (--all pour les voir)\n"},
        hidden_case{"more_absent_one_no_hardware", 26, 1,
                    "26 candidats absents et 1 emplacement sans matériel non affichés (--all pour les voir)\n"},
        hidden_case{"both", 26, 5,
                    "26 candidats absents et 5 emplacements sans matériel non affichés (--all pour les voir)\n"}),
    [](const testing::TestParamInfo<hidden_case>& row) { return std::string(row.param.name); });

TEST(table, shows_slots_with_no_hardware_when_asked) {
    const std::vector<port_report> reports = {
        report("/dev/ttyS2", port_state::no_hardware, "/dev/ttyS2: aucun matériel ne répond derrière ce port"),
        report("/dev/ttyS1", port_state::available, "")};
    EXPECT_EQ(table(reports, true),
              "PORT        ÉTAT             DÉTAIL\n"
              "/dev/ttyS2  pas de matériel  /dev/ttyS2: aucun matériel ne répond derrière ce port\n"
              "/dev/ttyS1  disponible\n");
}

// A USB adapter whose modem query answers EIO is plugged in (its identity
// is known): shown without --all, and not counted with the empty slots.
TEST(table, shows_a_usb_adapter_that_answers_eio) {
    port_report adapter =
        report("/dev/ttyUSB0", port_state::no_hardware, "/dev/ttyUSB0: aucun matériel ne répond derrière ce port");
    adapter.identity.vendor_id = 0x0403;
    adapter.identity.product_id = 0x6001;
    const std::vector<port_report> reports = {adapter, report("/dev/ttyS2", port_state::no_hardware,
                                                              "/dev/ttyS2: aucun matériel ne répond derrière ce port")};
    EXPECT_EQ(table(reports, false),
              "PORT          ÉTAT             APPAREIL   DÉTAIL\n"
              "/dev/ttyUSB0  pas de matériel  0403:6001  /dev/ttyUSB0: aucun matériel ne répond derrière ce port\n"
              "1 emplacement sans matériel non affiché (--all pour le voir)\n");
}

// On Windows a COM name that exists but whose device does not answer is the
// port a person looks for: it is shown without --all, unlike an empty UART
// slot, and is not counted with the slots that have no hardware.
TEST(table, shows_a_device_that_does_not_answer) {
    discovery::survey_result survey;
    survey.ports = {
        report("COM1", port_state::absent, "QueryDosDeviceW COM1: Le fichier spécifié est introuvable"),
        report("COM4", port_state::not_responding, "CreateFileW COM4: Dépassement du délai d'expiration du sémaphore"),
        report("COM5", port_state::available, "")};
    EXPECT_EQ(table(survey, false),
              "PORT  ÉTAT           DÉTAIL\n"
              "COM4  ne répond pas  CreateFileW COM4: Dépassement du délai d'expiration du sémaphore\n"
              "COM5  disponible\n"
              "1 candidat absent non affiché (--all pour le voir)\n");
}

// The last line when the survey has no candidate: nothing matched in the
// directory, or the directory could not be listed (opendir's EACCES for a
// /dev of mode 0711, as another user than root meets it).
TEST(table, says_why_there_is_no_candidate) {
    EXPECT_EQ(table(linux_survey({}), false),
              "PORT  ÉTAT  DÉTAIL\n"
              "aucun candidat dans /dev (noms cherchés : tty[A-Za-z]*)\n");
    EXPECT_EQ(table(linux_survey({}), true), table(linux_survey({}), false));

    discovery::survey_result refused = linux_survey({});
    refused.listing.error = std::error_code(EACCES, std::generic_category());
    EXPECT_EQ(table(refused, false),
              "PORT  ÉTAT  DÉTAIL\n"
              "impossible de lister /dev : Permission denied\n");

    // Cut short after some entries: the rows read, then the refusal.
    discovery::survey_result cut =
        linux_survey({report("/dev/ttyS0", port_state::absent, "open /dev/ttyS0: No such file")});
    cut.listing.error = std::error_code(EIO, std::generic_category());
    EXPECT_EQ(table(cut, false),
              "PORT  ÉTAT  DÉTAIL\n"
              "1 candidat absent non affiché (--all pour le voir)\n"
              "impossible de lister /dev : Input/output error\n");

    // Candidates that are all left out are candidates still.
    EXPECT_EQ(table(cut.ports, false),
              "PORT  ÉTAT  DÉTAIL\n"
              "1 candidat absent non affiché (--all pour le voir)\n");
}

// The detail is the library's own text, shown escaped and nothing added, so
// that the table and the JSON say the same; names are not quoted, so an
// apostrophe stays as it is.
TEST(table, shows_the_detail_as_the_library_gives_it) {
    port_report held =
        report("/dev/ttyA'q", port_state::available, "fichier de verrou périmé ignoré : /run/lock/LCK..ttyA'q");
    held.holders = {{812, "minicom"}, {813, "cat"}};
    held.holders_not_inspected = 93;
    port_report bare = report("/dev/ttyB", port_state::available, "");
    bare.holders = {{812, "minicom"}};
    bare.holders_not_inspected = 93;
    // Wide enough for the line under the table to stay whole.
    EXPECT_EQ(table({held, bare}, false, 140),
              "PORT         ÉTAT        DÉTAIL\n"
              "/dev/ttyA'q  disponible  fichier de verrou périmé ignoré : /run/lock/LCK..ttyA'q\n"
              "/dev/ttyB    disponible\n"
              "93 processus d'autres utilisateurs non examinés : un port qu'ils tiennent paraît disponible "
              "(trajet-survey lancé en root les examine)\n");
}

// The processes whose open files this user may not see, said once after the
// rows: a port that one of them holds looks available. A count that is
// unknown (a /proc that hides them) is the blind spot's line instead, and a
// port whose holders were not looked for (no device node) counts none.
struct not_inspected_case {
    const char* name;
    std::vector<std::optional<std::size_t>> counts;  // one port each
    const char* line;                                // with its line feed; empty for none
    survey::inspector who = survey::inspector::user;
    friend void PrintTo(const not_inspected_case& row, std::ostream* out) { *out << row.name; }
};

class not_inspected_table : public testing::TestWithParam<not_inspected_case> {};

TEST_P(not_inspected_table, says_once_what_could_not_be_seen) {
    std::vector<port_report> reports;
    for (const std::optional<std::size_t>& count : GetParam().counts) {
        reports.push_back(report("/dev/ttyUSB" + std::to_string(reports.size()), port_state::available, ""));
        reports.back().holders_not_inspected = count;
    }
    const std::string rows =
        "PORT          ÉTAT        DÉTAIL\n"
        "/dev/ttyUSB0  disponible\n"
        "/dev/ttyUSB1  disponible\n";
    // Wide enough for the line under the table to stay whole.
    EXPECT_EQ(table(reports, false, 140, GetParam().who), rows + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    counts, not_inspected_table,
    testing::Values(
        not_inspected_case{"all_seen", {0, 0}, ""}, not_inspected_case{"unknown", {std::nullopt, std::nullopt}, ""},
        not_inspected_case{"one",
                           {1, 1},
                           "1 processus d'un autre utilisateur non examiné : un port qu'il tient paraît disponible "
                           "(trajet-survey lancé en root les examine)\n"},
        not_inspected_case{"many_once",
                           {191, 0},
                           "191 processus d'autres utilisateurs non examinés : un port qu'ils tiennent paraît "
                           "disponible (trajet-survey lancé en root les examine)\n"},
        // Root without CAP_SYS_PTRACE (a container's by default) is told
        // what it lacks; root with it, PID 1 of another user namespace
        // refusing it, nothing.
        not_inspected_case{"root_without_ptrace",
                           {2, 2},
                           "2 processus non examinés : un port qu'ils tiennent paraît disponible (il y faut la "
                           "capacité CAP_SYS_PTRACE, que ce root n'a pas)\n",
                           survey::inspector::root_without_ptrace},
        not_inspected_case{"root",
                           {1, 1},
                           "1 processus non examiné : un port qu'il tient paraît disponible\n",
                           survey::inspector::root}),
    [](const testing::TestParamInfo<not_inspected_case>& row) { return std::string(row.param.name); });

// The serial lines that are no candidates come after the lines about the
// candidates, then the devices that have no port, in columns of their own
// that wrap to fit 100 columns as the ports' do, escaped as everything from
// outside.
TEST(table, shows_the_devices_without_a_port_after_the_candidates) {
    discovery::survey_result survey =
        linux_survey({report("/dev/ttyS0", port_state::absent, "open /dev/ttyS0: No such file")});
    survey.devices_without_port = trajet_test::devices_without_port();
    survey.serial_lines_outside = {{"/dev/rfcomm0", "rfcomm"}};
    EXPECT_EQ(table(survey, false),
              "PORT  ÉTAT  DÉTAIL\n"
              "1 candidat absent non affiché (--all pour le voir)\n"
              "/dev/rfcomm0 : pas un nom que trajet essaie (pilote rfcomm)\n"
              "\n"
              "SANS PORT                     PROBLÈME                  APPAREIL               DÉTAIL\n"
              "/sys/bus/usb/devices/1-2:1.0  réclamé par un programme  1a86:7523 USB Serial   réclamé par brltty\n"
              "                                                        (interface 0, pilote   (PID 812) par usbfs,\n"
              "                                                        usbfs)                 à la place du pilote\n"
              "                                                                               ch341 ; arrêter\n"
              "                                                                               brltty (PID 812),\n"
              "                                                                               puis rebrancher le\n"
              "                                                                               périphérique\n"
              "/sys/bus/usb/devices/1-1:1.0  pilote non chargé         0403:6001 FTDI         le pilote ftdi_sio,\n"
              "                                                        FT232R\\x1b[2J (série   qui le servirait,\n"
              "                                                        A50285BI, interface    n'est pas chargé ;\n"
              "                                                        0)                     charger le module :\n"
              "                                                                               modprobe ftdi_sio\n");
}

struct summary_case {
    const char* name;
    port_identity identity;
    const char* summary;
    friend void PrintTo(const summary_case& row, std::ostream* out) { *out << row.name; }
};

port_identity with(port_identity identity, void (*change)(port_identity&)) {
    change(identity);
    return identity;
}

class summary_table : public testing::TestWithParam<summary_case> {};

TEST_P(summary_table, says_what_recognises_the_device) {
    EXPECT_EQ(survey::identity_summary(GetParam().identity), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    kinds, summary_table,
    testing::Values(summary_case{"usb", ftdi(),
                                 "0403:6001 FTDI FT232R USB UART (série A50285BI, interface 0, pilote ftdi_sio)"},
                    summary_case{"no_product_string", with(ftdi(), [](port_identity& i) { i.product.clear(); }),
                                 "0403:6001 FTDI (série A50285BI, interface 0, pilote ftdi_sio)"},
                    summary_case{"windows",
                                 with(ftdi(),
                                      [](port_identity& i) {
                                          i.friendly_name = "USB Serial Port (COM3)";
                                          i.manufacturer.clear();
                                          i.product.clear();
                                          i.interface_number.reset();
                                          i.driver = "FTSER2K";
                                      }),
                                 "USB Serial Port (COM3) 0403:6001 (série A50285BI, pilote FTSER2K)"},
                    summary_case{"amba",
                                 with({},
                                      [](port_identity& i) {
                                          i.bus = "amba";
                                          i.driver = "uart-pl011";
                                      }),
                                 "amba (pilote uart-pl011)"},
                    summary_case{"virtual", with({}, [](port_identity& i) { i.bus = "virtual"; }), "virtuel"},
                    // Strings from a device are escaped like any text from outside.
                    summary_case{"escaped", with(ftdi(), [](port_identity& i) { i.product = "evil\x1b]0;x\x07\n"; }),
                                 "0403:6001 FTDI evil\\x1b]0;x\\x07\\n (série A50285BI, interface 0, pilote ftdi_sio)"},
                    summary_case{"nothing_known", {}, ""}),
    [](const testing::TestParamInfo<summary_case>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// A survey whose texts outgrow any terminal: a name of a rule of udev's, a
// long detail, stable names, devices without a port, the lines under it.
discovery::survey_result crowded_survey() {
    port_report usb = report("/dev/ttyUSB0", port_state::available, "");
    usb.identity = ftdi();
    usb.identity.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    port_report denied =
        report("/dev/ttyS1", port_state::permission_denied,
               "open /dev/ttyS1: Permission denied (groupe propriétaire : dialout) ; nobody n'est pas membre du groupe "
               "dialout : l'y ajouter, puis ouvrir une nouvelle session");
    denied.holders_not_inspected = 274;
    port_report named = report("/dev/ttyACM_lab_bench_power_supply_rear", port_state::in_use,
                               "/dev/ttyACM_lab_bench_power_supply_rear: ouvert par minicom (PID 812)");
    discovery::survey_result survey = linux_survey({usb, denied, named});
    survey.devices_without_port = trajet_test::devices_without_port();
    return survey;
}

struct width_case {
    std::size_t width;
    const char* table;
    friend void PrintTo(const width_case& row, std::ostream* out) { *out << row.width; }
};

class table_width : public testing::TestWithParam<width_case> {};

// Every line fits the width, but for a word that no line of it can hold;
// nothing is cut.
TEST_P(table_width, fits_every_line_and_cuts_no_word) {
    EXPECT_EQ(table(crowded_survey(), false, GetParam().width), GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(
    terminals, table_width,
    testing::Values(
        width_case{60,
                   "PORT                                     ÉTAT\n"
                   "    APPAREIL\n"
                   "    DÉTAIL\n"
                   "/dev/ttyUSB0                             disponible\n"
                   "    0403:6001 FTDI FT232R USB UART (série A50285BI,\n"
                   "    interface 0, pilote ftdi_sio)\n"
                   "  nom stable :\n"
                   "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                   "/dev/ttyS1                               accès refusé\n"
                   "    open /dev/ttyS1: Permission denied (groupe\n"
                   "    propriétaire : dialout) ; nobody n'est pas membre du\n"
                   "    groupe dialout : l'y ajouter, puis ouvrir une nouvelle\n"
                   "    session\n"
                   "/dev/ttyACM_lab_bench_power_supply_rear  occupé\n"
                   "    /dev/ttyACM_lab_bench_power_supply_rear: ouvert par\n"
                   "    minicom (PID 812)\n"
                   "274 processus d'autres utilisateurs non examinés : un port\n"
                   "  qu'ils tiennent paraît disponible (trajet-survey lancé en\n"
                   "  root les examine)\n"
                   "\n"
                   "SANS PORT                     PROBLÈME\n"
                   "    APPAREIL\n"
                   "    DÉTAIL\n"
                   "/sys/bus/usb/devices/1-2:1.0  réclamé par un programme\n"
                   "    1a86:7523 USB Serial (interface 0, pilote usbfs)\n"
                   "    réclamé par brltty (PID 812) par usbfs, à la place du\n"
                   "    pilote ch341 ; arrêter brltty (PID 812), puis rebrancher\n"
                   "    le périphérique\n"
                   "/sys/bus/usb/devices/1-1:1.0  pilote non chargé\n"
                   "    0403:6001 FTDI FT232R\\x1b[2J (série A50285BI, interface\n"
                   "    0)\n"
                   "    le pilote ftdi_sio, qui le servirait, n'est pas chargé ;\n"
                   "    charger le module : modprobe ftdi_sio\n"},
        width_case{80,
                   "PORT                                     ÉTAT\n"
                   "    APPAREIL\n"
                   "    DÉTAIL\n"
                   "/dev/ttyUSB0                             disponible\n"
                   "    0403:6001 FTDI FT232R USB UART (série A50285BI, interface 0, pilote\n"
                   "    ftdi_sio)\n"
                   "  nom stable : /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                   "/dev/ttyS1                               accès refusé\n"
                   "    open /dev/ttyS1: Permission denied (groupe propriétaire : dialout) ; nobody\n"
                   "    n'est pas membre du groupe dialout : l'y ajouter, puis ouvrir une nouvelle\n"
                   "    session\n"
                   "/dev/ttyACM_lab_bench_power_supply_rear  occupé\n"
                   "    /dev/ttyACM_lab_bench_power_supply_rear: ouvert par minicom (PID 812)\n"
                   "274 processus d'autres utilisateurs non examinés : un port qu'ils tiennent\n"
                   "  paraît disponible (trajet-survey lancé en root les examine)\n"
                   "\n"
                   "SANS PORT                     PROBLÈME\n"
                   "    APPAREIL\n"
                   "    DÉTAIL\n"
                   "/sys/bus/usb/devices/1-2:1.0  réclamé par un programme\n"
                   "    1a86:7523 USB Serial (interface 0, pilote usbfs)\n"
                   "    réclamé par brltty (PID 812) par usbfs, à la place du pilote ch341 ; arrêter\n"
                   "    brltty (PID 812), puis rebrancher le périphérique\n"
                   "/sys/bus/usb/devices/1-1:1.0  pilote non chargé\n"
                   "    0403:6001 FTDI FT232R\\x1b[2J (série A50285BI, interface 0)\n"
                   "    le pilote ftdi_sio, qui le servirait, n'est pas chargé ; charger le module :\n"
                   "    modprobe ftdi_sio\n"},
        width_case{
            120,
            "PORT                                     ÉTAT\n"
            "    APPAREIL\n"
            "    DÉTAIL\n"
            "/dev/ttyUSB0                             disponible\n"
            "    0403:6001 FTDI FT232R USB UART (série A50285BI, interface 0, pilote ftdi_sio)\n"
            "  nom stable : /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "/dev/ttyS1                               accès refusé\n"
            "    open /dev/ttyS1: Permission denied (groupe propriétaire : dialout) ; nobody n'est pas membre du "
            "groupe dialout : l'y\n"
            "    ajouter, puis ouvrir une nouvelle session\n"
            "/dev/ttyACM_lab_bench_power_supply_rear  occupé\n"
            "    /dev/ttyACM_lab_bench_power_supply_rear: ouvert par minicom (PID 812)\n"
            "274 processus d'autres utilisateurs non examinés : un port qu'ils tiennent paraît disponible "
            "(trajet-survey lancé en\n"
            "  root les examine)\n"
            "\n"
            "SANS PORT                     PROBLÈME                  APPAREIL                         DÉTAIL\n"
            "/sys/bus/usb/devices/1-2:1.0  réclamé par un programme  1a86:7523 USB Serial (interface  réclamé par "
            "brltty (PID 812)\n"
            "                                                        0, pilote usbfs)                 par usbfs, à la "
            "place du pilote\n"
            "                                                                                         ch341 ; arrêter "
            "brltty (PID\n"
            "                                                                                         812), puis "
            "rebrancher le\n"
            "                                                                                         périphérique\n"
            "/sys/bus/usb/devices/1-1:1.0  pilote non chargé         0403:6001 FTDI FT232R\\x1b[2J     le pilote "
            "ftdi_sio, qui le\n"
            "                                                        (série A50285BI, interface 0)    servirait, n'est "
            "pas chargé ;\n"
            "                                                                                         charger le "
            "module : modprobe\n"
            "                                                                                         ftdi_sio\n"}),
    [](const testing::TestParamInfo<width_case>& row) { return "columns_" + std::to_string(row.param.width); });

// A product named in Chinese takes two columns a character on a terminal:
// its line is wrapped where the terminal would end it, and the column after
// it starts where it does after a name in Latin letters.
TEST(table, lays_wide_characters_out_in_the_columns_they_take) {
    port_report latin = report("/dev/ttyUSB0", port_state::available, "");
    latin.identity = ftdi();
    latin.identity.product = "Serial Adapter";
    port_report chinese = latin;
    chinese.name = "/dev/ttyUSB1";
    chinese.identity.product =
        "\xe4\xb8\xb2\xe5\x8f\xa3\xe9\x80\x82\xe9\x85\x8d\xe5\x99\xa8";  // 串口适配器, 10 columns
    latin.detail = "remarque";
    chinese.detail = "remarque";
    // By code points, its line would hold 71 characters and fit in 74.
    EXPECT_EQ(table({latin, chinese}, false, 74),
              "PORT          ÉTAT\n"
              "    APPAREIL\n"
              "    DÉTAIL\n"
              "/dev/ttyUSB0  disponible\n"
              "    0403:6001 FTDI Serial Adapter (série A50285BI, interface 0, pilote\n"
              "    ftdi_sio)\n"
              "    remarque\n"
              "/dev/ttyUSB1  disponible\n"
              "    0403:6001 FTDI "
              "\xe4\xb8\xb2\xe5\x8f\xa3\xe9\x80\x82\xe9\x85\x8d\xe5\x99\xa8"
              " (série A50285BI, interface 0, pilote\n"
              "    ftdi_sio)\n"
              "    remarque\n");
    EXPECT_EQ(table({latin, chinese}, false, 160),
              "PORT          ÉTAT        APPAREIL                                                                      "
              "DÉTAIL\n"
              "/dev/ttyUSB0  disponible  0403:6001 FTDI Serial Adapter (série A50285BI, interface 0, pilote ftdi_sio)  "
              "remarque\n"
              "/dev/ttyUSB1  disponible  0403:6001 FTDI "
              "\xe4\xb8\xb2\xe5\x8f\xa3\xe9\x80\x82\xe9\x85\x8d\xe5\x99\xa8"
              " (série A50285BI, interface 0, pilote ftdi_sio)      remarque\n");
}

}  // namespace

namespace {

// Windows' names as Device Manager shows them, to be pasted into its
// search: the backslashes of an instance id stay single. A disabled device
// (Code 22) is to be enabled, one with no driver (Code 28) to be given one,
// in the library's words.
TEST(table, shows_windows_instance_ids_as_windows_writes_them) {
    discovery::survey_result survey;
    survey.ports = {report("COM3", port_state::available, "")};
    discovery::device_without_port disabled;
    disabled.problem = discovery::device_without_port::kind::disabled;
    disabled.device = R"(USB\VID_067B&PID_2303\5&2A3B4C5D&0&2)";
    disabled.problem_code = 22;
    disabled.detail = "désactivé (code 22 : le périphérique est désactivé)";
    disabled.advice = "l'activer dans le Gestionnaire de périphériques (Activer le périphérique)";
    discovery::device_without_port no_driver;
    no_driver.problem = discovery::device_without_port::kind::driver_missing;
    no_driver.device = R"(USB\VID_0403&PID_6001\A50285BI)";
    no_driver.problem_code = 28;
    no_driver.detail = "aucun pilote de ce système ne le sert (code 28 : ses pilotes ne sont pas installés)";
    no_driver.advice =
        "installer un pilote pour ce périphérique (Gestionnaire de périphériques : Mettre à jour le pilote)";
    survey.devices_without_port = {disabled, no_driver};
    EXPECT_EQ(table(survey, false, 120),
              "PORT  ÉTAT        DÉTAIL\n"
              "COM3  disponible\n"
              "\n"
              "SANS PORT                             PROBLÈME       DÉTAIL\n"
              "USB\\VID_067B&PID_2303\\5&2A3B4C5D&0&2  désactivé      désactivé (code 22 : le périphérique est "
              "désactivé) ; l'activer\n"
              "                                                     dans le Gestionnaire de périphériques (Activer le "
              "périphérique)\n"
              "USB\\VID_0403&PID_6001\\A50285BI        pilote absent  aucun pilote de ce système ne le sert (code 28 : "
              "ses pilotes ne\n"
              "                                                     sont pas installés) ; installer un pilote pour ce "
              "périphérique\n"
              "                                                     (Gestionnaire de périphériques : Mettre à jour le "
              "pilote)\n");
}

}  // namespace

namespace {

// A survey that opened nothing says once, under the rows, what only an open
// would tell; a survey that opened does not.
TEST(table, says_once_what_a_survey_without_opening_leaves_unknown) {
    const std::vector<port_report> reports = {report("/dev/ttyUSB0", port_state::not_probed),
                                              report("/dev/ttyUSB1", port_state::not_probed),
                                              report("/dev/ttyS0", port_state::absent)};
    EXPECT_EQ(table(reports, false, 80),
              "PORT          ÉTAT        DÉTAIL\n"
              "/dev/ttyUSB0  non essayé\n"
              "/dev/ttyUSB1  non essayé\n"
              "non essayé : pas ouvert ; seule une ouverture dirait s'il répond\n"
              "1 candidat absent non affiché (--all pour le voir)\n");
    EXPECT_EQ(table({report("/dev/ttyUSB0", port_state::available)}, false, 80),
              "PORT          ÉTAT        DÉTAIL\n"
              "/dev/ttyUSB0  disponible\n");
}

}  // namespace
