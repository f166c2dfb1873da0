// trajet-survey --match and --wait over a bench of adapters, and the names
// people type: what a script gets on standard output, what the person who
// runs it reads on standard error, and which surveys are asked for.

#include "command.hpp"
#include "reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using discovery::port_state;
using discovery::probe_mode;
using survey::exit_status;
using testing::ElementsAre;
using testing::HasSubstr;

// The two channels of an FT2232H, a second one of the same serial number on
// another USB port (in use), and a Raspberry Pi Pico whose port this user
// may not open.
discovery::port_identity ft2232(std::uint8_t channel, const std::string& usb_port) {
    // Starts from the shared FTDI identity and overrides only the fields that tell the channels
    // and the USB ports apart; serial_number is the same on every call, so a match on serial alone
    // hits every port built here.
    discovery::port_identity identity = trajet_test::ftdi();
    identity.product_id = 0x6010;
    identity.serial_number = "FT5XK1";
    identity.product = "Dual RS232-HS";
    identity.interface_number = channel;
    // The by-path link carries both the USB port and the channel: ft2232(1, "1") gives
    // ".../pci-0000:00:14.0-usb-0:1:1.1-port0", the text the "several" row prints, and the
    // joined_value row's glob "*-usb-0:2:1.0-*" fits /dev/ttyUSB2 alone.
    identity.by_path = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + usb_port + ":1." + std::to_string(channel) +
                        "-port0"};
    return identity;
}

// Takes the report by value and returns the changed copy, so each entry of bench_ports stays a
// single expression.
discovery::port_report with_identity(discovery::port_report report, discovery::port_identity identity) {
    report.identity = std::move(identity);
    return report;
}

discovery::port_report pico_port() {
    // Built from an empty identity rather than the FTDI one, so every field the Pico rows check is
    // set here; by_id is the link that the name resolver in run maps back to /dev/ttyACM0.
    discovery::port_identity identity;
    identity.vendor_id = 0x2e8a;
    identity.product_id = 0x000a;
    identity.serial_number = "E6614C311B4F7A2D";
    identity.interface_number = 0;
    identity.driver = "cdc_acm";
    identity.bus = "usb";
    identity.by_id = {"/dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B4F7A2D-if00"};
    // The detail is what later shows in parentheses after the refused state, e.g. "accès refusé
    // (open: groupe dialout)" and "state vaut 'permission_denied' (open: groupe dialout)".
    return with_identity(trajet_test::report("/dev/ttyACM0", port_state::permission_denied, "open: groupe dialout"),
                         identity);
}

// Five ports in a fixed order; the table rows that expect ttyUSB0, ttyUSB1 and ttyUSB2 in turn,
// and nearest candidates in turn, rely on survey keeping this order when it filters.
std::vector<discovery::port_report> bench_ports() {
    return {trajet_test::report("/dev/ttyS0", port_state::no_hardware),
            with_identity(trajet_test::report("/dev/ttyUSB0", port_state::available), ft2232(0, "1")),
            with_identity(trajet_test::report("/dev/ttyUSB1", port_state::available), ft2232(1, "1")),
            with_identity(trajet_test::report("/dev/ttyUSB2", port_state::in_use, "tenu par minicom (PID 7)"),
                          ft2232(0, "2")),
            pico_port()};
}

// The machine of the tests: what it has, and what it was asked.
struct bench {
    // Each bench has its own copy, so a test may push or pop ports without touching another test.
    std::vector<discovery::port_report> ports = bench_ports();
    // Every call to survey appends here, the watch's first survey included, which run then takes
    // off again.
    std::vector<std::pair<probe_mode, discovery::port_list>> asked;
    // What a watch sees at its start, where it is not what `ports` has now.
    std::optional<std::vector<discovery::port_report>> watch_starts_with;
    // The states that the probes of a port give in turn, the last one from
    // then on (a port that a program holds, then frees).
    std::map<std::string, std::vector<port_state>> states_in_turn;

    // Stands in for discovery: keeps only the named ports (all when none are named), reports
    // identity alone in no_open mode, and otherwise replays states_in_turn.
    [[nodiscard]] discovery::survey_result survey(probe_mode mode, const discovery::port_list& names) {
        asked.emplace_back(mode, names);
        discovery::survey_result result;
        // Iterates by value, so a state given by a probe never changes `ports` itself.
        for (discovery::port_report report : ports) {
            // An empty name list means every port; a port missing from a non-empty list is
            // skipped.
            if (!names.empty() && std::find(names.begin(), names.end(), report.name) == names.end()) {
                continue;
            }
            // No port is opened in this mode, so the state and any detail from an earlier open are
            // dropped.
            if (mode == probe_mode::no_open) {
                report.state = port_state::not_probed;
                report.detail.clear();
            } else if (auto turns = states_in_turn.find(report.name); turns != states_in_turn.end()) {
                // Gives the front state and drops it while more than one is left, so {in_use,
                // in_use, available} answers in_use twice, then available from the third probe on.
                report.state = turns->second.front();
                if (turns->second.size() > 1) {
                    turns->second.erase(turns->second.begin());
                }
            }
            result.ports.push_back(report);
        }
        // Only a survey of all ports lists devices without a port; a probe of named ports lists
        // none.
        if (names.empty()) {
            result.devices_without_port = trajet_test::devices_without_port();
        }
        return result;
    }
};

// What one run of the command gave: its exit status and the full text of both streams.
struct outcome {
    exit_status status = exit_status::success;
    std::string out;
    std::string err;
};

// A watch that starts from a survey, gives the steps of a script, then
// stops; it records how it was started.
class scripted_watch final : public survey::watch {
public:
    scripted_watch(discovery::survey_result initial, std::vector<survey::watch_step> steps)
        : initial_(std::move(initial)), steps_(std::move(steps)) {}

    // The initial survey is the one made when the watch was built, with watch_starts_with applied.
    [[nodiscard]] const discovery::survey_result& initial_survey() const override { return initial_; }
    [[nodiscard]] std::chrono::system_clock::time_point start_time() const override { return {}; }
    [[nodiscard]] discovery::watch_method method() const override { return {}; }
    // Hands out the scripted steps in order; once they are used up, every call gives a stopped
    // step with empty fields.
    [[nodiscard]] survey::watch_step next() override {
        if (next_ == steps_.size()) {
            return {survey::watch_step::kind::stopped, {}, {}, {}};
        }
        return steps_.at(next_++);
    }
    // The deadline is ignored: while steps remain this is next(), and once they are used up it
    // gives timed_out, so a --wait test reaches its time limit at once instead of after real
    // seconds.
    [[nodiscard]] survey::watch_step next_until(std::chrono::steady_clock::time_point) override {
        if (next_ == steps_.size()) {
            return {survey::watch_step::kind::timed_out, {}, {}, {}};
        }
        return next();
    }

private:
    discovery::survey_result initial_;
    std::vector<survey::watch_step> steps_;
    // Index of the next step; it equals steps_.size() once the script is used up.
    std::size_t next_ = 0;
};

// Drives survey::run with three callbacks that stand in for the machine: a survey, a watch factory
// and a name resolver, all writing into two string streams.
outcome run(bench& machine, const std::vector<std::string_view>& arguments, std::vector<survey::watch_step> steps = {},
            std::optional<probe_mode>* watched = nullptr) {
    outcome o;
    std::ostringstream out;
    std::ostringstream err;
    o.status = survey::run(
        arguments, out, err,
        [&](probe_mode mode, const discovery::port_list& names) { return machine.survey(mode, names); },
        [&](probe_mode mode, const discovery::port_list& names) {
            if (watched != nullptr) {
                *watched = mode;
            }
            // The ports of now are saved and put back, so watch_starts_with shapes only the
            // watch's first survey and later probes see `ports` again.
            const std::vector<discovery::port_report> now = machine.ports;
            if (machine.watch_starts_with) {
                machine.ports = *machine.watch_starts_with;
            }
            discovery::survey_result initial = machine.survey(mode, names);
            machine.ports = now;
            machine.asked.pop_back();  // the watch's own survey is no probe of the match
            return std::make_unique<scripted_watch>(std::move(initial), std::move(steps));
        },
        [](std::string_view typed) -> std::optional<discovery::named_port> {
            if (typed == "/dev/ttyUSB1" || typed == "ttyUSB1") {
                return discovery::named_port{"/dev/ttyUSB1", ""};
            }
            if (typed == "/dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B4F7A2D-if00") {
                return discovery::named_port{"/dev/ttyACM0", std::string(typed)};
            }
            return std::nullopt;
        });
    o.out = out.str();
    o.err = err.str();
    return o;
}

// One row of the table; PrintTo and the instantiation's name generator both use name, so a failure
// names its row.
struct match_case {
    const char* name;
    std::vector<std::string_view> arguments;
    exit_status status;
    std::string out;                   // exactly
    std::vector<std::string> err_has;  // what standard error holds, in this order
    friend void PrintTo(const match_case& row, std::ostream* stream) { *stream << row.name; }
};

class match_table : public testing::TestWithParam<match_case> {};

TEST_P(match_table, answers_with_one_name_or_says_why_not) {
    bench machine;
    const match_case& c = GetParam();
    const outcome o = run(machine, c.arguments);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    // Each fragment is searched from just past the one before, so the fragments must appear in
    // order; a missing one leaves `from` where it was, so later fragments are still checked.
    std::size_t from = 0;
    for (const std::string& part : c.err_has) {
        const std::size_t at = o.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << "« " << part << " » in\n" << o.err;
        from = at == std::string::npos ? from : at + part.size();
    }
    // A row that expects nothing on standard error requires it to be empty.
    if (c.err_has.empty()) {
        EXPECT_EQ(o.err, "");
    }
}

// Each row runs on a fresh bench; in "none", for instance, each nearest candidate is followed by
// the key it missed and that port's own value for it.
INSTANTIATE_TEST_SUITE_P(
    bench, match_table,
    testing::Values(
        match_case{"one", {"--match", "serial=FT5XK1,interface_number=1"}, exit_status::success, "/dev/ttyUSB1\n", {}},
        match_case{"joined_value",
                   {"--match=vid=0403,by_path=*-usb-0:2:1.0-*"},
                   exit_status::success,
                   "/dev/ttyUSB2\n",
                   {"trajet-survey: /dev/ttyUSB2 : occupé (tenu par minicom (PID 7))\n"}},
        match_case{"keys_as_the_json_writes_them",
                   {"--match", "VID=2E8A"},
                   exit_status::usage,
                   "",
                   {"clé inconnue « VID » (clés : vendor_id, product_id,"}},
        match_case{"refused_port_is_the_answer",
                   {"--match", "vid=2E8A,pid=000a"},
                   exit_status::success,
                   "/dev/ttyACM0\n",
                   {"trajet-survey: /dev/ttyACM0 : accès refusé (open: groupe dialout)\n"}},
        match_case{"none",
                   {"--match", "serial=A10K3F2"},
                   exit_status::no_match,
                   "",
                   {"trajet-survey: aucun port ne correspond à 'serial=A10K3F2'\n",
                    "  le plus proche : /dev/ttyUSB0  0403:6010", ": serial_number vaut 'FT5XK1'\n",
                    "  le plus proche : /dev/ttyACM0  2e8a:000a", ": serial_number vaut 'E6614C311B4F7A2D'\n"}},
        match_case{"nearest_missed_fewest_keys",
                   {"--match", "vid=0403,pid=6010,interface_number=2"},
                   exit_status::no_match,
                   "",
                   {"le plus proche : /dev/ttyUSB0", ": interface_number vaut '0'\n", "le plus proche : /dev/ttyUSB1",
                    ": interface_number vaut '1'\n"}},
        match_case{"state_missed",
                   {"--match", "vid=2e8a,state=available"},
                   exit_status::no_match,
                   "",
                   {"le plus proche : /dev/ttyACM0", ": state vaut 'permission_denied' (open: groupe dialout)\n"}},
        match_case{"device_without_port",
                   {"--match", "vid=1a86"},
                   exit_status::no_match,
                   "",
                   {"aucun port ne correspond à 'vid=1a86'\n",
                    "  branché, mais sans pilote : /sys/bus/usb/devices/1-2:1.0  1a86:7523 USB Serial",
                    " : réclamé par brltty (PID 812) par usbfs, à la place du pilote ch341 ; arrêter brltty"}},
        match_case{"several",
                   {"--match", "serial=FT5XK1"},
                   exit_status::several_match,
                   "",
                   {"trajet-survey: 3 ports correspondent à 'serial=FT5XK1' ; ajoutez à --match",
                    " la clé qui les départage :\n", "  /dev/ttyUSB0  0403:6010",
                    " interface_number=0 by_path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n",
                    "  /dev/ttyUSB1  0403:6010",
                    " interface_number=1 by_path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.1-port0\n",
                    "  /dev/ttyUSB2  0403:6010",
                    " interface_number=0 by_path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"}},
        match_case{
            "no_value", {"--match"}, exit_status::usage, "", {"trajet-survey: l'option --match demande un argument\n"}},
        match_case{"bad_value",
                   {"--match", "vid=xyz"},
                   exit_status::usage,
                   "",
                   {"trajet-survey: --match 'vid=xyz' : vendor_id : identifiant USB hexadécimal"}},
        match_case{"wait_alone", {"--wait"}, exit_status::usage, "", {"trajet-survey: --wait ne va qu'avec --match\n"}},
        match_case{"wait_not_seconds",
                   {"--match", "vid=0403", "--wait=1.5"},
                   exit_status::usage,
                   "",
                   {"trajet-survey: --wait : nombre de secondes attendu, pas '1.5'\n"}},
        match_case{"with_watch",
                   {"--watch", "--match", "vid=0403"},
                   exit_status::usage,
                   "",
                   {"--match choisit parmi tous les candidats"}},
        match_case{"with_a_name",
                   {"--match", "vid=0403", "/dev/ttyUSB1"},
                   exit_status::usage,
                   "",
                   {"--match choisit parmi tous les candidats"}},
        match_case{"with_labgrid",
                   {"--labgrid", "--match", "vid=0403"},
                   exit_status::usage,
                   "",
                   {"trajet-survey: --match ne va pas avec --labgrid\n"}},
        match_case{"with_metrics",
                   {"--match", "vid=0403", "--metrics"},
                   exit_status::usage,
                   "",
                   {"trajet-survey: --match ne va pas avec --metrics\n"}},
        match_case{"with_metrics_file",
                   {"--match", "vid=0403", "--metrics-file=/tmp/ports.prom"},
                   exit_status::usage,
                   "",
                   {"trajet-survey: --match ne va pas avec --metrics-file\n"}}),
    [](const testing::TestParamInfo<match_case>& row) { return std::string(row.param.name); });

TEST(match, probes_only_the_ports_whose_identity_matches) {
    bench machine;
    // The first survey opens nothing and picks candidates by identity; only the two interface-0
    // channels, ttyUSB0 and ttyUSB2, are then opened, and as both still match the answer is
    // several_match.
    EXPECT_EQ(run(machine, {"--match", "vid=0403,interface_number=0"}).status, exit_status::several_match);
    EXPECT_THAT(machine.asked,
                ElementsAre(std::pair(probe_mode::no_open, discovery::port_list{}),
                            std::pair(probe_mode::open, discovery::port_list{"/dev/ttyUSB0", "/dev/ttyUSB2"})));
    // With --no-open the identity alone decides, and no second survey that opens ports is asked
    // for.
    bench quiet;
    EXPECT_EQ(run(quiet, {"--no-open", "--match", "serial=FT5XK1,interface_number=1"}).out, "/dev/ttyUSB1\n");
    EXPECT_THAT(quiet.asked, ElementsAre(std::pair(probe_mode::no_open, discovery::port_list{})));
}

TEST(match, json_gives_the_matching_reports) {
    bench machine;
    // Two ports match, yet the document is still written, holding the matching reports and no
    // others.
    const outcome o = run(machine, {"--json", "--match", "serial=FT5XK1,interface_number=0"});
    EXPECT_EQ(o.status, exit_status::several_match);
    EXPECT_THAT(o.out, HasSubstr("\"name\": \"/dev/ttyUSB0\""));
    EXPECT_THAT(o.out, HasSubstr("\"name\": \"/dev/ttyUSB2\""));
    EXPECT_THAT(o.out, testing::Not(HasSubstr("/dev/ttyUSB1")));
    EXPECT_THAT(o.out, testing::Not(HasSubstr("/dev/ttyACM0")));
    EXPECT_THAT(o.out, HasSubstr("\"devices_without_port\": []"));
}

// The board resets into its boot loader: its port goes, and comes back with
// another product id; the wait ends when it is back.
TEST(wait, ends_when_the_one_port_that_matches_comes) {
    bench machine;
    // The watch's first survey lacks the Pico; the bench's own ports gain it further down, with
    // the boot loader's product id, so the one probe after the event finds it.
    machine.watch_starts_with = machine.ports;
    machine.watch_starts_with->pop_back();  // no Pico at first
    discovery::port_report boot_loader = pico_port();
    boot_loader.state = port_state::not_probed;
    boot_loader.identity.product_id = 0x0003;
    // An FTDI channel that pid=0003 does not fit arrives first; it must be passed over without a
    // probe.
    survey::watch_step other;
    other.events = {{discovery::port_change::added,
                     with_identity(trajet_test::report("/dev/ttyUSB3", port_state::not_probed), ft2232(1, "2"))}};
    survey::watch_step came;
    came.events = {{discovery::port_change::added, boot_loader}};
    std::vector<survey::watch_step> steps{other, came};
    std::optional<probe_mode> watched;
    // Appended after watch_starts_with was copied, so only probes made after the watch starts see
    // this port.
    machine.ports.push_back(pico_port());
    machine.ports.back().identity.product_id = 0x0003;
    // The scripted watch never sleeps, so the 30 seconds are never spent; success comes from the
    // second step.
    const outcome o = run(machine, {"--match", "vid=2e8a,pid=0003", "--wait=30"}, steps, &watched);
    EXPECT_EQ(o.status, exit_status::success);
    EXPECT_EQ(o.out, "/dev/ttyACM0\n");
    EXPECT_EQ(watched, probe_mode::no_open) << "the watch opens nothing";
    // The first survey is the watch's, the port that does not match is never
    // probed, the one that does is, once.
    EXPECT_THAT(machine.asked, ElementsAre(std::pair(probe_mode::open, discovery::port_list{"/dev/ttyACM0"})));
}

TEST(wait, at_the_time_limit_says_what_it_saw) {
    bench machine;
    // ttyUSB1 is available, so nothing matches; with no steps the watch times out at once and the
    // report names ttyUSB1, whose state alone missed.
    const outcome o = run(machine, {"--match", "serial=FT5XK1,interface_number=1,state=in_use", "--wait=1"});
    EXPECT_EQ(o.status, exit_status::no_match);
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, HasSubstr("aucun port ne correspond"));
    EXPECT_THAT(o.err, HasSubstr("le plus proche : /dev/ttyUSB1"));
    EXPECT_THAT(o.err, HasSubstr("state vaut 'available'"));
}

// A port that a program holds changes to free in place, which no watch
// tells: the wait probes it again, alone, until its state matches.
TEST(wait, takes_the_port_once_the_program_that_held_it_lets_it_go) {
    bench machine;
    // In use for the first two probes and available from the third; the watch's survey is taken
    // off `asked`, so exactly three probes of ttyUSB1 alone remain.
    machine.states_in_turn["/dev/ttyUSB1"] = {port_state::in_use, port_state::in_use, port_state::available};
    const outcome o = run(machine, {"--match", "serial=FT5XK1,interface_number=1,state=available", "--wait=30"});
    EXPECT_EQ(o.status, exit_status::success);
    EXPECT_EQ(o.out, "/dev/ttyUSB1\n");
    const std::pair<probe_mode, discovery::port_list> probe{probe_mode::open, {"/dev/ttyUSB1"}};
    EXPECT_THAT(machine.asked, ElementsAre(probe, probe, probe));
}

// At the time limit the document of what was seen is written all the same.
TEST(wait, at_the_time_limit_writes_the_document_of_what_it_saw) {
    bench machine;
    // No port has this vendor id; after the watch times out, the JSON is still written, with an
    // empty ports array.
    const outcome o = run(machine, {"--json", "--match", "vid=dead", "--wait=1"});
    EXPECT_EQ(o.status, exit_status::no_match);
    EXPECT_THAT(o.out, HasSubstr("\"ports\": []"));
}

// A typed link stands for its candidate, and the row says so; a name that
// stands for none is refused with the candidate nearest to it.
TEST(names, a_link_is_shown_in_its_row_and_a_mistyped_name_gets_the_nearest) {
    bench machine;
    // The typed by-id link resolves to /dev/ttyACM0, whose row then shows the link next to its
    // refused state.
    const outcome linked = run(machine, {"/dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B4F7A2D-if00"});
    EXPECT_EQ(linked.status, exit_status::success);
    // In 80 columns the row is stacked: the detail on lines of its own,
    // wrapped at its spaces, the link heading it.
    EXPECT_THAT(linked.out,
                HasSubstr("\n    par le lien /dev/serial/by-id/usb-Raspberry_Pi_Pico_E6614C311B4F7A2D-if00 ;\n"
                          "    open: groupe dialout\n"));
    EXPECT_THAT(linked.out, HasSubstr("accès refusé"));
    // A transposition, a change of case and a prefix: each is refused as a usage error naming a
    // nearest ttyUSB port, and only the survey that opens nothing is asked for.
    for (const std::string_view typed : {"/dev/ttyUBS1", "/dev/ttyusb1", "ttyUSB"}) {
        bench other;
        const outcome refused = run(other, {typed});
        EXPECT_EQ(refused.status, exit_status::usage);
        EXPECT_THAT(refused.err, HasSubstr("n'est pas un nom de port candidat ; le plus proche : /dev/ttyUSB"))
            << typed;
        EXPECT_THAT(other.asked, ElementsAre(std::pair(probe_mode::no_open, discovery::port_list{})));
    }
    bench far;
    // A name close to no candidate gets the hint to run without a name instead of a nearest one.
    EXPECT_THAT(run(far, {"/dev/sda"}).err,
                HasSubstr("'/dev/sda' n'est pas un nom de port candidat (trajet-survey sans nom les montre tous)"));
}

}  // namespace
