// Whole runs of the program in a private /dev of pseudo-terminals, among
// sleeping processes whose descriptors every run reads: wall and processor
// time and peak memory against a minimal C program making the same calls,
// linked statically and dynamically; the system calls of a run and per
// candidate, the final pause, and a ten-megabyte trip number. Prints
// Markdown tables.
// Usage: process_bench STATIC_FLOOR DYNAMIC_FLOOR static:TRAJET|dynamic:TRAJET...
// Each trajet is compared with the floor linked as it is.

#include "private_dev.hpp"
#include "sleepers.hpp"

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


// The system calls of one whole run, by name, read off an strace log.
std::map<std::string, int> syscalls_of_run(const std::string& program) {
    const std::string log = "/tmp/trajet-bench-strace.log";
    static_cast<void>(timed_run({"/usr/bin/strace", "-f", "-o", log, program}, "x\n"));
    std::ifstream file(log);
    const std::regex call_line(R"re(^(?:\d+ +)?([a-z_0-9]+)\()re");
    std::map<std::string, int> counts;
    std::string line;
    while (std::getline(file, line)) {
        std::smatch m;
        if (std::regex_search(line, m, call_line)) {
            ++counts[m[1]];
        }
    }
    ::unlink(log.c_str());
    return counts;
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The program's own peak memory over a few runs, read by peak_memory (which
// sits beside the floors): the memory of this process would be counted in
// that of a child it forks.
std::string peak_memory_program;

// One run through peak_memory: its result, and the program's peak memory.
std::pair<program_result, long> run_for_peak(const std::string& program, const std::string& input,
                                             const std::string& marker) {
    const std::string output = "/tmp/trajet-bench-peak.txt";
    const program_result result = timed_run({peak_memory_program, output, program}, input, marker);
    std::ifstream file(output);
    long kib = 0;
    file >> kib;
    ::unlink(output.c_str());
    return {result, kib};
}

long peak_memory_kib(const std::string& program) {
    long peak = 0;
    constexpr int runs = 5;
    for (int i = 0; i < runs; ++i) {
        peak = std::max(peak, run_for_peak(program, "x\n", {}).second);
    }
    return peak;
}

// Each program measured with the floor it is compared with.
using measured_programs = std::vector<std::pair<std::string, std::string>>;

// The median, over the rounds, of the ratio of one program's time to
// another's in the same round.
double median_ratio(const std::vector<double>& times, const std::vector<double>& floor_times) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < times.size() && round < floor_times.size(); ++round) {
        ratios.push_back(times[round] / floor_times[round]);
    }
    return median(ratios);
}

// Runs every program `runs` times, in rounds of one run each, so that drift
// hits all alike, and prints their medians, of wall time and of processor
// time, and their ratios to the floors: the median of the ratios round by
// round.
void print_whole_runs(const measured_programs& measured, const std::string& static_floor, int runs) {
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> cpu_times;
    for (int round = 0; round < runs; ++round) {
        for (const auto& entry : measured) {
            const std::string& program = entry.first;
            const program_result r = timed_run({program}, "x\n");
            times[program].push_back(r.seconds);
            cpu_times[program].push_back(r.cpu_seconds);
        }
    }
    std::map<std::string, long> peak;
    for (const auto& entry : measured) {
        peak[entry.first] = peak_memory_kib(entry.first);
    }
    std::cout << "| program | median, wall | median, processor | ratio to the static floor (wall, processor) "
                 "| ratio to the floor linked alike (wall, processor) | peak RSS |\n"
              << "|---|---|---|---|---|---|\n";
    for (const auto& [program, floor] : measured) {
        std::printf("| %s | %.3f ms | %.3f ms | %.2f, %.2f | %.2f, %.2f | %ld KiB |\n", base_name(program).c_str(),
                    median(times[program]) * 1000, median(cpu_times[program]) * 1000,
                    median_ratio(times[program], times[static_floor]),
                    median_ratio(cpu_times[program], cpu_times[static_floor]),
                    median_ratio(times[program], times[floor]), median_ratio(cpu_times[program], cpu_times[floor]),
                    peak[program]);
    }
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
    peak_memory_program = static_floor.substr(0, static_floor.rfind('/') + 1) + "peak_memory";
    measured_programs measured{{static_floor, static_floor}, {dynamic_floor, dynamic_floor}};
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

    constexpr int descriptors = 20;
    {
        constexpr int sleepers = 100;
        const trajet_bench::sleeping_processes machine(sleepers, descriptors);
        constexpr int runs = 60;
        std::cout << "### Whole run, a rejected line (" << pty_count << " pseudo-terminals, " << slot_count
                  << " ttyS names that refuse to open, " << trajet_bench::visible_processes()
                  << " processes of which " << sleepers << " sleep with " << descriptors
                  << " descriptors each; medians of " << runs << " interleaved runs)\n\n";
        print_whole_runs(measured, static_floor, runs);

        std::cout << "\n### System calls of a whole run, by call\n\n| call | " << base_name(static_floor) << " | "
                  << base_name(trajet) << " |\n|---|---|---|\n";
        std::map<std::string, int> floor_calls = syscalls_of_run(static_floor);
        std::map<std::string, int> trajet_calls = syscalls_of_run(trajet);
        std::map<std::string, int> names = floor_calls;
        names.insert(trajet_calls.begin(), trajet_calls.end());
        for (const auto& entry : names) {
            std::printf("| %s | %d | %d |\n", entry.first.c_str(), floor_calls[entry.first], trajet_calls[entry.first]);
        }

        std::cout << "\n### System calls per candidate (" << base_name(trajet)
                  << ")\n\n| candidate | calls |\n|---|---|\n";
        std::map<int, std::vector<std::string>> by_count;
        for (const auto& [name, count] : syscalls_per_candidate(trajet)) {
            by_count[count].push_back(name);
        }
        for (const auto& [count, names_of_count] : by_count) {
            std::printf("| %zu names such as %s | %d |\n", names_of_count.size(), names_of_count.front().c_str(),
                        count);
        }
    }
    {
        constexpr int sleepers = 2000;
        const trajet_bench::sleeping_processes machine(sleepers, descriptors);
        constexpr int runs = 15;
        std::cout << "\n### Whole run among " << trajet_bench::visible_processes() << " processes, of which "
                  << sleepers << " sleep with " << descriptors << " descriptors each (medians of " << runs
                  << " interleaved runs)\n\n";
        print_whole_runs({measured[0], measured[1], measured[2], measured[3]}, static_floor, runs);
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
    const auto [big, big_peak] = run_for_peak(trajet, digits + "\n", "=  7777777");
    std::printf("- a 10,000,000-digit line: start to its echo %.3f s, peak RSS %ld KiB\n", big.marker_seconds,
                big_peak);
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
