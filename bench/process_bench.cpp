// Whole runs of the program in a private /dev of pseudo-terminals: wall time
// and peak memory against a minimal C program making the same calls, linked
// statically and dynamically; system calls per candidate, the final pause,
// and a ten-megabyte trip number. Prints Markdown tables.
// Usage: process_bench STATIC_FLOOR DYNAMIC_FLOOR static:TRAJET|dynamic:TRAJET...
// Each trajet is compared with the floor linked as it is.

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

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

int run(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: process_bench STATIC_FLOOR DYNAMIC_FLOOR static:TRAJET|dynamic:TRAJET...\n";
        return 2;
    }
    if (const auto why = trajet_test::private_dev_unavailable()) {
        std::cerr << "process_bench: " << *why << '\n';
        return 1;
    }
    const std::string static_floor = argv[1];
    const std::string dynamic_floor = argv[2];
    // Each program with the floor it is measured against.
    std::vector<std::pair<std::string, std::string>> measured{{static_floor, static_floor},
                                                              {dynamic_floor, dynamic_floor}};
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t colon = argument.find(':');
        const bool is_static = argument.substr(0, colon) == "static";
        measured.emplace_back(argument.substr(colon + 1), is_static ? static_floor : dynamic_floor);
    }
    // The first trajet given is also the one whose calls and pause are shown.
    const std::string trajet = measured[2].first;

    trajet_test::private_dev dev;
    constexpr int pty_count = 64;
    for (int i = 0; i < pty_count; ++i) {
        dev.add_pty("ttyUSB" + std::to_string(i));
    }
    // The serial slots of a PC that no device answers behind, as names that
    // refuse to open.
    constexpr int slot_count = 31;
    for (int i = 1; i <= slot_count; ++i) {
        const std::string link = "/dev/ttyS" + std::to_string(i);
        static_cast<void>(::symlink("nowhere", link.c_str()));
    }

    constexpr int runs = 60;
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, long> peak;
    for (int round = 0; round < runs; ++round) {
        for (const auto& entry : measured) {  // interleaved, so drift hits all alike
            const std::string& program = entry.first;
            const program_result r = timed_run({program}, "x\n");
            times[program].push_back(r.seconds);
            peak[program] = std::max(peak[program], r.peak_kib);
        }
    }
    std::cout << "### Whole run, a rejected line (" << pty_count << " pseudo-terminals, " << slot_count
              << " ttyS names that refuse to open, medians of " << runs << " interleaved runs)\n\n"
              << "| program | median | ratio to the static floor | ratio to the floor linked alike | peak RSS |\n"
              << "|---|---|---|---|---|\n";
    const double static_median = median(times[static_floor]);
    for (const auto& [program, floor] : measured) {
        const double m = median(times[program]);
        std::printf("| %s | %.3f ms | %.2f | %.2f | %ld KiB |\n", base_name(program).c_str(), m * 1000,
                    m / static_median, m / median(times[floor]),
                    peak[program]);
    }

    std::cout << "\n### System calls per candidate (" << base_name(trajet) << ")\n\n| candidate | calls |\n|---|---|\n";
    std::map<int, std::vector<std::string>> by_count;
    for (const auto& [name, count] : syscalls_per_candidate(trajet)) {
        by_count[count].push_back(name);
    }
    for (const auto& [count, names] : by_count) {
        std::printf("| %zu names such as %s | %d |\n", names.size(), names.front().c_str(), count);
    }

    std::cout << "\n### The pause and a ten-megabyte line (" << base_name(trajet) << ")\n\n";
    std::vector<double> pauses;
    for (int i = 0; i < 10; ++i) {
        const program_result r = timed_run({trajet}, "42\n", "trajet =  42\n");
        pauses.push_back(r.seconds - r.marker_seconds);
    }
    std::sort(pauses.begin(), pauses.end());
    std::printf("- echo line to exit, 10 runs: min %.4f s, median %.4f s, max %.4f s\n", pauses.front(),
                median(pauses), pauses.back());
    const std::string digits(10'000'000, '7');
    const program_result big = timed_run({trajet}, digits + "\n", "=  7777777");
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
