// The built trajet-survey over a private /dev, as a watch and as a survey
// that opens nothing: what it writes, how it ends, and, traced with strace,
// which nodes it opens.

#include "built_survey.hpp"
#include "private_dev.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using trajet_test::dialout_gid;
using trajet_test::make_file;
using trajet_test::survey_command;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* strace = "/usr/bin/strace";

// strace's log, in a scratch tree of the test's own.
constexpr const char* strace_log = "strace.log";

// How many times each candidate (/dev/tty and a letter) was opened, by
// open, openat or openat2, in the calls that strace wrote. (An emulator
// that runs the program, in a cross build, may open other files of its
// own.)
std::map<std::string, int> candidate_opens(const trajet_test::scratch_tree& trace) {
    std::map<std::string, int> opens;
    std::istringstream lines(trace.read(strace_log));
    const std::regex call(R"re(open(at2?)?\((AT_FDCWD, )?"(/dev/tty[A-Za-z][^"]*)")re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (std::regex_search(line, found, call)) {
            ++opens[found[3].str()];
        }
    }
    return opens;
}

std::vector<std::string> traced(const trajet_test::scratch_tree& trace, std::vector<std::string> arguments) {
    // Only the traced calls stop the program (--seccomp-bpf): the survey
    // reads every process's open files, thousands of calls. LeakSanitizer
    // cannot work under a tracer, so a sanitized build checks leaks in the
    // untraced runs only.
    std::vector<std::string> command{strace, "-f", "--seccomp-bpf", "-qq", "-e", "trace=open,openat,openat2",
                                     "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace.file(strace_log)};
    const std::vector<std::string> survey = survey_command(arguments);
    command.insert(command.end(), survey.begin(), survey.end());
    return command;
}

// What jq makes of a watch's lines: one line per object.
std::string jq_lines(const std::string& filter, const std::string& input) {
    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-r", filter};
    jq.input = input;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << input;
    return read.out;
}

// The program itself, below strace, to signal it.
int traced_program(const trajet_test::started_program& run) {
    const std::vector<int> children = trajet_test::child_pids(run.pid());
    return children.empty() ? run.pid() : children.front();
}

// With --no-open no candidate is opened, whatever it is;
// the same survey without it opens them (so the trace does see opens).
TEST(survey_no_open, opens_no_candidate) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(strace, "strace");
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    dev.add_pty("ttyHup").hang_up();
    trajet_test::pseudo_terminal& guarded = dev.add_pty("ttyS1");
    ASSERT_EQ(::chown(guarded.path().c_str(), 0, dialout_gid()), 0);
    guarded.set_mode(0660);
    make_file("/dev/ttyFile");
    ASSERT_EQ(::symlink("missing", "/dev/ttyGone"), 0);

    for (const char* format : {"--json", "--all"}) {
        const trajet_test::scratch_tree trace;
        trajet_test::program_run run;
        run.command = traced(trace, {"--no-open", format});
        const trajet_test::program_result r = trajet_test::run_program(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(candidate_opens(trace), IsEmpty()) << r.out;
    }
    const trajet_test::scratch_tree trace;
    trajet_test::program_run run;
    run.command = traced(trace, {"--json"});
    EXPECT_EQ(trajet_test::run_program(run).status, 0);
    EXPECT_EQ(candidate_opens(trace)["/dev/ttyUSB0"], 1);
}

// What nobody is told without any open: a free port not probed, a port of
// dialout refused by its mode and groups with the advice to join, a hung-up
// line not probed either (only an open would find it hung up), a file no
// serial device; the dangling link is counted as absent.
TEST(survey_no_open, tells_nobody_what_the_nodes_tell) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    trajet_test::pseudo_terminal& hung_up = dev.add_pty("ttyHup");
    hung_up.set_mode(0666);
    hung_up.hang_up();
    trajet_test::pseudo_terminal& guarded = dev.add_pty("ttyS1");
    ASSERT_EQ(::chown(guarded.path().c_str(), 0, dialout_gid()), 0);
    guarded.set_mode(0660);
    make_file("/dev/ttyFile");
    ASSERT_EQ(::symlink("missing", "/dev/ttyGone"), 0);

    const trajet_test::program_result r = trajet_test::run_program([] {
        trajet_test::program_run run;
        run.command = survey_command({"--no-open"});
        run.as_nobody = true;
        return run;
    }());

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyUSB0 +non essayé +/dev/ttyUSB0: pas ouvert ; seule une ouverture dirait"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyHup +non essayé"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyFile +pas un port série +/dev/ttyFile: n'est pas un périphérique "
                                     "caractère"));
    if (::getgrnam("dialout") != nullptr) {
        EXPECT_THAT(r.out, ContainsRegex("/dev/ttyS1 +accès refusé +faccessat /dev/ttyS1: Permission denied \\(groupe "
                                         "propriétaire : dialout\\) ; nobody n'est pas membre du groupe dialout"));
    }
    EXPECT_THAT(r.out, testing::EndsWith("\n1 candidat absent non affiché (--all pour le voir)\n"));
}

// A port plugged and unplugged while the watch runs: exactly its two
// events, in the JSON schema, one object per line; strace shows that the
// port that was there all along was opened once, by the survey of the
// moment, and the new one once, when it came. SIGINT ends the watch with 0.
TEST(survey_watch, json_gives_exactly_the_changes_and_opens_only_what_changed) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(strace, "strace");
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0");
    make_file("/dev/ttyFile");
    const trajet_test::scratch_tree trace;
    trajet_test::program_run run;
    run.command = traced(trace, {"--watch", "--json"});
    trajet_test::started_program watch(run);

    ASSERT_THAT(watch.wait_for_lines(1), HasSubstr("\"event\": \"survey\""));
    dev.add_pty("ttyACM0");
    ASSERT_THAT(watch.wait_for_lines(2), HasSubstr("\"event\": \"added\""));
    dev.remove_pty("ttyACM0");
    ASSERT_THAT(watch.wait_for_lines(3), HasSubstr("\"event\": \"removed\""));
    ASSERT_EQ(::kill(traced_program(watch), SIGINT), 0);
    const trajet_test::program_result r = watch.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(jq_lines(R"(.event + " " + (if .port then .port.name + " " + .port.state else ([.ports[] | .name + "=" + .state] | sort | join(",")) end))",
                       r.out),
              "survey /dev/ttyFile=not_a_serial_device,/dev/ttyUSB0=available\n"
              "added /dev/ttyACM0 available\n"
              "removed /dev/ttyACM0 absent\n");
    // Every line has its time, and each port every member of the schema.
    EXPECT_EQ(jq_lines(R"(.time | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$"))", r.out),
              "true\ntrue\ntrue\n");
    EXPECT_EQ(jq_lines(R"(select(.port) | .port | keys | join(","))", r.out),
              "detail,error,holders,holders_not_inspected,identity,label,locks,name,non_regular_lock_files,"
                  "stale_lock_files,state\n"
                  "detail,error,holders,holders_not_inspected,identity,label,locks,name,non_regular_lock_files,"
                  "stale_lock_files,state\n");
    std::map<std::string, int> opens = candidate_opens(trace);
    EXPECT_EQ(opens["/dev/ttyUSB0"], 1);
    EXPECT_EQ(opens["/dev/ttyACM0"], 1);
    EXPECT_EQ(opens["/dev/ttyFile"], 1);
    EXPECT_EQ(opens.size(), 3U) << "no other candidate";
}

// As nobody, for whom a node's mode decides: a port plugged, a node whose
// mode lets nobody open it at last (probed again, and told, since the
// answer changed), and a node with no device behind it, hidden as absent and
// counted at the end; SIGTERM ends the watch with 0.
TEST(survey_watch, table_tells_each_change_with_its_time) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::private_dev dev;
    ASSERT_EQ(::mknod("/dev/ttyNode", S_IFCHR | 0600, ::makedev(60, 0)), 0);
    trajet_test::program_run run;
    run.command = survey_command({"--watch"});
    run.as_nobody = true;
    trajet_test::started_program watch(run);

    ASSERT_THAT(watch.wait_for_lines(2), ContainsRegex("/dev/ttyNode +accès refusé +open /dev/ttyNode: Permission"));
    dev.add_pty("ttyUSB0").set_mode(0666);
    ASSERT_THAT(watch.wait_for_lines(3), ContainsRegex("\n[0-9]{2}:[0-9]{2}:[0-9]{2}  ajouté   /dev/ttyUSB0  "
                                                       "disponible\n$"));
    ASSERT_EQ(::chmod("/dev/ttyNode", 0666), 0);
    ASSERT_THAT(watch.wait_for_lines(4), ContainsRegex("\n[0-9:]{8}  modifié  /dev/ttyNode  absent  open /dev/ttyNode: "
                                                       "No such device or address\n$"));
    ASSERT_EQ(::mknod("/dev/ttyOther", S_IFCHR, ::makedev(60, 1)), 0);
    ASSERT_EQ(::chmod("/dev/ttyOther", 0666), 0);
    // The next change shown comes after the hidden one.
    dev.add_pty("ttyACM0").set_mode(0666);
    ASSERT_THAT(watch.wait_for_lines(5), HasSubstr("ajouté   /dev/ttyACM0"));
    ASSERT_EQ(::kill(watch.pid(), SIGTERM), 0);
    const trajet_test::program_result r = watch.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, Not(HasSubstr("ttyOther")));
    EXPECT_THAT(r.out,
                testing::EndsWith("\n1 événement non affiché (candidat absent ou sans matériel ; --all pour le voir)\n"));
}

// A reader that goes away ends an idle watch at once, as a failed write
// would end any run: status 3, and the message.
TEST(survey_watch, ends_with_status_3_when_its_reader_goes) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    trajet_test::private_dev dev;
    trajet_test::program_run run;
    run.command = survey_command({"--watch"});
    trajet_test::started_program watch(run);
    ASSERT_THAT(watch.wait_for_lines(1), HasSubstr("PORT"));
    watch.close_output();
    const trajet_test::program_result r = watch.finish();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "trajet-survey: impossible d'écrire sur la sortie standard\n");
}

}  // namespace
