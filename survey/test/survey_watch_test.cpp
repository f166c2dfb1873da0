// The built trajet-survey over a private /dev as a watch: the changes it
// tells in JSON and in its table, how it ends, and, traced with strace,
// which nodes it opens.

#include "built_survey.hpp"
#include "private_dev.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using trajet_test::candidate_opens;
using trajet_test::make_file;
using trajet_test::strace_path;
using trajet_test::survey_command;
using trajet_test::traced_survey_command;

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

// A port plugged and unplugged while the watch runs: exactly its two
// events, in the JSON schema, one object per line; strace shows that the
// port that was there all along was opened once, by the survey of the
// moment, and the new one once, when it came. SIGINT ends the watch with 0.
TEST(survey_watch, json_gives_exactly_the_changes_and_opens_only_what_changed) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(strace_path, "strace");
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0");
    make_file("/dev/ttyFile");
    const trajet_test::scratch_tree trace;
    trajet_test::program_run run;
    run.command = traced_survey_command(trace, {"--watch", "--json"});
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
    EXPECT_EQ(
        jq_lines(
            R"(.event + " " + (if .port then .port.name + " " + .port.state else ([.ports[] | .name + "=" + .state] | sort | join(",")) end))",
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
    // A file is told from its stat, never opened.
    std::map<std::string, int> opens = candidate_opens(trace);
    EXPECT_EQ(opens["/dev/ttyUSB0"], 1);
    EXPECT_EQ(opens["/dev/ttyACM0"], 1);
    EXPECT_EQ(opens.count("/dev/ttyFile"), 0U);
    EXPECT_EQ(opens.size(), 2U) << "no other candidate";
}

// A number of major 4 (the 8250 driver's, "serial /dev/ttyS 4 64-..." in
// /proc/tty/drivers) that the driver registered no device for, so that a
// node of it has none behind it (its open would answer ENXIO).
unsigned unregistered_serial_minor() {
    std::ifstream drivers("/proc/tty/drivers");
    unsigned highest = 63;
    for (std::string name, node, major, minors, type; drivers >> name >> node >> major >> minors >> type;) {
        if (major == "4") {
            highest = std::max(highest, static_cast<unsigned>(std::stoul(minors.substr(minors.find('-') + 1))));
        }
    }
    return highest + 1;
}

// As nobody, for whom a node's mode decides: a port whose mode lets nobody
// open it at last (probed again, and told, since the answer changed), a
// port plugged, and a node with no device behind it, hidden as absent and
// counted at the end; SIGTERM ends the watch with 0. The first port is a
// pseudo-terminal bound onto its entry, whose mode is its devpts node's:
// inotify on /dev does not see that change, which the watch finds when
// the next change in /dev makes it look at every node again.
TEST(survey_watch, table_tells_each_change_with_its_time) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::private_dev dev;
    trajet_test::pseudo_terminal& closed = dev.add_pty("ttyNode");
    closed.set_mode(0600);
    trajet_test::program_run run;
    run.command = survey_command({"--watch"});
    run.as_nobody = true;
    run.environment = {trajet_test::wide_table};
    trajet_test::started_program watch(run);

    ASSERT_THAT(watch.wait_for_lines(3), ContainsRegex("/dev/ttyNode +accès refusé +open /dev/ttyNode: Permission "
                                                       "denied \\(mode 0600 : seul root peut l'ouvrir\\)\n"));
    closed.set_mode(0666);
    dev.add_pty("ttyUSB0").set_mode(0666);
    // Then nobody's line of the processes it could not inspect (the test's
    // own, root's, among them).
    ASSERT_THAT(watch.wait_for_lines(5), ContainsRegex("\n[0-9]{2}:[0-9]{2}:[0-9]{2}  ajouté   /dev/ttyUSB0  "
                                                       "disponible\n[0-9:]{8}  modifié  /dev/ttyNode  disponible\n$"));
    ASSERT_EQ(::mknod("/dev/ttyOther", S_IFCHR, ::makedev(4, unregistered_serial_minor())), 0);
    ASSERT_EQ(::chmod("/dev/ttyOther", 0666), 0);
    // The next change shown comes after the hidden one.
    dev.add_pty("ttyACM0").set_mode(0666);
    ASSERT_THAT(watch.wait_for_lines(6), HasSubstr("ajouté   /dev/ttyACM0"));
    ASSERT_EQ(::kill(watch.pid(), SIGTERM), 0);
    const trajet_test::program_result r = watch.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, Not(HasSubstr("ttyOther")));
    EXPECT_THAT(r.out, testing::EndsWith(
                           "\n1 événement non affiché (candidat absent ou sans matériel ; --all pour le voir)\n"));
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

// The signal mask `field` ("SigCgt", "SigIgn") of a process, from its
// /proc status, where the bit of signal n is 1 << (n - 1).
unsigned long long signal_mask(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return 0;
}

bool has_signal(unsigned long long mask, int signal) {
    return (mask >> static_cast<unsigned>(signal - 1) & 1U) != 0;
}

// Waits until the watch catches SIGTERM, or `limit` passes, and gives its
// pid: `run` itself, or the program below it where strace runs it (strace
// catches SIGTERM too).
int wait_until_caught(const trajet_test::started_program& run, bool traced, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int pid = run.pid();
    while (std::chrono::steady_clock::now() < end) {
        pid = traced ? traced_program(run) : run.pid();
        if ((!traced || pid != run.pid()) && has_signal(signal_mask(pid, "SigCgt"), SIGTERM)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
}

// SIGTERM during the first survey, which strace holds up in its first
// listing of a directory (/dev's), ends the watch as it would any time
// after: with 0, once that survey is written.
TEST(survey_watch, a_stop_during_the_first_survey_ends_with_0) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    if (trajet_test::emulated()) {
        GTEST_SKIP() << "an emulator catches the signals itself: /proc shows its handlers, not the program's";
    }
    TRAJET_REQUIRE_PROGRAM(strace_path, "strace");
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    trajet_test::program_run run;
    run.command = {strace_path, "-f", "--seccomp-bpf", "-qq", "-e", "trace=getdents64", "-e",
                   // Six seconds on the first call, in microseconds.
                   "inject=getdents64:delay_enter=6000000:when=1", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                   "/dev/null"};
    const std::vector<std::string> survey = survey_command({"--watch", "--json"});
    run.command.insert(run.command.end(), survey.begin(), survey.end());
    trajet_test::started_program watch(run);
    const int pid = wait_until_caught(watch, true, std::chrono::seconds(3));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const trajet_test::program_result r = watch.finish();

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"event\": \"survey\""));
}

// A SIGINT that the watch inherited as ignored, as a shell gives a
// background job, stays ignored; SIGTERM still ends it.
TEST(survey_watch, keeps_an_inherited_ignore) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    if (trajet_test::emulated()) {
        GTEST_SKIP() << "an emulator catches the signals itself: /proc shows its handlers, not the program's";
    }
    trajet_test::private_dev dev;
    trajet_test::program_run run;
    run.command = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""};
    const std::vector<std::string> survey = survey_command({"--watch"});
    run.command.insert(run.command.end(), survey.begin(), survey.end());
    trajet_test::started_program watch(run);
    ASSERT_THAT(watch.wait_for_lines(1), HasSubstr("PORT"));
    const int pid = wait_until_caught(watch, false, std::chrono::seconds(10));
    EXPECT_TRUE(has_signal(signal_mask(pid, "SigIgn"), SIGINT));
    EXPECT_FALSE(has_signal(signal_mask(pid, "SigCgt"), SIGINT));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const trajet_test::program_result r = watch.finish();
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
