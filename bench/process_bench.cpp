// Whole runs of the program in a private /dev of pseudo-terminals: wall time
// and peak memory against a minimal static C program, system calls per
// candidate, the final pause, and a ten-megabyte trip number. Prints
// Markdown tables. Usage: process_bench FLOOR TRAJET [TRAJET...]

#include "private_dev.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using trajet_test::program_result;

// Runs `command` with `input`, noting when `marker` arrives on its output.
program_result timed_run(std::vector<std::string> command, const std::string& input, std::string marker = {}) {
    trajet_test::program_run run;
    run.command = std::move(command);
    run.input = input;
    run.marker = std::move(marker);
    return trajet_test::run_program(run);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// System calls made on each probed descriptor, from open to close, read off
// an strace log of one run.
std::map<std::string, int> syscalls_per_candidate(const std::string& program) {
    const std::string log = "/tmp/trajet-bench-strace.log";
    static_cast<void>(timed_run({"/usr/bin/strace", "-f", "-o", log, program}, "x\n"));
    std::ifstream file(log);
    const std::regex open_line(R"re(openat\(AT_FDCWD, "(/dev/tty[^"]*)".* = (-?\d+))re");
    std::map<std::string, int> counts;
    std::map<std::string, std::string> open_by_fd;
    std::string line;
    while (std::getline(file, line)) {
        std::smatch m;
        if (std::regex_search(line, m, open_line)) {
            counts[m[1]] = 1;
            if (m[2] != "-1") {
                open_by_fd[m[2]] = m[1];
            }
            continue;
        }
        for (auto it = open_by_fd.begin(); it != open_by_fd.end(); ++it) {
            const std::string& fd = it->first;
            if (line.find("(" + fd + ",") != std::string::npos || line.find("(" + fd + ")") != std::string::npos) {
                ++counts[it->second];
                if (line.find("close(" + fd + ")") != std::string::npos) {
                    open_by_fd.erase(it);
                }
                break;
            }
        }
    }
    ::unlink(log.c_str());
    return counts;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: process_bench FLOOR TRAJET [TRAJET...]\n";
        return 2;
    }
    if (const auto why = trajet_test::private_dev_unavailable()) {
        std::cerr << "process_bench: " << *why << '\n';
        return 1;
    }
    const std::string floor = argv[1];
    const std::vector<std::string> programs(argv + 2, argv + argc);

    trajet_test::private_dev dev;
    constexpr int pty_count = 64;
    for (int i = 0; i < pty_count; ++i) {
        dev.add_pty("ttyUSB" + std::to_string(i));
    }
    // And as many names that fail to open.
    for (int i = 0; i < pty_count; ++i) {
        const std::string link = "/dev/ttyGone" + std::to_string(i);
        static_cast<void>(::symlink("nowhere", link.c_str()));
    }

    constexpr int runs = 300;
    std::vector<std::string> all = programs;
    all.insert(all.begin(), floor);
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> peak;
    for (int round = 0; round < runs; ++round) {
        for (const std::string& program : all) {  // interleaved, so drift hits all alike
            const program_result r = timed_run({program}, "x\n");
            times[program].push_back(r.seconds);
            peak[program] = std::max(peak[program], r.peak_kib);
        }
    }
    const double floor_median = median(times[floor]);
    std::cout << "### Whole run, a rejected line (" << pty_count << " pseudo-terminals, " << pty_count
              << " dangling names, " << runs << " runs each)\n\n"
              << "| program | median | ratio to floor | peak RSS |\n|---|---|---|---|\n";
    for (const std::string& program : all) {
        const double m = median(times[program]);
        std::printf("| %s | %.3f ms | %.2f | %ld KiB |\n", program.substr(program.rfind('/') + 1).c_str(), m * 1000,
                    m / floor_median, peak[program]);
    }

    std::cout << "\n### System calls per candidate (" << programs.front().substr(programs.front().rfind('/') + 1)
              << ")\n\n| candidate | calls |\n|---|---|\n";
    std::map<int, std::vector<std::string>> by_count;
    for (const auto& [name, count] : syscalls_per_candidate(programs.front())) {
        by_count[count].push_back(name);
    }
    for (const auto& [count, names] : by_count) {
        std::printf("| %zu names such as %s | %d |\n", names.size(), names.front().c_str(), count);
    }

    std::cout << "\n### The pause and a ten-megabyte line (" << programs.front().substr(programs.front().rfind('/') + 1)
              << ")\n\n";
    std::vector<double> pauses;
    for (int i = 0; i < 10; ++i) {
        const program_result r = timed_run({programs.front()}, "42\n", "trajet =  42\n");
        pauses.push_back(r.seconds - r.marker_seconds);
    }
    std::sort(pauses.begin(), pauses.end());
    std::printf("- echo line to exit, 10 runs: min %.4f s, median %.4f s, max %.4f s\n", pauses.front(),
                median(pauses), pauses.back());
    const std::string digits(10'000'000, '7');
    const program_result big = timed_run({programs.front()}, digits + "\n", "=  7777777");
    std::printf("- a 10,000,000-digit line: start to its echo %.3f s, peak RSS %ld KiB\n", big.marker_seconds,
                big.peak_kib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "process_bench: " << failure.what() << '\n';
        return 1;
    }
}
