// The command's options as GNU programs take them, its exit statuses, and
// that the survey runs once, only when a listing is asked for.

#include "command.hpp"
#include "metrics.hpp"
#include "reports.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using survey::exit_status;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Checks survey::run by handing it string streams and two callbacks, one that surveys and one that
// starts a watch, which record how often and with what mode and names they were called. `run`
// wraps that call and gathers the exit status, both streams and the records into a `result`; each
// survey returns `one_port`, and each watch is a `scripted_watch` that replays a list of
// `watch_step`s and then reports that it stopped. A parameterised table pairs argument lists with
// a status, the start of standard output, the exact standard error and a count of surveys. The
// watch tests fix the time zone and feed `changes` through the table, JSON and metrics-file
// outputs.
struct result {
    exit_status status = exit_status::success;
    std::string out;
    std::string err;
    int surveys = 0;
    int watches = 0;
    // The mode of the last survey or watch that was started; it stays empty when neither callback
    // ran, as for --help.
    std::optional<discovery::probe_mode> mode;
    discovery::port_list names;  // those the survey or the watch was asked for
};

// A watch that gives the steps of a script, then stops.
class scripted_watch final : public survey::watch {
public:
    // `method` defaults to an empty watch_method, so the watch line that `watch_method_line`
    // writes is empty unless a test passes another method.
    scripted_watch(discovery::survey_result initial, std::vector<survey::watch_step> steps,
                   discovery::watch_method method = {})
        : initial_(std::move(initial)), steps_(std::move(steps)), method_(std::move(method)) {}

    [[nodiscard]] const discovery::survey_result& initial_survey() const override { return initial_; }
    // The watch starts at `at(0)`, which gives the JSON survey line its time
    // "2027-01-15T08:00:00.000Z".
    [[nodiscard]] std::chrono::system_clock::time_point start_time() const override { return at(0); }
    [[nodiscard]] discovery::watch_method method() const override { return method_; }
    // Hands out the scripted steps in order. Once they run out it returns a `stopped` step with no
    // events, no time and no devices, and it keeps doing so on every later call.
    [[nodiscard]] survey::watch_step next() override {
        if (next_ == steps_.size()) {
            return {survey::watch_step::kind::stopped, {}, {}, {}};
        }
        // The index moves on only after it has been read, so the first call returns `steps_[0]`.
        return steps_.at(next_++);
    }

    // 2027-01-15T08:00:00Z, and `milliseconds` after.
    [[nodiscard]] static std::chrono::system_clock::time_point at(long milliseconds) {
        // Steps are stamped in milliseconds after this start. For example, at(1250) shows as
        // 08:00:01 in the table, where the fraction is dropped, and as 08:00:01.250Z in JSON.
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
               std::chrono::milliseconds(milliseconds);
    }

private:
    discovery::survey_result initial_;
    std::vector<survey::watch_step> steps_;
    discovery::watch_method method_;
    // Index of the next step to return; it never goes past `steps_.size()`.
    std::size_t next_ = 0;
};

// Both the survey callback and every watch's initial survey return this single available
// /dev/ttyUSB0. That is why each table in these tests begins "PORT          ÉTAT
// DÉTAIL\n/dev/ttyUSB0  disponible".
discovery::survey_result one_port() {
    discovery::survey_result result;
    result.ports.push_back(trajet_test::report("/dev/ttyUSB0", discovery::port_state::available));
    return result;
}

// Runs the command as typed with `arguments`. A watch that it starts replays a copy of `steps`, so
// two calls that share a script each begin at its first step.
result run(const std::vector<std::string_view>& arguments, std::vector<survey::watch_step> steps = {}) {
    result r;
    std::ostringstream out;
    std::ostringstream err;
    // Both callbacks write into the same `r`. The counts tell which path the command took: a plain
    // listing raises `surveys`, and --watch raises `watches` only, since the watch brings its own
    // initial survey.
    r.status = survey::run(
        arguments, out, err,
        [&](discovery::probe_mode mode, const discovery::port_list& names) {
            ++r.surveys;
            r.mode = mode;
            r.names = names;
            return one_port();
        },
        [&](discovery::probe_mode mode, const discovery::port_list& names) {
            ++r.watches;
            r.mode = mode;
            r.names = names;
            // `steps` is captured by reference and then copied into the new watch by its by-value
            // constructor parameter.
            return std::make_unique<scripted_watch>(one_port(), steps);
        });
    r.out = out.str();
    r.err = err.str();
    return r;
}

// The help lists the states and the end of a watch that this system has,
// and sends to the manual.
TEST(command, help_tells_this_systems_states_and_signals) {
    // The help follows this system's states: on Linux it names "pas de matériel" but not "ne
    // répond pas". The embedded newline checks where the help text breaks its lines.
    const result r = run({"--help"});
    EXPECT_THAT(r.out, HasSubstr("pas de matériel"));
    EXPECT_THAT(r.out, Not(HasSubstr("ne répond pas")));
    EXPECT_THAT(r.out, HasSubstr("demandée par\nSIGINT ou SIGTERM)"));
    EXPECT_THAT(r.out, HasSubstr("Le manuel, trajet-survey(1),"));
}

// The last line of every usage error, after the message that says what was wrong.
constexpr std::string_view hint = "Saisissez « trajet-survey --help » pour plus d'informations.\n";
// Tail of the error for a typed name that the platform's rule does not turn into a candidate; the
// name itself comes before it, quoted and escaped.
constexpr std::string_view no_candidate =
    "n'est pas un nom de port candidat (trajet-survey sans nom les montre tous)\n";

struct option_case {
    const char* name;
    std::vector<std::string_view> arguments;
    exit_status status;
    std::string out_start;  // what standard output begins with
    std::string err;        // standard error, exactly
    // How many times the survey callback ran; a watch does not add to this count.
    int surveys;
    // Lets gtest print a row by its name rather than as raw bytes of the struct.
    friend void PrintTo(const option_case& row, std::ostream* out) { *out << row.name; }
};

class option_table : public testing::TestWithParam<option_case> {};

TEST_P(option_table, gives_status_output_and_errors) {
    const option_case& c = GetParam();
    const result r = run(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, StartsWith(c.out_start));
    // StartsWith("") matches any text, so a row that expects no output needs this exact check as
    // well.
    if (c.out_start.empty()) {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.surveys, c.surveys);
}

// TRAJET_VERSION must expand to a string literal, because it is joined to the literals around it
// at compile time.
constexpr const char* version_line = "trajet-survey (trajet) " TRAJET_VERSION "\n";

// The rows run on Linux. A watch row shows "PORT" with no survey counted, because the table comes
// from the watch's initial survey. A refused port name still counts one survey, the one that opens
// nothing and looks for the nearest candidate. "--wat" and "--metrics-f" check that a shortened
// option is accepted while it stays unambiguous. The last lambda names each instance after its
// row, so a name must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    gnu, option_table,
    testing::Values(
        option_case{"none", {}, exit_status::success, "PORT", "", 1},
        option_case{"all", {"--all"}, exit_status::success, "PORT", "", 1},
        option_case{"json", {"--json"}, exit_status::success, "{\n  \"listing\": {", "", 1},
        option_case{"all_and_json", {"--all", "--json"}, exit_status::success, "{", "", 1},
        option_case{"no_open", {"--no-open"}, exit_status::success, "PORT", "", 1},
        option_case{"watch", {"--watch"}, exit_status::success, "PORT", "", 0},
        option_case{"watch_json", {"--wat", "--json"}, exit_status::success, "{\"event\": \"survey\"", "", 0},
        option_case{
            "help", {"--help"}, exit_status::success, "Utilisation : trajet-survey [OPTION]... [PORT]...\n", "", 0},
        option_case{
            "h_is_help", {"-h"}, exit_status::success, "Utilisation : trajet-survey [OPTION]... [PORT]...\n", "", 0},
        option_case{"version", {"--version"}, exit_status::success, version_line, "", 0},
        // A long option may be shortened while it stays unambiguous.
        option_case{"shortened", {"--vers"}, exit_status::success, version_line, "", 0},
        option_case{"end_of_options", {"--"}, exit_status::success, "PORT", "", 1},
        // Options act in their order: help before a bad option wins.
        option_case{"help_first", {"--help", "--bogus"}, exit_status::success, "Utilisation", "", 0},
        option_case{"bad_first",
                    {"--bogus", "--help"},
                    exit_status::usage,
                    "",
                    "trajet-survey: option non reconnue '--bogus'\n" + std::string(hint),
                    0},
        option_case{"short",
                    {"-a"},
                    exit_status::usage,
                    "",
                    "trajet-survey: option non reconnue '-a'\n" + std::string(hint),
                    0},
        // Names of ports: a candidate is surveyed, anything else is refused
        // before any probe, after a survey that opens nothing has looked for
        // the nearest candidate (these run on Linux, where COM3 is none).
        option_case{"port", {"/dev/ttyUSB0"}, exit_status::success, "PORT", "", 1},
        option_case{"no_candidate",
                    {"COM3"},
                    exit_status::usage,
                    "",
                    "trajet-survey: 'COM3' " + std::string(no_candidate) + std::string(hint),
                    1},
        option_case{"port_after_end",
                    {"--", "--all"},
                    exit_status::usage,
                    "",
                    "trajet-survey: '--all' " + std::string(no_candidate) + std::string(hint),
                    1},
        option_case{"dash",
                    {"-"},
                    exit_status::usage,
                    "",
                    "trajet-survey: '-' " + std::string(no_candidate) + std::string(hint),
                    1},
        option_case{"no_candidate_after_a_port",
                    {"/dev/ttyUSB0", "/dev/serial/by-id/usb-x"},
                    exit_status::usage,
                    "",
                    "trajet-survey: '/dev/serial/by-id/usb-x' " + std::string(no_candidate) + std::string(hint),
                    1},
        option_case{"argument",
                    {"--all=yes"},
                    exit_status::usage,
                    "",
                    "trajet-survey: l'option --all ne prend pas d'argument\n" + std::string(hint),
                    0},
        option_case{"ambiguous",
                    {"--="},
                    exit_status::usage,
                    "",
                    "trajet-survey: option ambiguë '--='\n" + std::string(hint),
                    0},
        option_case{"watch_argument",
                    {"--watch=1"},
                    exit_status::usage,
                    "",
                    "trajet-survey: l'option --watch ne prend pas d'argument\n" + std::string(hint),
                    0},
        option_case{"labgrid", {"--labgrid"}, exit_status::success, "## Configuration d'exportateur labgrid", "", 1},
        option_case{"labgrid_and_watch",
                    {"--labgrid", "--watch"},
                    exit_status::usage,
                    "",
                    "trajet-survey: --labgrid ne va pas avec --watch\n" + std::string(hint),
                    0},
        option_case{"names_without_labgrid",
                    {"--names=boards.txt"},
                    exit_status::usage,
                    "",
                    "trajet-survey: --names ne sert qu'avec --labgrid\n" + std::string(hint),
                    0},
        option_case{"names_unreadable",
                    {"--labgrid", "--names", "/nonexistent/boards.txt"},
                    exit_status::usage,
                    "",
                    "trajet-survey: --names '/nonexistent/boards.txt' : lecture impossible\n" + std::string(hint),
                    0},
        option_case{"metrics", {"--metrics"}, exit_status::success, "# HELP trajet_port_info ", "", 1},
        option_case{
            "metrics_and_json",
            {"--metrics", "--json"},
            exit_status::usage,
            "",
            "trajet-survey: --metrics ne va pas avec --json (avec --watch, --metrics-file)\n" + std::string(hint),
            0},
        option_case{
            "metrics_and_watch",
            {"--watch", "--metrics"},
            exit_status::usage,
            "",
            "trajet-survey: --metrics ne va pas avec --watch (avec --watch, --metrics-file)\n" + std::string(hint),
            0},
        // An option's argument is the next word, or follows "=".
        option_case{"metrics_file_missing",
                    {"--metrics-file"},
                    exit_status::usage,
                    "",
                    "trajet-survey: l'option --metrics-file demande un argument\n" + std::string(hint),
                    0},
        option_case{"metrics_file_empty",
                    {"--metrics-file="},
                    exit_status::usage,
                    "",
                    "trajet-survey: --metrics-file demande un nom de fichier\n" + std::string(hint),
                    0},
        // Standard output gets the survey all the same.
        option_case{"metrics_file_unwritable",
                    {"--metrics-f", "/nonexistent/dir/trajet.prom"},
                    exit_status::output_failed,
                    "PORT          ÉTAT        DÉTAIL\n/dev/ttyUSB0  disponible\n",
                    "trajet-survey: écriture de '/nonexistent/dir/trajet.prom': No such file or directory\n",
                    1},
        // What the user typed is shown escaped.
        option_case{"escaped",
                    {"--\x1b[2J"},
                    exit_status::usage,
                    "",
                    "trajet-survey: option non reconnue '--\\x1b[2J'\n" + std::string(hint),
                    0}),
    [](const testing::TestParamInfo<option_case>& row) { return std::string(row.param.name); });

// The mode reaches the watch callback as well as the survey callback. Without --no-open both ask
// for `open`.
TEST(command, no_open_asks_for_a_survey_that_opens_nothing) {
    EXPECT_EQ(run({}).mode, discovery::probe_mode::open);
    EXPECT_EQ(run({"--no-open"}).mode, discovery::probe_mode::no_open);
    EXPECT_EQ(run({"--watch", "--no-o"}).mode, discovery::probe_mode::no_open);
    EXPECT_EQ(run({"--watch"}).mode, discovery::probe_mode::open);
}

// Named ports alone are asked for, in the order given and once each, for a
// survey and a watch, and shown whatever their state.
// The configuration is written without opening any port, and names the
// groups after the file.
TEST(command, labgrid_opens_nothing_and_reads_the_names) {
    const trajet_test::scratch_tree files;
    files.write("boards.txt", "A1 imx8-01\n");
    // --labgrid asks for a `no_open` survey even though --no-open is not given; the names file
    // only has to be readable.
    const result r = run({"--labgrid", "--names", files.file("boards.txt")});
    EXPECT_EQ(r.status, exit_status::success) << r.err;
    EXPECT_EQ(r.mode, discovery::probe_mode::no_open);
}

TEST(command, named_ports_are_surveyed_alone_in_their_order) {
    const discovery::port_list named{"/dev/ttyUSB1", "/dev/ttyACM0"};
    // Options may sit between port names. The second /dev/ttyUSB1 is dropped and the first order
    // is kept, giving {ttyUSB1, ttyACM0}.
    EXPECT_EQ(run({"/dev/ttyUSB1", "--no-open", "/dev/ttyACM0", "/dev/ttyUSB1"}).names, named);
    EXPECT_EQ(run({"--watch", "/dev/ttyUSB1", "/dev/ttyACM0"}).names, named);
    // With no name typed, the callback receives an empty list.
    EXPECT_EQ(run({}).names, discovery::port_list{});

    std::ostringstream out;
    std::ostringstream err;
    // Returns an absent report, which the table would hide without --all. A port that is named is
    // shown all the same.
    const auto absent = [](discovery::probe_mode, const discovery::port_list& names) {
        discovery::survey_result result;
        result.ports.push_back(trajet_test::report(names.at(0), discovery::port_state::absent, "stat: No such file"));
        return result;
    };
    // Only the survey callback is passed here; the watch factory keeps its default.
    EXPECT_EQ(survey::run({"/dev/ttyUSB7"}, out, err, absent), exit_status::success);
    // Each column is as wide as its widest cell plus two spaces. "/dev/ttyUSB7" (12) gives 14
    // columns before ÉTAT, and "absent" (6) gives 8. ÉTAT counts as 4 columns even though É takes
    // two bytes.
    EXPECT_EQ(out.str(), "PORT          ÉTAT    DÉTAIL\n/dev/ttyUSB7  absent  stat: No such file\n");
}

// On Windows a COM name is taken in any case and spelt as the candidates
// are; what the system's rule refuses is shown as typed.
TEST(command, names_are_the_candidates_that_the_rule_gives) {
    // Plays the platform's naming rule: it turns a typed word into the candidate's spelling, or
    // refuses it with nullopt.
    const auto windows_rule = [](std::string_view typed) -> std::optional<discovery::named_port> {
        if (typed == "com3" || typed == "COM3") {
            return discovery::named_port{"COM3", ""};
        }
        return std::nullopt;
    };
    discovery::port_list asked;
    const auto recorded = [&](discovery::probe_mode, const discovery::port_list& names) {
        asked = names;
        return one_port();
    };
    std::ostringstream out;
    std::ostringstream err;
    // "com3" and "COM3" both become "COM3", and the duplicate found after respelling is asked for
    // only once.
    EXPECT_EQ(survey::run({"com3", "COM3"}, out, err, recorded, {}, windows_rule), exit_status::success);
    EXPECT_EQ(asked, discovery::port_list{"COM3"});
    // A refused word is quoted as it was typed, with its escape byte shown as \x1b.
    EXPECT_EQ(survey::run({"Com\x1b[9"}, out, err, recorded, {}, windows_rule), exit_status::usage);
    EXPECT_THAT(err.str(), StartsWith("trajet-survey: 'Com\\x1b[9' n'est pas un nom de port candidat"));
}

TEST(command, failed_discovery_writes_nothing_and_gives_status_1) {
    const auto unsupported = [](discovery::probe_mode, const discovery::port_list&) -> discovery::survey_result {
        // The trailing newline in the message checks that text from outside is escaped in the
        // error, written as "\n". The error code's own text follows that, which is why the check
        // below uses StartsWith.
        throw std::system_error(std::make_error_code(std::errc::not_supported), "Unsupported platform\n");
    };
    const auto unsupported_watch = [&](discovery::probe_mode mode,
                                       const discovery::port_list& names) -> std::unique_ptr<survey::watch> {
        // Calling `unsupported` throws before the watch is built, so the nullptr is never
        // returned.
        static_cast<void>(unsupported(mode, names));
        return nullptr;
    };
    for (const std::vector<std::string_view>& arguments : {std::vector<std::string_view>{}, {"--watch"}}) {
        std::ostringstream out;
        std::ostringstream err;
        // Whether the listing or the watch fails, no header or partial table reaches standard
        // output.
        const exit_status status = survey::run(arguments, out, err, unsupported, unsupported_watch);
        EXPECT_EQ(status, exit_status::discovery_failed);
        EXPECT_EQ(out.str(), "");
        EXPECT_THAT(err.str(), StartsWith("trajet-survey: Unsupported platform\\n"));
    }
}

TEST(command, unwritable_output_gives_status_3) {
    for (const std::vector<std::string_view>& arguments :
         {std::vector<std::string_view>{}, {"--json"}, {"--help"}, {"--version"}, {"--watch"}}) {
        std::ostringstream out;
        // With badbit set, every write to `out` fails, so even --help and --version end with
        // status 3.
        out.setstate(std::ios::badbit);
        std::ostringstream err;
        EXPECT_EQ(survey::run(
                      arguments, out, err,
                      [](discovery::probe_mode, const discovery::port_list&) { return discovery::survey_result{}; },
                      [](discovery::probe_mode, const discovery::port_list&) {
                          return std::make_unique<scripted_watch>(one_port(), std::vector<survey::watch_step>{});
                      }),
                  exit_status::output_failed)
            << (arguments.empty() ? "" : arguments[0]);
    }
}

// The watch's changes as scripts read them and as people do, from a watch
// that saw a port come, an empty UART slot come, the port change and both
// go, then was stopped.
std::vector<survey::watch_step> changes() {
    using discovery::port_change;
    using discovery::port_state;
    discovery::port_report adapter = trajet_test::report("/dev/ttyACM0", port_state::available);
    adapter.identity.vendor_id = 0x2341;
    adapter.identity.product_id = 0x0043;
    adapter.identity.product = "Uno";
    // The refused and gone reports are copies of the adapter and keep its identity, which is why
    // the removal line still shows "2341:0043 Uno".
    discovery::port_report refused = adapter;
    refused.state = port_state::permission_denied;
    refused.detail = "open /dev/ttyACM0: Permission denied";
    discovery::port_report gone = adapter;
    gone.state = port_state::absent;
    gone.detail = "lstat /dev/ttyACM0: No such file or directory";
    const discovery::port_report slot = trajet_test::report("/dev/ttyS5", port_state::no_hardware);
    discovery::port_report slot_gone = slot;
    // The slot's arrival as no_hardware and its departure as absent are both hidden without --all.
    // These two are the "2 événements non affichés" at the end of the plain watch.
    slot_gone.state = port_state::absent;
    // A CH340 that brltty claims comes with the port, and goes with it.
    const discovery::device_without_port claimed = trajet_test::devices_without_port()[0];
    using survey::watch_step;
    using kind = watch_step::kind;
    // Three steps, at 1.25 s, 61 s and one hour after the start: 08:00:01, 08:01:01 and 09:00:00
    // in UTC.
    return {
        watch_step{kind::events,
                   {{port_change::added, adapter}, {port_change::added, slot}},
                   scripted_watch::at(1250),
                   {{port_change::added, claimed}}},
        watch_step{kind::events, {{port_change::changed, refused}}, scripted_watch::at(61'000), {}},
        watch_step{kind::events,
                   {{port_change::removed, gone}, {port_change::removed, slot_gone}},
                   scripted_watch::at(3'600'000),
                   {{port_change::removed, claimed}}},
    };
}

class watch_test : public testing::Test {
protected:
    // The table's times are local: here, UTC.
    void SetUp() override {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
};

TEST_F(watch_test, table_gives_a_line_per_change_and_counts_the_hidden_ones_at_the_end) {
    // Only the watch callback runs. The expected text has no watch-method line, because the
    // script's method is the default one.
    const result r = run({"--watch"}, changes());
    EXPECT_EQ(r.status, exit_status::success);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.watches, 1);
    EXPECT_EQ(r.surveys, 0);
    EXPECT_EQ(r.out,
              // Laid out for 80 columns: a line that is wider goes on, stood in.
              "PORT          ÉTAT        DÉTAIL\n"
              "/dev/ttyUSB0  disponible\n"
              "08:00:01  ajouté   /dev/ttyACM0  disponible  2341:0043 Uno\n"
              "08:00:01  ajouté   /sys/bus/usb/devices/1-2:1.0  réclamé par un programme\n"
              "  1a86:7523 USB Serial (interface 0, pilote usbfs)  réclamé par brltty (PID 812)\n"
              "  par usbfs, à la place du pilote ch341 ; arrêter brltty (PID 812), puis\n"
              "  rebrancher le périphérique\n"
              "08:01:01  modifié  /dev/ttyACM0  accès refusé  2341:0043 Uno  open /dev/ttyACM0:\n"
              "  Permission denied\n"
              "09:00:00  retiré   /dev/ttyACM0  2341:0043 Uno\n"
              "09:00:00  retiré   /sys/bus/usb/devices/1-2:1.0  1a86:7523 USB Serial (interface\n"
              "  0, pilote usbfs)\n"
              "2 événements non affichés (candidats absents ou sans matériel ; --all pour les\n"
              "  voir)\n");
}

TEST_F(watch_test, table_with_all_shows_every_change) {
    const result r = run({"--watch", "--all"}, changes());
    EXPECT_EQ(r.status, exit_status::success);
    EXPECT_THAT(r.out, HasSubstr("08:00:01  ajouté   /dev/ttyS5  pas de matériel\n"));
    // A removal line stops after the name: a hidden slot has neither an identity nor a state to
    // show.
    EXPECT_THAT(r.out, HasSubstr("09:00:00  retiré   /dev/ttyS5\n"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("non affiché")));
}

TEST_F(watch_test, json_gives_the_survey_then_one_object_per_change_and_line) {
    const result r = run({"--watch", "--json"}, changes());
    EXPECT_EQ(r.status, exit_status::success);
    std::istringstream lines(r.out);
    std::vector<std::string> starts;
    for (std::string line; std::getline(lines, line);) {
        // Each line is cut just before its first field that varies with the report: "state" for a
        // port, "label" for a device, and "watch" for the survey line. What is left is its event,
        // time and name.
        const bool port = line.find(", \"port\": {\"name\": ") != std::string::npos;
        const bool device = line.find(", \"device_without_port\": ") != std::string::npos;
        starts.push_back(line.substr(0, port     ? line.find(", \"state\"")
                                        : device ? line.find(", \"label\"")
                                                 : line.find(", \"watch\"")));
    }
    // Within a step, port changes come before device changes. The times carry milliseconds in UTC,
    // and the survey line takes the watch's start time.
    EXPECT_THAT(starts,
                testing::ElementsAre(
                    R"({"event": "survey", "time": "2027-01-15T08:00:00.000Z")",
                    R"({"event": "added", "time": "2027-01-15T08:00:01.250Z", "port": {"name": "/dev/ttyACM0")",
                    R"({"event": "added", "time": "2027-01-15T08:00:01.250Z", "port": {"name": "/dev/ttyS5")",
                    R"({"event": "added", "time": "2027-01-15T08:00:01.250Z", "device_without_port": )"
                    R"({"device": "/sys/bus/usb/devices/1-2:1.0", "problem": "claimed_by_program")",
                    R"({"event": "changed", "time": "2027-01-15T08:01:01.000Z", "port": {"name": "/dev/ttyACM0")",
                    R"({"event": "removed", "time": "2027-01-15T09:00:00.000Z", "port": {"name": "/dev/ttyACM0")",
                    R"({"event": "removed", "time": "2027-01-15T09:00:00.000Z", "port": {"name": "/dev/ttyS5")",
                    R"({"event": "removed", "time": "2027-01-15T09:00:00.000Z", "device_without_port": )"
                    R"({"device": "/sys/bus/usb/devices/1-2:1.0", "problem": "claimed_by_program")"));
}

// The metrics file follows the survey that the changes make: after the
// first two steps, the port that came (refused now), the slot and the
// claimed device; after the last, the first port alone, at the last time.
TEST_F(watch_test, metrics_file_follows_every_change) {
    const trajet_test::scratch_tree files;
    const std::string path = files.file("trajet.prom");
    std::vector<survey::watch_step> steps = changes();
    // Only the first two steps run, then the watch stops, so the file holds the survey as it stood
    // at 61 s.
    const result first = run({"--watch", "--metrics-file", path}, {steps[0], steps[1]});
    EXPECT_EQ(first.status, exit_status::success) << first.err;
    // The file is compared byte for byte, so the expected ports are in the order the file lists
    // them: the first port, the adapter that was refused at 61 s, then the slot.
    discovery::survey_result expected = one_port();
    expected.ports.push_back(steps[1].events[0].report);
    expected.ports.push_back(steps[0].events[1].report);
    // The device that came with the first step counts as a device without a port in the survey.
    expected.devices_without_port = {steps[0].devices[0].device};
    std::ostringstream text;
    survey::write_metrics(text, expected, scripted_watch::at(61'000));
    EXPECT_EQ(files.read("trajet.prom"), text.str());

    const result last = run({"--watch", "--metrics-file=" + path}, steps);
    EXPECT_EQ(last.status, exit_status::success) << last.err;
    text.str("");
    // After the removals only the initial port is left, stamped with the time of the last step.
    survey::write_metrics(text, one_port(), scripted_watch::at(3'600'000));
    EXPECT_EQ(files.read("trajet.prom"), text.str());
    // The directory holds nothing besides the metrics file after the watch.
    EXPECT_THAT(files.entries(), ElementsAre("trajet.prom"));
}

TEST_F(watch_test, output_without_a_reader_ends_the_watch_with_status_3) {
    std::vector<survey::watch_step> steps = changes();
    // The watch stops at the step that reports the output closed, after the first step's lines are
    // written and before the second step's "modifié".
    steps.insert(steps.begin() + 1, survey::watch_step{survey::watch_step::kind::output_closed, {}, {}, {}});
    const result r = run({"--watch"}, steps);
    EXPECT_EQ(r.status, exit_status::output_failed);
    EXPECT_THAT(r.out, HasSubstr("ajouté"));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("modifié")));
}

TEST_F(watch_test, a_failing_watch_ends_with_status_1_and_its_message) {
    std::ostringstream out;
    std::ostringstream err;
    // Its initial survey is empty, so the header is still written before the first call to `next`
    // throws.
    class failing_watch final : public survey::watch {
    public:
        [[nodiscard]] const discovery::survey_result& initial_survey() const override { return initial_; }
        [[nodiscard]] std::chrono::system_clock::time_point start_time() const override { return {}; }
        [[nodiscard]] discovery::watch_method method() const override { return {}; }
        [[nodiscard]] survey::watch_step next() override {
            throw std::system_error(EIO, std::generic_category(), "epoll_wait");
        }

    private:
        discovery::survey_result initial_;
    };
    const exit_status status = survey::run(
        {"--watch"}, out, err,
        [](discovery::probe_mode, const discovery::port_list&) { return discovery::survey_result{}; },
        [](discovery::probe_mode, const discovery::port_list&) { return std::make_unique<failing_watch>(); });
    EXPECT_EQ(status, exit_status::discovery_failed);
    EXPECT_THAT(out.str(), StartsWith("PORT"));
    // The error is the call's name, then ": " and the text for EIO, on one line after the
    // program's name.
    EXPECT_EQ(err.str(), "trajet-survey: epoll_wait: Input/output error\n");
}

}  // namespace
