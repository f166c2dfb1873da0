// The watch, in a private /dev of pseudo-terminals: the time from a node's
// creation to its line from trajet-survey --watch --json (and from its
// removal to its line), over 100 plugs; then what an idle watch costs over a
// minute: its wake-ups (context switches, from /proc/PID/status) and its CPU
// time, for the program on Linux (inotify) and, in this process, for the
// poll that macOS and Cygwin use. Prints Markdown tables.
// Usage: watch_bench TRAJET_SURVEY [PLUGS] [IDLE_SECONDS]

#include "platform.hpp"
#include "port_facts.hpp"
#include "private_dev.hpp"
#include "watch.hpp"
#include "hooks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct spread {
    double median = 0;
    double worst = 0;
};

spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

// A process's or a thread's context switches, voluntary and not, from the
// status file under /proc.
long context_switches(const std::string& status_path) {
    std::ifstream status(status_path);
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// CPU time of a process, in milliseconds, from /proc/PID/stat (utime and
// stime, fields 14 and 15, in clock ticks).
double cpu_milliseconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    std::string rest = text.substr(text.rfind(')') + 2);
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t space = rest.find(' ', at);
        fields.push_back(rest.substr(at, space - at));
        at = space == std::string::npos ? rest.size() : space + 1;
    }
    const double ticks = static_cast<double>(std::stol(fields.at(11)) + std::stol(fields.at(12)));
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void plugs(const std::string& survey, int count) {
    trajet_test::private_dev dev;
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0"}) {
        dev.add_pty(name);
    }
    trajet_test::program_run run;
    run.command = {survey, "--watch", "--json"};
    trajet_test::started_program watch(run);
    std::size_t lines = 1;
    watch.wait_for_lines(lines);
    std::vector<double> bound;
    std::vector<double> linked;
    std::vector<double> removed;
    // Each change, then the time until its line has come.
    const auto timed = [&](std::vector<double>& into, const auto& change) {
        const auto changed = clock_type::now();
        change();
        watch.wait_for_lines(++lines);
        into.push_back(milliseconds_between(changed, clock_type::now()));
    };
    for (int i = 0; i < count; ++i) {
        timed(bound, [&] { dev.add_pty("ttyACM0"); });
        timed(removed, [&] { dev.remove_pty("ttyACM0"); });
        timed(linked, [] { static_cast<void>(::symlink("ttyUSB0", "/dev/ttyGPS")); });
        timed(removed, [] { ::unlink("/dev/ttyGPS"); });
    }
    const std::string out = watch.wait_for_lines(lines);
    const auto events = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) - 1;
    std::printf("%zu events for %d plugs and unplugs of each kind\n\n", events, count);
    std::printf("| change | median | worst |\n|---|---|---|\n");
    const auto row = [](const char* change, const std::vector<double>& times) {
        const spread found = spread_of(times);
        std::printf("| %s | %.1f ms | %.1f ms |\n", change, found.median, found.worst);
    };
    row("a pseudo-terminal bound onto a new entry, to its `added` line", bound);
    row("a link to a port made in one step, to its `added` line", linked);
    row("an entry removed, to its `removed` line", removed);
    std::printf("\n");
}

void idle_program(const std::string& survey, int seconds) {
    trajet_test::private_dev dev;
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"}) {
        dev.add_pty(name);
    }
    trajet_test::program_run run;
    run.command = {survey, "--watch"};
    trajet_test::started_program watch(run);
    watch.wait_for_lines(5);
    // Once it has written its table and gone to sleep.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string status = "/proc/" + std::to_string(watch.pid()) + "/status";
    const long switches_before = context_switches(status);
    const double cpu_before = cpu_milliseconds(watch.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long switches = context_switches(status) - switches_before;
    const double cpu = cpu_milliseconds(watch.pid()) - cpu_before;
    std::printf("| watch | over | wake-ups | CPU time |\n|---|---|---|---|\n");
    std::printf("| `trajet-survey --watch`, Linux (inotify), 4 candidates | %d s | %ld | %.0f ms |\n", seconds,
                switches, cpu);
}

// The poll of macOS and Cygwin, run here on Linux's nodes: a thread that
// waits as a program does, its switches read from its own status file.
void idle_polling(int seconds) {
    trajet_test::private_dev dev;
    for (int i = 0; i < 32; ++i) {
        dev.add_pty("ttyS" + std::to_string(i));
    }
    auto os = discovery::detail::native_platform();
    auto source = discovery::detail::polling_watch_source(std::chrono::milliseconds(1000));
    discovery::detail::watch_core watch(
        *os, [] { return discovery::detail::native_port_facts(); }, *source, discovery::probe_mode::open,
        std::chrono::milliseconds(200));
    long switches = 0;
    double cpu = 0;
    std::thread waiter([&] {
        const std::string status = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/status";
        const long before = context_switches(status);
        rusage start{};
        ::getrusage(RUSAGE_THREAD, &start);
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < end) {
            static_cast<void>(
                watch.wait(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now())));
        }
        rusage stop{};
        ::getrusage(RUSAGE_THREAD, &stop);
        switches = context_switches(status) - before;
        const auto micros = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
        };
        cpu =
            (micros(stop.ru_utime) + micros(stop.ru_stime) - micros(start.ru_utime) - micros(start.ru_stime)) / 1000.0;
    });
    waiter.join();
    std::printf("| the poll of macOS and Cygwin (1 s), on Linux's nodes, 32 candidates | %d s | %ld | %.0f ms |\n\n",
                seconds, switches, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: watch_bench TRAJET_SURVEY [PLUGS] [IDLE_SECONDS]\n";
        return 2;
    }
    try {
        const int count = argc > 2 ? std::stoi(argv[2]) : 100;
        const int seconds = argc > 3 ? std::stoi(argv[3]) : 60;
        if (const auto why = trajet_test::private_dev_unavailable()) {
            std::cerr << "no private /dev: " << *why << "\n";
            return 1;
        }
        plugs(argv[1], count);
        idle_program(argv[1], seconds);
        idle_polling(seconds);
    } catch (const std::exception& failure) {
        std::cerr << "watch_bench: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
