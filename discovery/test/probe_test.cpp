// The probe over a fake platform: each candidate opened and closed in turn,
// one failure left out or passed on, what is decided before opening, and
// the survey with and without opens.

#include "assembly.hpp"
#include "probe.hpp"

#include "fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <ostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using discovery::serial_error;
using discovery::detail::finding;
using discovery::detail::probe_ports;
using discovery::detail::refusal;
using discovery::detail::serial_ports;
using testing::ElementsAre;
using testing::IsEmpty;
using trajet_test::fake_platform;

// Refusals as the real layers report them. The codes are real answers:
// EBUSY from open of a terminal in exclusive mode (tty_reopen in
// drivers/tty/tty_io.c), EIO from close where the file's last write-back
// failed (POSIX close(2)), and ERROR_ACCESS_DENIED from CreateFileW for a COM
// port that another program has open (Win32 "Communications Resources": they
// open for exclusive access). Each code's state is a row of the tables in
// states_test.cpp.
refusal refused_by_system(int code, std::string_view call) {
    return refusal::by_system(std::error_code(code, std::generic_category()), call);
}
// How Windows refuses a port that another program holds.
refusal access_denied() {
    constexpr int error_access_denied = 5;
    return refusal::by_system(std::error_code(error_access_denied, std::system_category()), "CreateFileW");
}

void throw_busy() {
    throw std::system_error(EBUSY, std::generic_category(), "open");
}
void throw_in_use() {
    throw serial_error(serial_error::reason::in_use, "in use");
}

TEST(probe_ports, closes_each_port_before_opening_the_next_and_keeps_order) {
    fake_platform os("linux", {"ttyUSB1", "ttyS0", "ttyACM0"});
    EXPECT_THAT(serial_ports(os), ElementsAre("/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0"));
    EXPECT_THAT(os.calls(), ElementsAre("list /dev", "open /dev/ttyUSB1", "close /dev/ttyUSB1", "open /dev/ttyS0",
                                        "close /dev/ttyS0", "open /dev/ttyACM0", "close /dev/ttyACM0"));
}

// A failure of one candidate's open or close: a refusal reported as a
// value, or else what `thrower` throws.
struct failure_case {
    const char* label;
    bool at_close;
    std::optional<refusal> refused;
    void (*thrower)();
    friend void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }
};

void fail(fake_platform& os, const std::string& name, const failure_case& c) {
    if (c.refused && c.at_close) {
        os.refuse_close(name, *c.refused);
    } else if (c.refused) {
        os.refuse_open(name, *c.refused);
    } else if (c.at_close) {
        os.fail_close(name, c.thrower);
    } else {
        os.fail_open(name, c.thrower);
    }
}

class absorbed_failure_test : public testing::TestWithParam<failure_case> {};

TEST_P(absorbed_failure_test, leaves_the_port_out_and_goes_on) {
    const failure_case& c = GetParam();
    fake_platform os("win32");
    fail(os, "COM2", c);
    EXPECT_THAT(probe_ports(os, {"COM1", "COM2", "COM3"}), ElementsAre("COM1", "COM3"));
    if (c.at_close) {
        EXPECT_THAT(os.calls(),
                    ElementsAre("open COM1", "close COM1", "open COM2", "close COM2", "open COM3", "close COM3"));
    } else {
        EXPECT_THAT(os.calls(), ElementsAre("open COM1", "close COM1", "open COM2", "open COM3", "close COM3"));
    }
}

// Both kinds, at both steps, reported as values as the real layers do, or
// thrown as exceptions: either way only that candidate is left out.
INSTANTIATE_TEST_SUITE_P(
    both_kinds_at_both_steps, absorbed_failure_test,
    testing::Values(failure_case{"open_refused_by_the_system", false, refused_by_system(EBUSY, "open"), nullptr},
                    failure_case{"open_held_by_another_program", false, access_denied(), nullptr},
                    failure_case{"open_unusable_device", false, refusal::because(finding::not_a_terminal), nullptr},
                    failure_case{"close_refused_by_the_system", true, refused_by_system(EIO, "close"), nullptr},
                    failure_case{"open_throws_system_error", false, std::nullopt, throw_busy},
                    failure_case{"close_throws_serial_error", true, std::nullopt, throw_in_use}),
    [](const auto& test) { return std::string(test.param.label); });

class passed_on_failure_test : public testing::TestWithParam<failure_case> {};

TEST_P(passed_on_failure_test, ends_the_call_with_no_result) {
    const failure_case& c = GetParam();
    fake_platform os("linux", {"ttyS0", "ttyS1", "ttyS2"});
    fail(os, "/dev/ttyS1", c);
    EXPECT_ANY_THROW((void)serial_ports(os));
    // Nothing after the failing probe was tried.
    EXPECT_EQ(os.calls().back(), c.at_close ? "close /dev/ttyS1" : "open /dev/ttyS1");
}

INSTANTIATE_TEST_SUITE_P(
    other_kinds, passed_on_failure_test,
    testing::Values(failure_case{"runtime_error_at_open", false, std::nullopt,
                                 [] { throw std::runtime_error("driver"); }},
                    failure_case{"bad_alloc_at_open", false, std::nullopt, [] { throw std::bad_alloc(); }},
                    failure_case{"logic_error_at_close", true, std::nullopt, [] { throw std::logic_error("state"); }},
                    failure_case{"non_standard_at_close", true, std::nullopt, [] { throw 42; }}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(survey, reports_every_candidate_once_with_its_outcome) {
    fake_platform os("linux", {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0", "ttyS2", "ttyS3"});
    os.refuse_open("/dev/ttyS1", refused_by_system(EACCES, "open"));
    os.set_group("/dev/ttyS1", "dialout");
    os.refuse_open("/dev/ttyUSB0", refusal::because(finding::exclusive));
    os.refuse_close("/dev/ttyACM0", refused_by_system(EIO, "close"));
    os.refuse_open("/dev/ttyS2", refused_by_system(ENOENT, "open"));
    os.fail_open("/dev/ttyS3", throw_in_use);

    const std::vector<discovery::port_report> reports = discovery::detail::survey(os, os).ports;

    using discovery::port_state;
    const std::vector<std::pair<std::string, port_state>> outcomes{
        {"/dev/ttyS0", port_state::available}, {"/dev/ttyS1", port_state::permission_denied},
        {"/dev/ttyUSB0", port_state::in_use},  {"/dev/ttyACM0", port_state::no_hardware},
        {"/dev/ttyS2", port_state::absent},    {"/dev/ttyS3", port_state::in_use}};
    ASSERT_EQ(reports.size(), outcomes.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].name, outcomes[i].first);
        EXPECT_EQ(reports[i].state, outcomes[i].second) << reports[i].name;
    }
    EXPECT_FALSE(reports[0].error);
    EXPECT_EQ(reports[0].detail, "");
    EXPECT_EQ(reports[1].error, std::error_code(EACCES, std::generic_category()));
    EXPECT_EQ(reports[1].detail, "open /dev/ttyS1: Permission denied (groupe propriétaire : dialout)");
    EXPECT_FALSE(reports[2].error) << "the facility's own refusal has no system code";
    EXPECT_EQ(reports[2].detail, "/dev/ttyUSB0: en mode exclusif pour un autre programme");
    EXPECT_EQ(reports[3].error, std::error_code(EIO, std::generic_category()));
    EXPECT_EQ(reports[3].detail, "close /dev/ttyACM0: Input/output error");
    EXPECT_EQ(reports[4].detail, "open /dev/ttyS2: No such file or directory");
    EXPECT_EQ(reports[5].detail, "in use") << "a thrown refusal keeps its own message";
    // One open per candidate, a close for each that opened, one group look-up.
    EXPECT_EQ(os.calls().size(), 1U + 6U + 2U + 1U);
    EXPECT_THAT(os.calls(), testing::Contains("group /dev/ttyS1"));
}

// A node that its owner alone may open (mode 0600): its group has no access,
// so who may open it is told in place of the group.
TEST(survey, names_who_may_open_a_node_that_its_owner_alone_may_open) {
    fake_platform os("linux", {"ttyS1", "ttyUSB0"});
    for (const char* name : {"/dev/ttyS1", "/dev/ttyUSB0"}) {
        os.refuse_open(name, refused_by_system(EACCES, "open"));
        os.set_group(name, "dialout");
    }
    os.set_owner_alone("/dev/ttyS1", {"root", 0600});
    os.set_owner_alone("/dev/ttyUSB0", {"alice", 0400});

    const std::vector<discovery::port_report> reports = discovery::detail::survey(os, os).ports;

    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].detail, "open /dev/ttyS1: Permission denied (mode 0600 : seul root peut l'ouvrir)");
    EXPECT_EQ(
        reports[1].detail,
        "open /dev/ttyUSB0: Permission denied (mode 0400 : seuls son propriétaire alice et root peuvent l'ouvrir)");
}

// Named candidates alone, in the order given: nothing else is listed or
// probed, a name with no entry is absent, and a name that the rule takes for
// no candidate is refused before any probe.
TEST(survey, of_named_candidates_probes_only_them_in_their_order) {
    fake_platform os("linux", {"ttyS0", "ttyUSB0", "ttyACM0"});
    os.refuse_open("/dev/ttyUSB9", refused_by_system(ENOENT, "open"));
    const discovery::survey_result result =
        discovery::detail::survey_of(os, os, {"/dev/ttyACM0", "/dev/ttyUSB9", "/dev/ttyS0"});
    ASSERT_EQ(result.ports.size(), 3U);
    EXPECT_EQ(result.ports[0].name, "/dev/ttyACM0");
    EXPECT_EQ(result.ports[1].state, discovery::port_state::absent);
    EXPECT_EQ(result.ports[2].name, "/dev/ttyS0");
    EXPECT_EQ(result.listing.directory, "/dev");
    EXPECT_EQ(result.listing.pattern, "tty[A-Za-z]*");
    EXPECT_THAT(os.calls(), ElementsAre("open /dev/ttyACM0", "close /dev/ttyACM0", "open /dev/ttyUSB9",
                                        "open /dev/ttyS0", "close /dev/ttyS0"));

    fake_platform other("linux", {"ttyS0"});
    EXPECT_THROW((void)discovery::detail::survey_of(other, other, {"/dev/ttyS0", "/dev/tty0"}), std::invalid_argument);
    EXPECT_THAT(other.calls(), IsEmpty());
}

TEST(survey, gives_the_listing_of_its_candidates) {
    fake_platform os("linux", {"ttyS0"});
    os.refuse_listing(std::error_code(EIO, std::generic_category()));
    const discovery::survey_result result = discovery::detail::survey(os, os);
    EXPECT_EQ(result.listing.directory, "/dev");
    EXPECT_EQ(result.listing.pattern, "tty[A-Za-z]*");
    EXPECT_EQ(result.listing.error, std::error_code(EIO, std::generic_category()));
    ASSERT_EQ(result.ports.size(), 1U);
    EXPECT_EQ(result.ports[0].name, "/dev/ttyS0");
}

// The serial lines whose names the rule leaves out are told, never probed;
// those that are candidates are in the ports already.
TEST(survey, tells_the_serial_lines_that_are_no_candidates_without_probing_them) {
    fake_platform os("linux", {"ttyS0", "rfcomm0"});
    os.set_serial_lines({{"/dev/rfcomm0", "rfcomm"}, {"/dev/ttyS0", "serial"}, {"/dev/ttyUSB0", "usbserial"}});
    const discovery::survey_result result = discovery::detail::survey(os, os);
    EXPECT_THAT(result.serial_lines_outside, ElementsAre(discovery::serial_line_outside{"/dev/rfcomm0", "rfcomm"}));
    EXPECT_THAT(os.calls(), testing::Not(testing::Contains(testing::HasSubstr("rfcomm"))));
    EXPECT_THAT(serial_ports(os), ElementsAre("/dev/ttyS0"));
}

// A /dev with no candidate while the kernel shows serial lines, as in a
// container given no device; the notes of the family's facts (WSL) come
// after it.
TEST(survey, notes_what_of_the_machine_explains_the_answer) {
    using kind = discovery::machine_note::kind;
    fake_platform container("linux", {"null"});
    container.set_serial_lines({{"/dev/rfcomm0", "rfcomm"}, {"/dev/ttyS0", "serial"}, {"/dev/ttyS1", "serial"}});
    container.set_machine_notes({{kind::wsl2, {}, {}}});
    const discovery::survey_result result = discovery::detail::survey(container, container);
    ASSERT_EQ(result.machine_notes.size(), 2U);
    EXPECT_EQ(result.machine_notes[1].what, kind::wsl2);
    EXPECT_EQ(result.machine_notes[1].detail,
              "WSL 2 : aucun port série, sauf un périphérique USB attaché depuis Windows (usbipd)");
    EXPECT_EQ(result.machine_notes[0].what, kind::serial_lines_without_nodes);
    EXPECT_THAT(result.machine_notes[0].names, ElementsAre("/dev/ttyS0", "/dev/ttyS1"));
    EXPECT_EQ(result.machine_notes[0].detail,
              "aucun nœud dans /dev pour les lignes série que le noyau montre (un "
              "conteneur sans périphérique ?) : /dev/ttyS0, /dev/ttyS1");

    // A /dev with a candidate of its own is the machine's: no note.
    fake_platform machine("linux", {"ttyUSB0"});
    machine.set_serial_lines({{"/dev/ttyS0", "serial"}});
    EXPECT_THAT(discovery::detail::survey(machine, machine).machine_notes, testing::IsEmpty());
}

TEST(serial_ports, makes_the_same_probes_as_survey_and_looks_nothing_up) {
    fake_platform os("linux", {"ttyS0", "ttyS1"});
    os.refuse_open("/dev/ttyS1", refused_by_system(EACCES, "open"));
    EXPECT_THAT(serial_ports(os), ElementsAre("/dev/ttyS0"));
    EXPECT_THAT(os.calls(), ElementsAre("list /dev", "open /dev/ttyS0", "close /dev/ttyS0", "open /dev/ttyS1"));
}

TEST(survey, passes_on_the_same_failures_as_serial_ports) {
    fake_platform unsupported("plan9");
    EXPECT_THROW((void)discovery::detail::survey(unsupported, unsupported), discovery::unsupported_platform);
    fake_platform os("win32");
    os.fail_open("COM7", [] { throw std::runtime_error("driver"); });
    EXPECT_THROW((void)discovery::detail::survey(os, os), std::runtime_error);
}

TEST(serial_ports, unsupported_system_fails_before_anything_is_listed_or_opened) {
    fake_platform os("haiku", {"ttyS0"});
    EXPECT_THROW((void)serial_ports(os), discovery::unsupported_platform);
    EXPECT_THAT(os.calls(), IsEmpty());
}

// Which facts, known before opening, keep a candidate unopened, and what it
// is then reported as. Every other fact leaves it to the probe.
struct before_opening_case {
    const char* label;
    discovery::detail::before_opening known;
    std::optional<discovery::port_state> state;  // nothing: the port is opened
    const char* detail;
    friend void PrintTo(const before_opening_case& row, std::ostream* out) { *out << row.label; }
};

discovery::detail::before_opening known_with(const std::function<void(discovery::detail::before_opening&)>& set) {
    discovery::detail::before_opening known;
    set(known);
    return known;
}

using discovery::port_holder;
using discovery::port_lock;
using discovery::port_state;

class before_opening_table : public testing::TestWithParam<before_opening_case> {};

TEST_P(before_opening_table, decides_without_opening_or_leaves_it_to_the_probe) {
    const before_opening_case& row = GetParam();
    fake_platform os("linux", {"ttyUSB0"});
    os.set_known("/dev/ttyUSB0", row.known);

    const std::vector<discovery::port_report> reports = discovery::detail::survey(os, os).ports;
    const discovery::port_list listed = serial_ports(os);

    ASSERT_EQ(reports.size(), 1U);
    const bool opened = std::find(os.calls().begin(), os.calls().end(), "open /dev/ttyUSB0") != os.calls().end();
    EXPECT_EQ(opened, !row.state.has_value());
    EXPECT_EQ(reports[0].state, row.state.value_or(port_state::available));
    EXPECT_EQ(reports[0].detail, row.detail);
    EXPECT_EQ(listed.empty(), row.state.has_value()) << "serial_ports decides as survey does";
    // What decided is in the report, as the system gave it.
    EXPECT_EQ(reports[0].locks.size(), row.known.held.locks.size());
    EXPECT_EQ(reports[0].holders.size(), row.known.held.holders.size());
    EXPECT_EQ(reports[0].stale_lock_files, row.known.held.stale_lock_files);
}

INSTANTIATE_TEST_SUITE_P(
    facts, before_opening_table,
    testing::Values(
        before_opening_case{"nothing_known", {}, std::nullopt, ""},
        before_opening_case{"kernel_terminal", known_with([](auto& k) { k.node = finding::kernel_terminal; }),
                            port_state::not_a_serial_device,
                            "/dev/ttyUSB0: terminal du noyau, sans port série derrière"},
        before_opening_case{"empty_uart_slot", known_with([](auto& k) { k.node = finding::no_hardware; }),
                            port_state::no_hardware, "/dev/ttyUSB0: aucun matériel ne répond derrière ce port"},
        // What the node is comes before who holds it: a link to a device
        // that every process holds (as /dev/null) is no port, not one in use.
        before_opening_case{"not_a_character_device_though_held", known_with([](auto& k) {
                                k.node = finding::not_a_character_device;
                                k.held.holders = {port_holder{812, "cat"}};
                            }),
                            port_state::not_a_serial_device, "/dev/ttyUSB0: n'est pas un périphérique caractère"},
        before_opening_case{"no_terminal_driver", known_with([](auto& k) { k.node = finding::no_terminal_driver; }),
                            port_state::not_a_serial_device,
                            "/dev/ttyUSB0: aucun pilote de terminal ne sert ce périphérique"},
        before_opening_case{
            "unregistered_number", known_with([](auto& k) { k.node = finding::no_device; }), port_state::absent,
            "/dev/ttyUSB0: aucun périphérique à ce numéro, que son pilote de terminal n'a pas enregistré"},
        before_opening_case{"nodev_mount", known_with([](auto& k) { k.node = finding::nodev_mount; }),
                            port_state::permission_denied,
                            "/dev/ttyUSB0: sur un système de fichiers monté nodev, où aucun périphérique ne s'ouvre"},
        before_opening_case{"held_by_the_caller", known_with([](auto& k) {
                                k.held.holders = {port_holder{100, "me"}};
                                k.held_by_caller = true;
                            }),
                            port_state::in_use, "/dev/ttyUSB0: ouvert par ce programme même ; ouvert par me (PID 100)"},
        before_opening_case{"held_by_another_process", known_with([](auto& k) {
                                k.held.holders = {port_holder{812, "minicom"}};
                            }),
                            port_state::in_use,
                            "/dev/ttyUSB0: occupé par un autre programme ; ouvert par minicom (PID 812)"},
        before_opening_case{"kernel_lock", known_with([](auto& k) {
                                k.held.locks = {port_lock{port_lock::kind::ofd, -1, {}}};
                            }),
                            port_state::in_use,
                            "/dev/ttyUSB0: verrouillé par un autre programme ; verrou fcntl d'un fichier ouvert (OFD)"},
        before_opening_case{"live_lock_file", known_with([](auto& k) {
                                k.held.locks = {port_lock{port_lock::kind::lock_file, 812, "/run/lock/LCK..ttyUSB0"}};
                            }),
                            port_state::in_use,
                            "/dev/ttyUSB0: réservé par le fichier de verrou d'un autre programme ; fichier de verrou "
                            "/run/lock/LCK..ttyUSB0 de PID 812"},
        // Neither a stale lock file nor processes that could not be looked
        // at say that anything holds the port: only the probe can tell.
        before_opening_case{"stale_lock_file",
                            known_with([](auto& k) { k.held.stale_lock_files = {"/run/lock/LCK..ttyUSB0"}; }),
                            std::nullopt, "fichier de verrou périmé ignoré : /run/lock/LCK..ttyUSB0"},
        before_opening_case{"processes_not_inspected", known_with([](auto& k) { k.held.holders_not_inspected = 93; }),
                            std::nullopt, ""}),
    [](const testing::TestParamInfo<before_opening_case>& row) { return std::string(row.param.label); });

// A node replaced under the name between the call's reading and its open
// is decided again on what is known of it, and opened only if nothing
// decides; the first open attempt reached no driver.
TEST(replaced_node, is_decided_again_before_any_open) {
    struct row {
        const char* label;
        discovery::detail::before_opening known;
        port_state state;
        std::vector<std::string> calls;
    };
    const std::vector<row> rows{
        {"held",
         known_with([](auto& k) {
             k.held.holders = {port_holder{812, "minicom"}};
         }),
         port_state::in_use,
         {"open /dev/ttyUSB0"}},
        {"no_terminal",
         known_with([](auto& k) { k.node = finding::no_terminal_driver; }),
         port_state::not_a_serial_device,
         {"open /dev/ttyUSB0"}},
        {"undecided", {}, port_state::available, {"open /dev/ttyUSB0", "open /dev/ttyUSB0", "close /dev/ttyUSB0"}},
    };
    for (const row& each : rows) {
        fake_platform os("linux", {"ttyUSB0"});
        os.replace_node("/dev/ttyUSB0", each.known);
        const std::vector<discovery::port_report> reports = discovery::detail::survey(os, os).ports;
        ASSERT_EQ(reports.size(), 1U) << each.label;
        EXPECT_EQ(reports[0].state, each.state) << each.label;
        std::vector<std::string> probes;
        std::copy_if(os.calls().begin(), os.calls().end(), std::back_inserter(probes),
                     [](const std::string& call) { return call.starts_with("open ") || call.starts_with("close "); });
        EXPECT_EQ(probes, each.calls) << each.label;
    }
}

// A survey that opens nothing: what is decided before opening stays
// decided; then the node tells what it can (the refusals are those of the
// real layers: stat's ENOENT for a dangling link, faccessat's EACCES for a
// node that this user may not read and write, QueryDosDeviceW's
// ERROR_FILE_NOT_FOUND for a COM name that is no DOS device); the rest is not
// probed. Nothing is ever opened.
struct without_opening_case {
    const char* label;
    const char* name;
    discovery::detail::before_opening known;
    std::optional<refusal> examined;
    port_state state;
    std::string detail;
    friend void PrintTo(const without_opening_case& row, std::ostream* out) { *out << row.label; }
};

class without_opening_table : public testing::TestWithParam<without_opening_case> {};

TEST_P(without_opening_table, decides_what_the_node_tells_and_opens_nothing) {
    const without_opening_case& row = GetParam();
    fake_platform os(std::string(row.name).starts_with("COM") ? "win32" : "linux", {"ttyUSB0"});
    os.set_known(row.name, row.known);
    os.set_group(row.name, "dialout");
    if (row.examined) {
        os.refuse_without_opening(row.name, *row.examined);
    }
    const std::vector<discovery::port_report> reports =
        discovery::detail::survey_ports(os, os, {row.name}, discovery::probe_mode::no_open);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].state, row.state);
    EXPECT_EQ(reports[0].detail, row.detail);
    EXPECT_THAT(os.calls(), testing::Not(testing::Contains(testing::StartsWith("open "))));
}

INSTANTIATE_TEST_SUITE_P(
    facts, without_opening_table,
    testing::Values(
        without_opening_case{"only_an_open_could_tell",
                             "/dev/ttyUSB0",
                             {},
                             std::nullopt,
                             port_state::not_probed,
                             // Said once for them all (not_probed_note), not on each.
                             ""},
        without_opening_case{"held_by_another_process", "/dev/ttyUSB0", known_with([](auto& k) {
                                 k.held.holders = {port_holder{812, "minicom"}};
                             }),
                             std::nullopt, port_state::in_use,
                             "/dev/ttyUSB0: occupé par un autre programme ; ouvert par minicom (PID 812)"},
        without_opening_case{"empty_uart_slot", "/dev/ttyUSB0",
                             known_with([](auto& k) { k.node = finding::no_hardware; }), std::nullopt,
                             port_state::no_hardware, "/dev/ttyUSB0: aucun matériel ne répond derrière ce port"},
        without_opening_case{"dangling_link",
                             "/dev/ttyUSB0",
                             {},
                             refused_by_system(ENOENT, "stat"),
                             port_state::absent,
                             "stat /dev/ttyUSB0: No such file or directory"},
        without_opening_case{"no_character_device",
                             "/dev/ttyUSB0",
                             {},
                             refusal::because(finding::not_a_character_device),
                             port_state::not_a_serial_device,
                             "/dev/ttyUSB0: n'est pas un périphérique caractère"},
        without_opening_case{"refused_by_mode_and_groups",
                             "/dev/ttyUSB0",
                             {},
                             refused_by_system(EACCES, "faccessat"),
                             port_state::permission_denied,
                             "faccessat /dev/ttyUSB0: Permission denied (groupe propriétaire : dialout)"},
        without_opening_case{"no_dos_device",
                             "COM7",
                             {},
                             refusal::by_system(std::error_code(2, std::system_category()), "QueryDosDeviceW"),
                             port_state::absent,
                             "QueryDosDeviceW COM7: " + std::system_category().message(2)}),
    [](const testing::TestParamInfo<without_opening_case>& row) { return std::string(row.param.label); });

TEST(serial_ports, nothing_that_opens_gives_an_empty_list) {
    fake_platform os("linux", {"ttyS0", "ttyS1"});
    os.refuse_open("/dev/ttyS0", refused_by_system(EBUSY, "open"));
    os.refuse_open("/dev/ttyS1", refusal::because(finding::not_a_terminal));
    EXPECT_THAT(serial_ports(os), IsEmpty());
}

}  // namespace
