// The built trajet-survey with --no-open over a private /dev: traced with
// strace, it opens no candidate and asks sysfs nothing of a pseudo-terminal,
// and it tells nobody what the nodes alone tell.

#include "built_survey.hpp"
#include "private_dev.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using trajet_test::candidate_opens;
using trajet_test::dialout_gid;
using trajet_test::make_file;
using trajet_test::strace_path;
using trajet_test::survey_command;
using trajet_test::traced_survey_command;

// With --no-open no candidate is opened, whatever it is;
// the same survey without it opens them (so the trace does see opens).
TEST(survey_no_open, opens_no_candidate) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(strace_path, "strace");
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
        run.command = traced_survey_command(trace, {"--no-open", format});
        const trajet_test::program_result r = trajet_test::run_program(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(candidate_opens(trace), IsEmpty()) << r.out;
    }
    const trajet_test::scratch_tree trace;
    trajet_test::program_run run;
    run.command = traced_survey_command(trace, {"--json"});
    EXPECT_EQ(trajet_test::run_program(run).status, 0);
    EXPECT_EQ(candidate_opens(trace)["/dev/ttyUSB0"], 1);
}

// A pseudo-terminal slave has no place in sysfs, which its number tells: the
// survey asks sysfs nothing of one (every call that names a file is traced),
// with or without opens, and reports it with no identity. (It reads the
// lists of ttys and USB devices, for the devices that have no port.)
TEST(survey_no_open, asks_sysfs_nothing_of_a_pseudo_terminal) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(strace_path, "strace");
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    dev.add_pty("ttyACM0").set_mode(0666);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--no-open", "--json"}, std::vector<std::string>{"--json"}}) {
        const trajet_test::scratch_tree trace;
        trajet_test::program_run run;
        run.command = traced_survey_command(trace, arguments, "%file");
        const trajet_test::program_result r = trajet_test::run_program(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("\"/dev/ttyACM0\"")) << r.out;
        EXPECT_THAT(r.out, HasSubstr("\"bus\": null")) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("\"bus\": \""))) << r.out;
        std::vector<std::string> sysfs_calls;
        std::istringstream lines(trace.read(trajet_test::strace_log));
        for (std::string line; std::getline(lines, line);) {
            const bool of_a_candidate = line.find("\"/sys/dev/char/") != std::string::npos ||
                                        line.find("/ttyUSB0") != std::string::npos ||
                                        line.find("/ttyACM0") != std::string::npos;
            if (line.find("\"/sys/") != std::string::npos && of_a_candidate) {
                sysfs_calls.push_back(line);
            }
        }
        EXPECT_THAT(sysfs_calls, IsEmpty()) << arguments.front();
    }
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
        run.environment = {trajet_test::wide_table};
        return run;
    }());

    EXPECT_EQ(r.status, 0) << r.err;
    // What an open would tell is said once, under the rows.
    EXPECT_THAT(r.out, ContainsRegex("\n/dev/ttyUSB0 +non essayé\n"));
    EXPECT_THAT(r.out, ContainsRegex("\n/dev/ttyHup +non essayé\n"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyFile +pas un port série +/dev/ttyFile: n'est pas un périphérique "
                                     "caractère"));
    if (::getgrnam("dialout") != nullptr) {
        EXPECT_THAT(trajet_test::unwrapped(r.out),
                    ContainsRegex("/dev/ttyS1 +accès refusé +faccessat /dev/ttyS1: Permission denied \\(groupe "
                                  "propriétaire : dialout\\) ; nobody n'est pas membre du groupe dialout"));
    }
    // nobody may not see the open files of root's processes (this test's
    // among them): a port that they hold would look available, and the
    // table says so.
    EXPECT_THAT(r.out, ContainsRegex("\nnon essayé : pas ouvert ; seule une ouverture dirait s'il répond\n"
                                     "1 candidat absent non affiché \\(--all pour le voir\\)\n[1-9][0-9]* processus "
                                     "d'autres utilisateurs non examinés : un port qu'ils tiennent paraît disponible "
                                     "\\(trajet-survey lancé en root les examine\\)\n$"));
}

}  // namespace
