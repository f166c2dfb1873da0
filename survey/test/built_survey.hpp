#pragma once

// What the tests of the built trajet-survey (TRAJET_SURVEY) share: its command
// line, plain or traced with strace, the opens that a trace shows, and the
// nodes they put in the private /dev besides pseudo-terminals.

#include "private_dev.hpp"
#include "scratch_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace trajet_test {

// The environment that lays the table out wide, so that every row and line
// that the tests match stays on one line.
inline constexpr const char* wide_table = "COLUMNS=300";

// The words that run the built trajet-survey with `arguments`.
inline std::vector<std::string> survey_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = program_command(TRAJET_SURVEY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

inline constexpr const char* strace_path = "/usr/bin/strace";

// strace's log, in a scratch tree of the test's own.
inline constexpr const char* strace_log = "strace.log";

// The words that run the built trajet-survey with `arguments` under strace,
// which writes the calls of the program (and of any child) that `calls`
// names, its opens unless told, into `trace`.
inline std::vector<std::string> traced_survey_command(const scratch_tree& trace,
                                                      const std::vector<std::string>& arguments,
                                                      const std::string& calls = "open,openat,openat2") {
    // Only the traced calls stop the program (--seccomp-bpf): the survey
    // reads every process's open files, thousands of calls. LeakSanitizer
    // cannot work under a tracer, so a sanitized build checks leaks in the
    // untraced runs only.
    std::vector<std::string> command{strace_path,
                                     "-f",
                                     "--seccomp-bpf",
                                     "-qq",
                                     "-e",
                                     "trace=" + calls,
                                     "-E",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "-o",
                                     trace.file(strace_log)};
    const std::vector<std::string> survey = survey_command(arguments);
    command.insert(command.end(), survey.begin(), survey.end());
    return command;
}

// How many times each candidate (/dev/tty and a letter) was opened, by
// open, openat or openat2, in the calls that strace wrote. On Linux a probe
// that opens first takes the node with O_PATH, which reaches no driver, and
// opens it through /proc/self/fd only then: its O_PATH open by name is the
// probe's one open of the candidate here. (An emulator that runs the
// program, in a cross build, may open other files of its own.)
inline std::map<std::string, int> candidate_opens(const scratch_tree& trace) {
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

// A regular file of a few bytes at `path`, which anyone may read and write.
inline void make_file(const std::string& path) {
    std::ofstream(path) << "data";
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
}

// The group that udev gives serial ports on Debian: dialout, or where this
// machine has no such group, 20, its number in Debian's base-passwd.
inline gid_t dialout_gid() {
    const group* dialout = ::getgrnam("dialout");
    return dialout != nullptr ? dialout->gr_gid : 20;
}

// The table with each row on one line: the lines of its wrapped detail
// joined back at the spaces where it was cut, so that a row can be read
// whole whatever the width of its text. (These tables have no device
// column, which would wrap beside the detail.)
inline std::string unwrapped(const std::string& table) {
    std::istringstream lines(table);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (!out.empty() && line.starts_with(" ") && !line.starts_with("  nom stable : ")) {
            out.back() = ' ';
            out += line.substr(line.find_first_not_of(' '));
        } else {
            out += line;
        }
        out += '\n';
    }
    return out;
}

}  // namespace trajet_test
