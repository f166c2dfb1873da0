// The JSON output: string escaping byte by byte, and whole documents read
// back by an independent parser (Debian's jq) field by field.

#include "case_name.hpp"
#include "json.hpp"
#include "reports.hpp"

#include <discovery/discovery.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(TRAJET_JQ)
#include "private_dev.hpp"

#include <unistd.h>
#endif

namespace {

using discovery::port_report;
using discovery::port_state;
using trajet_test::linux_survey;

// One row of the escaping table: the name is both the test's name and, through PrintTo, what gtest
// prints for a failing parameter, instead of the raw bytes of text.
struct string_case {
    const char* name;
    std::string text;
    std::string json;
    friend void PrintTo(const string_case& row, std::ostream* out) { *out << row.name; }
};

class json_string_table : public testing::TestWithParam<string_case> {};

TEST_P(json_string_table, escapes_what_json_or_a_terminal_would_read) {
    // json_string returns the whole JSON string literal, quotes included, so every expected value
    // starts and ends with a quote.
    EXPECT_EQ(survey::json_string(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    bytes, json_string_table,
    testing::Values(string_case{"plain", "/dev/ttyUSB0", R"("/dev/ttyUSB0")"},
                    string_case{"quote_backslash", R"(a"b\c)", R"("a\"b\\c")"},
                    string_case{"short_escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    string_case{"c0_and_del", std::string("\x00\x1b\x7f", 3), R"("\u0000\u001b\u007f")"},
                    string_case{"c1", "\xc2\x9b", R"("\u009b")"},
                    // The document is ASCII: every other character is escaped,
                    // beyond U+FFFF as its UTF-16 surrogate pair.
                    string_case{"latin", "accès refusé", R"("acc\u00e8s refus\u00e9")"},
                    string_case{"euro", "\xe2\x82\xac", R"("\u20ac")"},
                    string_case{"astral", "\xf0\x9f\x94\x8c", R"("\ud83d\udd0c")"},
                    string_case{"last_code_point", "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
                    string_case{"line_separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
                    string_case{"bidi_and_invisible", "\xe2\x80\xae\xe2\x81\xa6\xe2\x80\x8b\xef\xbb\xbf",
                                R"("\u202e\u2066\u200b\ufeff")"},
                    // Bytes outside valid UTF-8 become the characters of
                    // their numbers, one by one.
                    string_case{"stray_byte", "tty\xff", R"("tty\u00ff")"},
                    string_case{"overlong", "\xc0\xaf", R"("\u00c0\u00af")"},
                    string_case{"surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
                    string_case{"truncated", "\xe2\x82", R"("\u00e2\u0082")"},
                    string_case{"beyond_unicode", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"}),
    [](const testing::TestParamInfo<string_case>& row) { return std::string(row.param.name); });

// An empty report list still writes every top-level member in a fixed order, each list as [] and
// the listing's error as null; linux_survey supplies the directory /dev and the pattern
// tty[A-Za-z]*.
TEST(json_document, without_ports_is_an_empty_list_and_says_what_was_listed) {
    std::ostringstream out;
    survey::write_json(out, linux_survey({}));
    EXPECT_EQ(out.str(),
              "{\n"
              "  \"listing\": {\"directory\": \"/dev\", \"pattern\": \"tty[A-Za-z]*\", \"error\": null},\n"
              "  \"blind_spots\": [],\n"
              "  \"serial_lines_outside\": [],\n"
              "  \"machine_notes\": [],\n"
              "  \"ports\": [],\n"
              "  \"devices_without_port\": []\n"
              "}\n");
}

TEST(json_document, gives_the_refusal_of_a_directory_that_could_not_be_listed) {
    discovery::survey_result result = linux_survey({});
    // permission_denied in the generic category is written as its number, 13 here, the category's
    // name and the message, all inside the listing object; the rest of the document stays as for
    // an empty survey.
    result.listing.error = std::make_error_code(std::errc::permission_denied);
    std::ostringstream out;
    survey::write_json(out, result);
    EXPECT_EQ(out.str(),
              "{\n"
              "  \"listing\": {\"directory\": \"/dev\", \"pattern\": \"tty[A-Za-z]*\", \"error\": {\"code\": 13, "
              "\"category\": \"generic\", \"message\": \"Permission denied\"}},\n"
              "  \"blind_spots\": [],\n"
              "  \"serial_lines_outside\": [],\n"
              "  \"machine_notes\": [],\n"
              "  \"ports\": [],\n"
              "  \"devices_without_port\": []\n"
              "}\n");
}

// Windows lists no directory: its candidates are the COM names.
TEST(json_document, without_a_directory_gives_nulls) {
    // A default survey_result has no directory or pattern, and both are written as null rather
    // than left out; with one port the ports list opens on a line of its own, which is where the
    // comparison stops.
    discovery::survey_result result;
    result.ports.emplace_back().name = "COM1";
    std::ostringstream out;
    survey::write_json(out, result);
    EXPECT_TRUE(out.str().starts_with(
        "{\n  \"listing\": {\"directory\": null, \"pattern\": null, \"error\": null},\n  \"blind_spots\": [],\n  "
        "\"serial_lines_outside\": [],\n  \"machine_notes\": [],\n  \"ports\": [\n"))
        << out.str();
}

#if defined(TRAJET_JQ)

// Three ports that fill every kind of field the jq table reads: an FTDI adapter with a full
// identity, two by-path links and one lock file of each kind; a name with an escape sequence, a
// quote and a backslash; and a name whose last byte is not UTF-8.
std::vector<port_report> sample_reports() {
    port_report ftdi;
    ftdi.name = "/dev/ttyUSB0";
    ftdi.identity = trajet_test::ftdi();
    ftdi.identity.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    ftdi.identity.by_path = {"/dev/serial/by-path/a", "/dev/serial/by-path/b"};
    ftdi.stale_lock_files = {"/run/lock/LCK..ttyUSB0"};
    ftdi.non_regular_lock_files = {"/var/lock/LCK..ttyUSB0"};

    port_report controls;
    // The escape, quote and backslash must come back byte for byte through jq, which the table
    // checks at .ports[1].name.
    controls.name = "/dev/tty\x1b[31m\"\\x";
    controls.state = port_state::not_a_serial_device;
    controls.detail = "/dev/tty\x1b[31m\"\\x: n'est pas un terminal";

    port_report bytes;
    // The lone 0xff byte makes the name invalid UTF-8, so the writer adds name_hex with the raw
    // bytes, and name carries 0xff as U+00FF, which jq writes back as the bytes c3 bf.
    bytes.name = "/dev/tty\xff";
    bytes.state = port_state::permission_denied;
    bytes.error = std::make_error_code(std::errc::permission_denied);
    bytes.detail = "open /dev/tty\xff: Permission denied (groupe propriétaire : dialout)";
    return {ftdi, controls, bytes};
}

// Text that a reader must get back exactly, from a document that is ASCII:
// the bidirectional and invisible characters that device and process names
// can carry, and a character beyond the Basic Multilingual Plane.
class json_decoding : public testing::TestWithParam<const char*> {};

TEST_P(json_decoding, gives_back_exactly_the_text_from_ascii) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");
    const std::string text = GetParam();
    const std::string json = survey::json_string(text);
    // Every byte must be printable ASCII, 0x20 to 0x7e; a byte of 0x80 or more fails whether char
    // is signed (negative, below 0x20) or not (at or above 0x7f).
    EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << json;
    trajet_test::program_run run;
    // jq -j with the filter . writes a string value raw, with no quotes and no trailing newline,
    // so its output must equal the original bytes exactly.
    run.command = {TRAJET_JQ, "-j", "."};
    run.input = json;
    const trajet_test::program_result r = trajet_test::run_program(run);
    EXPECT_EQ(r.status, 0) << r.err << json;
    EXPECT_EQ(r.out, text) << json;
}

// Each row mixes ASCII with the characters named beside it; the literals are split so that a hex
// escape does not swallow the hex-digit letters that follow it, as the f and d of fdp.exe would
// be.
INSTANTIATE_TEST_SUITE_P(tricky, json_decoding,
                         testing::Values("Accès refusé",
                                         "occupé par python3 \xe2\x80\xae"
                                         "fdp.exe",  // U+202E
                                         "\xe2\x81\xa6"
                                         "COM3\xe2\x81\xa9 (Port de communications)",  // U+2066, U+2069
                                         "ttyUSB\xe2\x80\x8b"
                                         "0",  // U+200B
                                         "\xef\xbb\xbf"
                                         "FT232R",                                     // U+FEFF
                                         "Capteur \xf0\x9f\x94\x8c \xf0\x90\x8d\x88",  // U+1F50C, U+10348
                                         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \"\\ \x1b[2J\x7f\xc2\x85",
                                         "\xf4\x8f\xbf\xbf"));  // U+10FFFF

// One check of the document: a jq filter and the exact text jq -j prints for it.
struct jq_case {
    const char* filter;
    std::string value;  // as jq -j writes it: raw strings, numbers, null
};

class jq_table : public testing::TestWithParam<jq_case> {};

// Every row rebuilds the same document: the three sample ports, the shared devices without a port,
// and one serial line outside the listing; jq then applies the row's filter to it.
TEST_P(jq_table, reads_back_every_field) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");
    std::ostringstream document;
    discovery::survey_result survey = linux_survey(sample_reports());
    survey.devices_without_port = trajet_test::devices_without_port();
    // Only the second device gets a code, so the table reads 28 there and null for the first.
    survey.devices_without_port[1].problem_code = 28;
    survey.serial_lines_outside = {{"/dev/rfcomm0", "rfcomm"}};
    survey::write_json(document, survey);
    trajet_test::program_run run;
    run.command = {TRAJET_JQ, "-j", GetParam().filter};
    run.input = document.str();
    const trajet_test::program_result r = trajet_test::run_program(run);
    EXPECT_EQ(r.status, 0) << r.err << document.str();
    EXPECT_EQ(r.out, GetParam().value) << document.str();
}

// The table reads every field of the sample document: a UTF-8 name has no name_hex member at all,
// absent identity fields read as null, and empty lists have length 0. The hex 2f6465762f747479ff
// of the third port is the bytes of /dev/tty followed by the stray ff. Rows are named by case_name
// from index and filter, since a filter's dots and quotes cannot stand in a gtest name.
INSTANTIATE_TEST_SUITE_P(
    schema, jq_table,
    testing::Values(
        jq_case{".listing.directory", "/dev"}, jq_case{".listing.pattern", "tty[A-Za-z]*"},
        jq_case{".listing.error", "null"}, jq_case{".ports | length", "3"}, jq_case{".ports[0].name", "/dev/ttyUSB0"},
        jq_case{".ports[0].state", "available"}, jq_case{".ports[0].label", "disponible"},
        jq_case{".ports[0].error", "null"}, jq_case{".ports[0].detail", ""},
        jq_case{".ports[0].identity.vendor_id", "0403"}, jq_case{".ports[0].identity.product_id", "6001"},
        jq_case{".ports[0].identity.serial_number", "A50285BI"}, jq_case{".ports[0].identity.manufacturer", "FTDI"},
        jq_case{".ports[0].identity.product", "FT232R USB UART"}, jq_case{".ports[0].identity.interface_number", "0"},
        jq_case{".ports[0].identity.driver", "ftdi_sio"}, jq_case{".ports[0].identity.bus", "usb"},
        jq_case{".ports[0].identity.by_id[0]", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        jq_case{".ports[0].identity.by_path | join(\",\")", "/dev/serial/by-path/a,/dev/serial/by-path/b"},
        jq_case{".ports[0].identity.friendly_name", "null"}, jq_case{".ports[0] | has(\"name_hex\")", "false"},
        jq_case{".ports[0].stale_lock_files | join(\",\")", "/run/lock/LCK..ttyUSB0"},
        jq_case{".ports[0].non_regular_lock_files | join(\",\")", "/var/lock/LCK..ttyUSB0"},
        jq_case{".ports[1].non_regular_lock_files | length", "0"},
        // Control characters decode to exactly the name's bytes.
        jq_case{".ports[1].name", "/dev/tty\x1b[31m\"\\x"}, jq_case{".ports[1].state", "not_a_serial_device"},
        jq_case{".ports[1].identity | [.vendor_id, .serial_number, .interface_number, .bus] | tostring",
                "[null,null,null,null]"},
        jq_case{".ports[1].identity.by_id | length", "0"},
        // A name that is not UTF-8 comes with its bytes in hex.
        jq_case{".ports[2].name_hex", "2f6465762f747479ff"}, jq_case{".ports[2].name", "/dev/tty\xc3\xbf"},
        jq_case{".ports[2].state", "permission_denied"}, jq_case{".ports[2].label", "accès refusé"},
        jq_case{".ports[2].error.code", "13"}, jq_case{".ports[2].error.category", "generic"},
        jq_case{".ports[2].error.message", "Permission denied"},
        jq_case{".serial_lines_outside[0] | [.name, .driver] | tostring", "[\"/dev/rfcomm0\",\"rfcomm\"]"},
        jq_case{".devices_without_port | length", "2"},
        jq_case{".devices_without_port[0].device", "/sys/bus/usb/devices/1-2:1.0"},
        jq_case{".devices_without_port[0].problem", "claimed_by_program"},
        jq_case{".devices_without_port[0].label", "réclamé par un programme"},
        jq_case{".devices_without_port[0].problem_code", "null"},
        jq_case{".devices_without_port[0].wanted_driver", "ch341"},
        jq_case{".devices_without_port[0].identity.driver", "usbfs"},
        jq_case{".devices_without_port[0].identity.vendor_id", "1a86"},
        jq_case{".devices_without_port[0].holders[0] | [.pid, .command] | tostring", "[812,\"brltty\"]"},
        jq_case{".devices_without_port[0].detail",
                "réclamé par brltty (PID 812) par usbfs, à la place du pilote ch341"},
        jq_case{".devices_without_port[0].advice", "arrêter brltty (PID 812), puis rebrancher le périphérique"},
        jq_case{".devices_without_port[1].problem", "driver_not_loaded"},
        jq_case{".devices_without_port[1].problem_code", "28"},
        jq_case{".devices_without_port[1].identity.product", "FT232R\x1b[2J"},
        jq_case{".devices_without_port[1].identity.driver", "null"},
        jq_case{".devices_without_port[1].holders | length", "0"}),
    [](const auto& row) { return trajet_test::case_name(row.index, {row.param.filter}); });

// A Windows instance id decodes to the id as Windows writes it; a disabled
// device is told so, with its Device Manager code.
TEST(json_document, gives_windows_instance_ids_as_windows_writes_them) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");
    discovery::survey_result survey;
    survey.ports.emplace_back().name = "COM3";
    discovery::device_without_port& disabled = survey.devices_without_port.emplace_back();
    // The raw string keeps the id's backslashes and ampersands; the expected output shows them
    // come back unchanged, beside the label désactivé that the writer gives for kind::disabled.
    disabled.device = R"(USB\VID_067B&PID_2303\5&2A3B4C5D&0&2)";
    disabled.problem = discovery::device_without_port::kind::disabled;
    disabled.problem_code = 22;
    std::ostringstream document;
    survey::write_json(document, survey);
    trajet_test::program_run run;
    // jq's string interpolation joins the four fields with spaces, so one comparison covers the
    // id, the problem, its label and the number 22.
    run.command = {TRAJET_JQ, "-j",
                   R"jq(.devices_without_port[0] | "\(.device) \(.problem) \(.label) \(.problem_code)")jq"};
    run.input = document.str();
    const trajet_test::program_result r = trajet_test::run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"(USB\VID_067B&PID_2303\5&2A3B4C5D&0&2 disabled désactivé 22)") << document.str();
}

// The manual's JSON DOCUMENT section against a document with every member
// there: each member that the writer gives is documented once, by its path
// at the head of an entry, and no entry names a member that it does not
// give. A refusal, an identity and a holder are documented where they first
// stand, and said elsewhere to have the same members.
std::string canonical_path(const std::string& path) {
    // Members the manual documents once and elsewhere calls shared: any path through an error
    // object maps to the ports' error, and a device's identity and holders map to a port's. For
    // example, listing.error.code and blind_spots[].error.code both become ports[].error.code, and
    // devices_without_port[].identity.driver becomes ports[].identity.driver.
    static const std::vector<std::pair<std::regex, std::string>> shared = {
        {std::regex(R"(^.*\.error\.)"), "ports[].error."},
        {std::regex(R"(^devices_without_port\[\]\.identity\.)"), "ports[].identity."},
        {std::regex(R"(^devices_without_port\[\]\.holders\[\]\.)"), "ports[].holders[]."},
    };
    std::string canonical = path;
    // The three replacements run in order, each on the previous result; a path that none matches
    // comes back unchanged.
    for (const auto& [pattern, replacement] : shared) {
        canonical = std::regex_replace(canonical, pattern, replacement);
    }
    return canonical;
}

TEST(json_document, every_member_is_in_the_manual_once) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");
    // Every optional part is filled so that each member the writer can give appears: a listing
    // error, a holder and a lock on the first port, a blind spot with its own error, a line
    // outside, a machine note and the shared devices without a port.
    discovery::survey_result survey = linux_survey(sample_reports());
    survey.listing.error = std::make_error_code(std::errc::permission_denied);
    survey.ports[0].holders = {{812, "minicom"}};
    survey.ports[0].locks = {{discovery::port_lock::kind::lock_file, 812, "/run/lock/LCK..ttyUSB0"}};
    survey.blind_spots = {{discovery::blind_spot::kind::lock_table_unreadable, "/proc/locks",
                           std::make_error_code(std::errc::permission_denied), "illisible"}};
    survey.serial_lines_outside = {{"/dev/rfcomm0", "rfcomm"}};
    survey.machine_notes = {{discovery::machine_note::kind::serial_lines_without_nodes, {"/dev/ttyS0"}, "note"}};
    survey.devices_without_port = trajet_test::devices_without_port();
    std::ostringstream document;
    survey::write_json(document, survey);
    trajet_test::program_run run;
    // Every path to a member, a list's elements as "[]"; the elements
    // themselves are no members.
    run.command = {TRAJET_JQ, "-r",
                   R"([paths | map(if type == "number" then "[]" else "." + . end) | join("")] | unique | .[])"};
    run.input = document.str();
    const trajet_test::program_result r = trajet_test::run_program(run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> given;
    std::istringstream paths(r.out);
    for (std::string path; std::getline(paths, path);) {
        // jq gives each path as a leading dot per key and [] per index, so .ports[].name arrives
        // and its first dot is cut off. Paths that end in [] are list elements, such as ports[]
        // itself or the strings of by_id[], and are skipped; the members inside those elements
        // have paths of their own.
        if (!path.ends_with("[]")) {
            given.insert(canonical_path(path.substr(1)));
        }
    }

    std::ifstream manual(TRAJET_SURVEY_MANUAL);
    ASSERT_TRUE(manual) << TRAJET_SURVEY_MANUAL;
    std::map<std::string, int> documented;
    // in_section is reset at every .SH line, so it holds only from .SH JSON DOCUMENT to the next
    // section; after_tag holds only on the line just after .TP, the tag of a tagged paragraph, so
    // names in body text are never counted.
    bool in_section = false;
    bool after_tag = false;
    // A member path: lowercase names with underscores, joined by dots, each possibly followed by
    // []; punctuation words of a .BR line, such as a comma, do not match.
    const std::regex member(R"(^[a-z_]+(\[\])?(\.[a-z_]+(\[\])?)*$)");
    for (std::string line; std::getline(manual, line);) {
        if (line.starts_with(".SH ")) {
            in_section = line == ".SH JSON DOCUMENT";
        }
        if (in_section && after_tag && (line.starts_with(".B ") || line.starts_with(".BR "))) {
            std::istringstream words(line.substr(line.find(' ') + 1));
            for (std::string word; words >> word;) {
                // A leading \%, troff's escape that stops hyphenation of the word, is removed
                // before the word is matched.
                if (word.starts_with("\\%")) {
                    word.erase(0, 2);
                }
                if (std::regex_match(word, member)) {
                    ++documented[word];
                }
            }
        }
        after_tag = line == ".TP";
    }

    for (const std::string& path : given) {
        // Each given member must be documented exactly once; count is asked first so that
        // operator[] adds no zero entry for an undocumented path, and a path documented twice
        // fails with 2.
        EXPECT_EQ(documented.count(path) != 0 ? documented[path] : 0, 1) << path << " in the manual";
    }
    // The reverse check: a documented path that the full document lacks names a member the writer
    // never gives.
    for (const auto& [path, count] : documented) {
        EXPECT_TRUE(given.count(path) != 0) << path << " is documented but not in the document";
    }
}

#endif

}  // namespace
