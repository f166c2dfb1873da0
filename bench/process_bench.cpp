// What a whole run of the program does, in a private /dev of
// pseudo-terminals among sleeping processes: its system calls by call beside
// the one-pass prober's, those made on each candidate, the final pause, and
// a ten-megabyte trip number. Prints Markdown tables. (Its times and memory
// beside what users compare it with are reference_bench's.)
// Usage: process_bench ONE_PASS_PROBER TRAJET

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

int run(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: process_bench ONE_PASS_PROBER TRAJET\n";
        return 2;
    }
    if (const auto why = trajet_test::private_dev_unavailable()) {
        std::cerr << "process_bench: " << *why << '\n';
        return 1;
    }
    const std::string one_pass = argv[1];
    const std::string trajet = argv[2];
    peak_memory_program = one_pass.substr(0, one_pass.rfind('/') + 1) + "peak_memory";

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
    {
        constexpr int sleepers = 100;
        constexpr int descriptors = 20;
        const trajet_bench::sleeping_processes machine(sleepers, descriptors);
        std::cout << "### System calls of a whole run, by call (" << pty_count << " pseudo-terminals, " << slot_count
                  << " ttyS names that refuse to open, " << trajet_bench::visible_processes() << " processes of which "
                  << sleepers << " sleep with " << descriptors << " descriptors each)\n\n| call | "
                  << base_name(one_pass) << " | " << base_name(trajet) << " |\n|---|---|---|\n";
        std::map<std::string, int> one_pass_calls = syscalls_of_run(one_pass);
        std::map<std::string, int> trajet_calls = syscalls_of_run(trajet);
        std::map<std::string, int> names = one_pass_calls;
        names.insert(trajet_calls.begin(), trajet_calls.end());
        for (const auto& entry : names) {
            std::printf("| %s | %d | %d |\n", entry.first.c_str(), one_pass_calls[entry.first],
                        trajet_calls[entry.first]);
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

    std::cout << "\n### The pause and a ten-megabyte line (" << base_name(trajet) << ")\n\n";
    std::vector<double> pauses;
    for (int i = 0; i < 10; ++i) {
        const program_result r = timed_run({trajet}, "42\n", "trajet =  42\n");
        pauses.push_back(r.seconds - r.marker_seconds);
    }
    std::sort(pauses.begin(), pauses.end());
    std::printf("- echo line to exit, 10 runs: min %.4f s, median %.4f s, max %.4f s\n", pauses.front(), median(pauses),
                pauses.back());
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
