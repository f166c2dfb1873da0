// The built trajet-survey over a private /dev: the table for people (run as
// nobody, so that a permission is refused and explained), the JSON for
// scripts read back by jq, and the exit statuses through main.

#include "built_survey.hpp"
#include "private_dev.hpp"
#include "pty.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;
using trajet_test::dialout_gid;
using trajet_test::make_file;

trajet_test::program_result survey(const std::vector<std::string>& arguments, bool as_nobody) {
    trajet_test::program_run run;
    run.command = trajet_test::survey_command(arguments);
    run.as_nobody = as_nobody;
    run.environment = {trajet_test::wide_table};
    return trajet_test::run_program(run);
}

// A free port, one owned by dialout, a plain file, a dangling link (absent),
// a line hung up (no hardware: its open fails with EIO, as for a UART slot
// with no chip) and names that no terminal should print as they are.
void fill_dev(trajet_test::private_dev& dev) {
    dev.add_pty("ttyUSB0").set_mode(0666);
    trajet_test::pseudo_terminal& hung_up = dev.add_pty("ttyHup");
    hung_up.set_mode(0666);
    hung_up.hang_up();
    trajet_test::pseudo_terminal& guarded = dev.add_pty("ttyS1");
    ASSERT_EQ(::chown(guarded.path().c_str(), 0, dialout_gid()), 0);
    guarded.set_mode(0660);
    make_file("/dev/ttyFile");
    ASSERT_EQ(::symlink("missing", "/dev/ttyUSB1"), 0);
    make_file("/dev/ttyX\x1b[31m");
    make_file("/dev/ttyZ\xff");
}

TEST(survey_program, table_explains_each_port_and_counts_the_absent) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::private_dev dev;
    fill_dev(dev);

    trajet_test::program_result r = survey({}, true);
    r.out = trajet_test::unwrapped(r.out);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("PORT"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyUSB0 +disponible"));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyS1 +accès refusé .*groupe propriétaire : " +
                                     std::string(::getgrnam("dialout") != nullptr ? "dialout" : "")));
    EXPECT_THAT(r.out, ContainsRegex("/dev/ttyFile +pas un port série"));
    if (::getgrnam("dialout") != nullptr) {
        EXPECT_THAT(r.out, HasSubstr("nobody n'est pas membre du groupe dialout"));
    }
    EXPECT_THAT(r.out, HasSubstr("/dev/ttyX\\x1b[31m  "));
    EXPECT_THAT(r.out, HasSubstr("/dev/ttyZ\\xff  "));
    EXPECT_THAT(r.out, Not(HasSubstr("ttyUSB1")));
    EXPECT_THAT(r.out, Not(HasSubstr("ttyHup")));
    // Then the processes that nobody may not look into: root's, this test's
    // among them.
    EXPECT_THAT(r.out,
                ContainsRegex("\n1 candidat absent et 1 emplacement sans matériel non affichés \\(--all pour les "
                              "voir\\)\n[1-9][0-9]* processus d'autres utilisateurs non examinés : [^\n]*\n$"));

    const trajet_test::program_result all = survey({"--all"}, true);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_THAT(all.out, ContainsRegex("/dev/ttyUSB1 +absent +open /dev/ttyUSB1: No such file or directory"));
    EXPECT_THAT(all.out, ContainsRegex("/dev/ttyHup +pas de matériel +open /dev/ttyHup: Input/output error"));
    EXPECT_THAT(all.out, Not(HasSubstr("non affiché")));
}

// The width the table is laid out for, from the real terminal: the size
// that the pseudo-terminal on standard output was given (TIOCSWINSZ, as a
// terminal emulator sets it), COLUMNS above it where it is a number, and 80
// for a pipe. Every line fits, and the rows use the room there is.
struct width_case {
    const char* name;
    unsigned short terminal_columns;  // 0: standard output is a pipe
    const char* columns_variable;
    std::size_t width;
    friend void PrintTo(const width_case& row, std::ostream* out) { *out << row.name; }
};

class survey_width : public testing::TestWithParam<width_case> {};

std::size_t characters(const std::string& line) {
    return static_cast<std::size_t>(std::count_if(
        line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

TEST_P(survey_width, lays_the_table_out_for_the_terminal) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    trajet_test::private_dev dev;
    fill_dev(dev);
    const width_case& row = GetParam();
    trajet_test::program_run run;
    run.command = trajet_test::survey_command({});
    run.as_nobody = true;
    run.environment = {std::string("COLUMNS=") + row.columns_variable};
    std::string out;
    if (row.terminal_columns == 0) {
        const trajet_test::program_result r = trajet_test::run_program(run);
        ASSERT_EQ(r.status, 0) << r.err;
        out = r.out;
    } else {
        trajet_test::pty terminal;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = row.terminal_columns;
        ASSERT_EQ(::ioctl(terminal.slave(), TIOCSWINSZ, &size), 0);
        run.out = trajet_test::stream_end::descriptor;
        run.out_descriptor = terminal.slave();
        const trajet_test::program_result r = trajet_test::run_program(run);
        ASSERT_EQ(r.status, 0) << r.err;
        terminal.close_slave();
        std::array<char, 4096> piece{};
        for (ssize_t count = 0; (count = ::read(terminal.master(), piece.data(), piece.size())) > 0;) {
            out.append(piece.data(), static_cast<std::size_t>(count));
        }
        // The terminal ends each line with CR LF (ONLCR).
        std::erase(out, '\r');
    }
    std::istringstream lines(out);
    std::size_t widest = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(characters(line), row.width) << line;
        widest = std::max(widest, characters(line));
    }
    EXPECT_GT(widest, row.width - 12) << out;
    EXPECT_THAT(trajet_test::unwrapped(out),
                HasSubstr("processus d'autres utilisateurs non examinés : un port qu'ils tiennent paraît disponible "
                          "(trajet-survey lancé en root les examine)\n"));
}

INSTANTIATE_TEST_SUITE_P(widths, survey_width,
                         testing::Values(width_case{"terminal_of_60", 60, "", 60},
                                         width_case{"terminal_of_120", 120, "", 120},
                                         width_case{"columns_over_the_terminal", 120, "70", 70},
                                         width_case{"pipe", 0, "", 80}, width_case{"pipe_with_columns", 0, "100", 100},
                                         width_case{"columns_not_a_number", 0, "wide", 80}),
                         [](const testing::TestParamInfo<width_case>& row) { return std::string(row.param.name); });

// What a container given no device meets: /dev holds no candidate. The
// survey says so, names what it looks for, and succeeds.
TEST(survey_program, says_that_dev_holds_no_candidate) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    const trajet_test::private_dev dev;
    make_file("/dev/null");  // a name that is no candidate

    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--all"}}) {
        const trajet_test::program_result r = survey(arguments, false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Whether the kernel shows serial lines that /dev lacks is this
        // machine's: a note names them, or there is none.
        EXPECT_THAT(r.out, testing::MatchesRegex("PORT  ÉTAT  DÉTAIL\n"
                                                 "aucun candidat dans /dev \\(noms cherchés : tty\\[A-Za-z\\]\\*\\)\n"
                                                 "(aucun nœud dans /dev pour les lignes série que le noyau montre "
                                                 "\\(un conteneur sans périphérique \\?\\) : /dev/tty[^\n]*\n)?"));
    }

    const trajet_test::program_result r = survey({"--json"}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-c", ".machine_notes |= map(.kind)"};
    jq.input = r.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << r.out;
    const std::string start = R"({"listing":{"directory":"/dev","pattern":"tty[A-Za-z]*","error":null},)"
                              R"("blind_spots":[],"serial_lines_outside":[],"machine_notes":)";
    const std::string end = R"(,"ports":[],"devices_without_port":[]})"
                            "\n";
    EXPECT_THAT(read.out, testing::AnyOf(start + "[]" + end, start + R"(["serial_lines_without_nodes"])" + end));
}

// /dev that another user than root may cross but not list (mode 0711): the
// survey names the directory and the system's refusal, and succeeds.
TEST(survey_program, says_why_dev_cannot_be_listed) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    ASSERT_EQ(::chmod("/dev", 0711), 0);

    const trajet_test::program_result r = survey({}, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "PORT  ÉTAT  DÉTAIL\n"
              "impossible de lister /dev : Permission denied\n");

    const trajet_test::program_result json = survey({"--json"}, true);
    EXPECT_EQ(json.status, 0) << json.err;
    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-c", "."};
    jq.input = json.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << json.out;
    EXPECT_EQ(
        read.out,
        R"({"listing":{"directory":"/dev","pattern":"tty[A-Za-z]*",)"
        R"("error":{"code":13,"category":"generic","message":"Permission denied"}},"blind_spots":[],"serial_lines_outside":[],"machine_notes":[],"ports":[],"devices_without_port":[]})"
        "\n");
}

TEST(survey_program, json_gives_every_candidate_to_jq) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    fill_dev(dev);

    const trajet_test::program_result r = survey({"--json"}, false);
    ASSERT_EQ(r.status, 0) << r.err;

    trajet_test::program_run jq;
    jq.command = {
        TRAJET_JQ, "-j",
        R"(.ports | sort_by(.name) | map(.name + "=" + .state + (if .name_hex then "=" + .name_hex else "" end)) | join(","))"};
    jq.input = r.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << r.out;
    EXPECT_EQ(read.out,
              "/dev/ttyFile=not_a_serial_device,"
              "/dev/ttyHup=no_hardware,"
              "/dev/ttyS1=available,"
              "/dev/ttyUSB0=available,"
              "/dev/ttyUSB1=absent,"
              "/dev/ttyX\x1b[31m=not_a_serial_device,"
              "/dev/ttyZ\xc3\xbf=not_a_serial_device=2f6465762f7474795aff")
        << r.out;
}

// Who holds each port, read without taking a lock or opening it: the
// kernel's file locks with their kind and holder, a live and a stale UUCP
// lock file, a link in place of one (never followed), and a process that
// only has the port open, which makes it in use too.
TEST(survey_program, json_names_the_locks_and_the_holders) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    const trajet_test::private_lock_directory lock_directory;
    const trajet_test::lock_holder posix(dev.add_pty("ttyPosix").path(), trajet_test::lock_kind::posix);
    const trajet_test::lock_holder ofd(dev.add_pty("ttyOfd").path(), trajet_test::lock_kind::ofd);
    const trajet_test::lock_holder open_only(dev.add_pty("ttyOpen").path(), trajet_test::lock_kind::none);
    dev.add_pty("ttyReserved");
    lock_directory.add_lock_file("ttyReserved", posix.pid());
    dev.add_pty("ttyStale");
    const long gone = trajet_test::unused_pid();
    lock_directory.add_lock_file("ttyStale", gone);
    // A link where a lock file should be, to a file naming a live process.
    dev.add_pty("ttyLinked");
    std::ofstream("/dev/lock-elsewhere") << trajet_test::lock_file_text(posix.pid());
    ASSERT_EQ(::symlink("/dev/lock-elsewhere", "/run/lock/LCK..ttyLinked"), 0);

    const trajet_test::program_result r = survey({"--json"}, false);
    ASSERT_EQ(r.status, 0) << r.err;

    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-j",
                  R"(.ports | sort_by(.name) | map(.name + " " + .state + " locks=" +
                     (.locks | map(.type + ":" + (.pid | tostring) + ":" + (.lock_file // "")) | join(",")) +
                     " holders=" + (.holders | map(.pid | tostring) | join(",")) +
                     " stale=" + (.stale_lock_files | join(",")) +
                     " non_regular=" + (.non_regular_lock_files | join(","))) | join("
"))"};
    jq.input = r.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << r.out;
    const std::string p = std::to_string(posix.pid());
    const std::string o = std::to_string(open_only.pid());
    EXPECT_EQ(read.out,
              "/dev/ttyLinked available locks= holders= stale= non_regular=/run/lock/LCK..ttyLinked\n"
              "/dev/ttyOfd in_use locks=ofd:-1: holders=" +
                  std::to_string(ofd.pid()) +
                  " stale= non_regular=\n"
                  "/dev/ttyOpen in_use locks= holders=" +
                  o +
                  " stale= non_regular=\n"
                  "/dev/ttyPosix in_use locks=posix:" +
                  p + ": holders=" + p +
                  " stale= non_regular=\n"
                  "/dev/ttyReserved in_use locks=lock_file:" +
                  p +
                  ":/run/lock/LCK..ttyReserved holders= stale= non_regular=\n"
                  "/dev/ttyStale available locks= holders= stale=/run/lock/LCK..ttyStale non_regular=")
        << r.out;

    // The table's DÉTAIL is the JSON's detail, for an available port too.
    jq.command = {TRAJET_JQ, "-j", R"(.ports[] | select(.name != "/dev/ttyOfd") | .name + "\t" + .detail + "\n")"};
    const trajet_test::program_result details = trajet_test::run_program(jq);
    EXPECT_EQ(details.status, 0) << details.err << r.out;
    EXPECT_THAT(details.out, ContainsRegex("/dev/ttyOpen\t/dev/ttyOpen: occupé par un autre programme ; ouvert par "
                                           "[^ ]+ \\(PID " +
                                           o + "\\)\n"));
    EXPECT_THAT(details.out, HasSubstr("/dev/ttyStale\tfichier de verrou périmé ignoré : /run/lock/LCK..ttyStale\n"));
    trajet_test::program_result table = survey({}, false);
    table.out = trajet_test::unwrapped(table.out);
    std::istringstream lines(details.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find('\t'));
        const std::string detail = line.substr(name.size() + 1);
        const std::size_t row = table.out.find("\n" + name + " ");
        ASSERT_NE(row, std::string::npos) << name << "\n" << table.out;
        EXPECT_THAT(table.out.substr(row + 1, table.out.find('\n', row + 1) - row),
                    testing::EndsWith("  " + detail + "\n"))
            << table.out;
    }
    EXPECT_THAT(table.out, ContainsRegex("/dev/ttyLinked +disponible +fichier de verrou ignoré \\(un lien symbolique, "
                                         "pas un fichier\\) : /run/lock/LCK..ttyLinked\n"));
}

// Where /proc hides other users' processes (hidepid=invisible), nobody
// cannot see a root program there, yet the lock file that it holds is live:
// the port is in use, not reserved by a stale lock.
TEST(survey_program, a_lock_file_of_a_process_hidden_from_nobody_is_live) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    const trajet_test::private_lock_directory lock_directory;
    dev.add_pty("ttyReserved").set_mode(0666);
    const long root_program = ::getpid();
    lock_directory.add_lock_file("ttyReserved", root_program);
    const trajet_test::private_proc proc("hidepid=invisible");
    ASSERT_TRUE(trajet_test::hidden_from_nobody(root_program)) << "/proc must hide the root program from nobody";

    const trajet_test::program_result r = survey({"--json"}, true);
    ASSERT_EQ(r.status, 0) << r.err;

    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-j",
                  R"(.ports[] | select(.name == "/dev/ttyReserved") | .state + " " +
                     (.locks | map(.type + ":" + (.pid | tostring)) | join(",")) +
                     " stale=" + (.stale_lock_files | join(",")))"};
    jq.input = r.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << r.out;
    EXPECT_EQ(read.out, "in_use lock_file:" + std::to_string(root_program) + " stale=") << r.out;
}

// A lock file that nobody may not read (mode 0600) reserves its port all
// the same: the port is not opened, and the survey says why, with no
// process id to give.
TEST(survey_program, a_lock_file_that_nobody_cannot_read_reserves_the_port) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    const trajet_test::private_lock_directory lock_directory;
    dev.add_pty("ttyReserved").set_mode(0666);
    lock_directory.add_lock_file("ttyReserved", ::getpid());
    ASSERT_EQ(::chmod("/run/lock/LCK..ttyReserved", 0600), 0);

    const trajet_test::program_result r = survey({"--json"}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-j",
                  R"(.ports[] | select(.name == "/dev/ttyReserved") | .state + " " +
                     (.locks | map(.type + ":" + (.pid | tostring)) | join(",")) +
                     " stale=" + (.stale_lock_files | join(",")) + " " + .detail)"};
    jq.input = r.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << r.out;
    EXPECT_THAT(read.out, HasSubstr("in_use lock_file:null stale= ")) << r.out;
    EXPECT_THAT(read.out, HasSubstr("/run/lock/LCK..ttyReserved illisible pour cet utilisateur")) << r.out;
}

// Two surveys at once over the same free ports: neither sees the other's
// probe, open for a moment, as a holder of a port, nor the lock that its
// checks try as a lock. Every row of every run is available.
TEST(survey_program, two_surveys_at_once_do_not_see_each_other) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    trajet_test::private_dev dev;
    constexpr int ports = 24;
    for (int n = 0; n < ports; ++n) {
        dev.add_pty("ttyUSB" + std::to_string(n)).set_mode(0666);
    }
    constexpr int runs = 20;
    std::array<std::vector<trajet_test::program_result>, 2> results;
    std::vector<std::thread> both;
    both.reserve(results.size());
    for (std::vector<trajet_test::program_result>& mine : results) {
        both.emplace_back([&mine] {
            for (int run = 0; run < runs; ++run) {
                mine.push_back(survey({"--json"}, false));
            }
        });
    }
    for (std::thread& each : both) {
        each.join();
    }
    for (const std::vector<trajet_test::program_result>& mine : results) {
        for (const trajet_test::program_result& r : mine) {
            ASSERT_EQ(r.status, 0) << r.err;
            trajet_test::program_run jq;
            jq.command = {TRAJET_JQ, "-j",
                          R"([.ports[] | select(.state != "available" or (.holders | length) > 0 or
                                              (.locks | length) > 0) | .name + " " + .detail] | join("; "))"};
            jq.input = r.out;
            const trajet_test::program_result read = trajet_test::run_program(jq);
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(read.out, "") << r.out;
        }
    }
}

// A process that holds one port through hundreds of descriptors costs one
// fdinfo read, which names it and its locks: strace counts the survey's
// reads of that process's fdinfo.
TEST(survey_program, reads_one_fdinfo_per_process_and_port) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(trajet_test::strace_path, "strace");
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int port = ::open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_NONBLOCK);
        for (int copy = 0; port >= 0 && copy < 300; ++copy) {
            static_cast<void>(::dup(port));
        }
        static_cast<void>(::write(ready[1], "x", 1));
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    const trajet_test::scratch_tree trace;
    trajet_test::program_run run;
    run.command = trajet_test::traced_survey_command(trace, {"--json"}, "openat");
    const trajet_test::program_result r = trajet_test::run_program(run);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\"holders\": [{\"pid\": " + std::to_string(holder)));
    std::istringstream lines(trace.read(trajet_test::strace_log));
    int reads = 0;
    const std::string fdinfo = "\"" + std::to_string(holder) + "/fdinfo/";
    for (std::string line; std::getline(lines, line);) {
        reads += line.find(fdinfo) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reads, 1);
}

// Root without CAP_SYS_PTRACE, as in a container, cannot look into another
// user's descriptors: the line that counts them names that capability, not
// running as root.
TEST(survey_program, tells_root_without_ptrace_what_it_lacks) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    TRAJET_REQUIRE_PROGRAM("/usr/bin/setpriv", "util-linux");
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0").set_mode(0666);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        if (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
            ::pause();
        }
        ::_exit(1);
    }
    trajet_test::program_run run;
    run.command = {"/usr/bin/setpriv", "--bounding-set=-sys_ptrace", "--inh-caps=-sys_ptrace"};
    const std::vector<std::string> command = trajet_test::survey_command({});
    run.command.insert(run.command.end(), command.begin(), command.end());
    const trajet_test::program_result r = trajet_test::run_program(run);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(trajet_test::unwrapped(r.out),
                ContainsRegex("\n[0-9]+ processus non examinés? : un port qu'ils? tiennen?t paraît disponible \\(il y "
                              "faut la capacité CAP_SYS_PTRACE, que ce root n'a pas\\)\n"));
}

// The group database as a directory service may give it, with a dialout
// that lists thousands of members: the refused port still names its group,
// and so does the advice.
TEST(survey_program, names_the_group_however_large_its_entry) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    std::ifstream machine("/etc/group");
    std::string groups;
    std::string dialout = "dialout:x:20:";
    for (std::string line; std::getline(machine, line);) {
        if (line.rfind("dialout:", 0) == 0) {
            dialout = line + (line.back() == ':' ? "" : ",");
        } else {
            groups += line + "\n";
        }
    }
    // name:password:gid:members
    const std::size_t gid_at = dialout.find(':', dialout.find(':') + 1) + 1;
    const std::string gid = dialout.substr(gid_at, dialout.find(':', gid_at) - gid_at);
    for (int i = 0; i < 600; ++i) {
        dialout += (i == 0 ? "" : ",") + std::string("member") + std::to_string(1000 + i);
    }
    ASSERT_GT(dialout.size(), 5000U);
    const trajet_test::private_file group("/etc/group", groups + dialout + "\n");
    trajet_test::private_dev dev;
    trajet_test::pseudo_terminal& guarded = dev.add_pty("ttyS1");
    ASSERT_EQ(::chown(guarded.path().c_str(), 0, static_cast<gid_t>(std::stoul(gid))), 0);
    guarded.set_mode(0660);

    const trajet_test::program_result r = survey({}, true);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(trajet_test::unwrapped(r.out),
                HasSubstr("(groupe propriétaire : dialout) ; nobody n'est pas membre du groupe dialout :"));
}

// Named ports alone, in the order given: the others are neither shown nor
// opened, and a name that is no candidate opens nothing at all.
TEST(survey_program, named_ports_alone_are_probed_and_shown_in_their_order) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(trajet_test::strace_path, "strace");
    trajet_test::private_dev dev;
    for (const char* name : {"ttyUSB0", "ttyACM0", "ttyS1"}) {
        dev.add_pty(name).set_mode(0666);
    }
    const trajet_test::scratch_tree trace;
    trajet_test::program_run run;
    run.command = trajet_test::traced_survey_command(trace, {"/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyUSB4"});
    const trajet_test::program_result r = trajet_test::run_program(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ContainsRegex("^PORT +ÉTAT +DÉTAIL\n/dev/ttyS1 +disponible\n/dev/ttyUSB0 +disponible\n"
                                     "/dev/ttyUSB4 +absent +[^\n]*No such file or directory\n"));
    const std::map<std::string, int> opens = trajet_test::candidate_opens(trace);
    EXPECT_EQ(opens.count("/dev/ttyACM0"), 0U) << r.out;
    EXPECT_EQ(opens.at("/dev/ttyS1"), 1);

    const trajet_test::scratch_tree refused_trace;
    run.command = trajet_test::traced_survey_command(refused_trace, {"/dev/ttyS1", "/dev/ttyX/y"});
    const trajet_test::program_result refused = trajet_test::run_program(run);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("'/dev/ttyX/y' n'est pas un nom de port candidat"));
    EXPECT_TRUE(trajet_test::candidate_opens(refused_trace).empty());
}

TEST(survey_program, statuses_reach_the_shell) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const trajet_test::program_result bad = survey({"--bogus"}, false);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_THAT(bad.err, HasSubstr("« trajet-survey --help »"));

    const trajet_test::program_result version = survey({"--version"}, false);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_THAT(version.out, testing::StartsWith("trajet-survey (trajet) "));
}

// A /proc that does not show everything, as a user may meet it: what the
// survey could not see is said, in the JSON and on the table's last lines,
// and what the node alone decides still is. A root program holds a port
// without a lock, and /dev/tty's own number stands under a tty name.
struct proc_shape {
    const char* name;
    std::function<std::shared_ptr<void>()> mount;
    bool as_nobody;
    const char* blind_spots;  // kind:path, as the JSON gives them
    const char* held;         // the held port's state, and whether holders_not_inspected is a number
    const char* table_line;   // a part of the table's line for it
};

std::shared_ptr<void> proc_with(const char* options) {
    return std::make_shared<trajet_test::private_proc>(options);
}

// A tmpfs in place of /proc, as in a container that mounts none.
std::shared_ptr<void> no_proc() {
    if (::mount("none", "/proc", "tmpfs", 0, "size=64k") != 0) {
        throw std::system_error(errno, std::generic_category(), "mount a tmpfs on /proc");
    }
    return {nullptr, [](void*) { ::umount2("/proc", MNT_DETACH); }};
}

class proc_shapes : public testing::TestWithParam<proc_shape> {};

TEST_P(proc_shapes, say_what_the_survey_could_not_see) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");  // JSON read back by jq, an independent parser
    if (GetParam().as_nobody) {
        TRAJET_REQUIRE_NOBODY();
    }
    trajet_test::private_dev dev;
    dev.add_pty("ttyHeld").set_mode(0666);
    const trajet_test::lock_holder holder("/dev/ttyHeld", trajet_test::lock_kind::none);
    ASSERT_EQ(::mknod("/dev/ttyKernel", S_IFCHR | 0666, ::makedev(5, 0)), 0);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime reads /proc in the program (its own name, its
    // threads at the end), and dies without it.
    if (std::string(GetParam().name) == "not_mounted") {
        GTEST_SKIP() << "the sanitizers' runtime needs /proc";
    }
#endif
    const std::shared_ptr<void> proc = GetParam().mount();
    const auto survey_here = [&](const std::vector<std::string>& arguments) {
        return survey(arguments, GetParam().as_nobody);
    };

    const trajet_test::program_result r = survey_here({"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    trajet_test::program_run jq;
    jq.command = {TRAJET_JQ, "-j",
                  R"(([.blind_spots[] | .kind + ":" + .path] | join(",")) + " | " +
                     (.ports[] | select(.name == "/dev/ttyHeld") | .state + " " + (.holders_not_inspected | type)) +
                     " | " + (.ports[] | select(.name == "/dev/ttyKernel") | .state))"};
    jq.input = r.out;
    const trajet_test::program_result read = trajet_test::run_program(jq);
    EXPECT_EQ(read.status, 0) << read.err << r.out;
    EXPECT_EQ(read.out, std::string(GetParam().blind_spots) + " | " + GetParam().held + " | not_a_serial_device")
        << r.out;

    const trajet_test::program_result table = survey_here({});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr(GetParam().table_line));
}

INSTANTIATE_TEST_SUITE_P(
    kinds, proc_shapes,
    testing::Values(proc_shape{"hidepid", [] { return proc_with("hidepid=invisible"); }, true, "processes_hidden:/proc",
                               "available null", "/proc cache les processus des autres utilisateurs (hidepid)"},
                    proc_shape{"not_mounted", no_proc, false,
                               "tty_drivers_unreadable:/proc/tty/drivers,opened_by_name:/proc/self/fd,"
                               "processes_unreadable:/proc,lock_table_unreadable:/proc/locks",
                               "available null", "/proc illisible (pas un système de fichiers proc)"},
                    proc_shape{"subset_pid", [] { return proc_with("subset=pid"); }, false,
                               "tty_drivers_unreadable:/proc/tty/drivers", "in_use number",
                               "/proc/tty/drivers illisible (No such file or directory)"}),
    [](const testing::TestParamInfo<proc_shape>& shape) { return std::string(shape.param.name); });

}  // namespace
