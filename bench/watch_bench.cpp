// The watch, in a private /dev of pseudo-terminals: what a change costs the
// watch's thread, beside a plain inotify loop that makes the least a watch
// can make (the same changes, seen at once by both); the time from a node's
// creation to its line from trajet-survey --watch --json (and from its
// removal to its line), over 100 plugs; then what an idle watch costs over a
// minute: its wake-ups (context switches, from /proc/PID/status) and its CPU
// time, for the program on Linux (inotify) and, in this process, for the
// poll that macOS and Cygwin use. Prints Markdown tables, each with the load
// average of the machine when it was measured. The lock directories are
// the benchmark's own, empty.
// Usage: watch_bench TRAJET_SURVEY [CHANGES] [IDLE_SECONDS] [PLUGS]
// (100 changes of each kind, a minute idle and 100 plugs by default).

#include "linux/open_files.hpp"
#include "platform.hpp"
#include "port_facts.hpp"
#include "private_dev.hpp"
#include "watch.hpp"
#include "hooks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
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

std::string load_average() {
    std::ifstream load("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The processor time of the calling thread, in microseconds.
double thread_cpu_microseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// What a thread that watches spends on each change it tells of: the
// processor time between one telling and the next (it sleeps in between, at
// no cost), by the kind of the change that the main thread made.
struct change_costs {
    std::atomic<int> told{0};
    std::vector<double> added;
    std::vector<double> removed;
    std::atomic<bool> adding{true};

    void tell(double cost) {
        (adding ? added : removed).push_back(cost);
        ++told;
    }
};

// The floor: the least a watch of /dev can do for a change. One inotify
// watch on /dev with the library's events, a blocking read; for an entry
// made, an lstat and one open and close of the node (the probe); for an
// entry removed, an lstat that fails.
void floor_watch(int inotify, change_costs& costs, const std::atomic<bool>& done) {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    double last = thread_cpu_microseconds();
    while (!done) {
        const ssize_t length = ::read(inotify, buffer.data(), buffer.size());
        if (length <= 0) {
            continue;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const std::string name = event.len > 0 ? std::string(buffer.data() + at + sizeof event) : std::string();
            at += sizeof event + event.len;
            if (name.rfind("tty", 0) != 0) {
                continue;
            }
            const std::string path = "/dev/" + name;
            struct stat node {};
            if (::lstat(path.c_str(), &node) == 0) {
                const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            const double now = thread_cpu_microseconds();
            costs.tell(now - last);
            last = now;
        }
    }
}

// The library's watch, with the inotify source of Linux and a short quiet
// time, telling each change as trajet-survey --watch does.
void library_watch(discovery::detail::watch_core& watch, change_costs& costs, const std::atomic<bool>& done) {
    double last = thread_cpu_microseconds();
    while (!done) {
        const std::vector<discovery::port_event> events = watch.wait(std::chrono::milliseconds::max());
        if (events.empty()) {
            continue;
        }
        const double now = thread_cpu_microseconds();
        costs.tell(now - last);
        last = now;
    }
}

void costs_per_change(int count) {
    trajet_test::private_dev dev;
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0"}) {
        dev.add_pty(name);
    }
    const std::string load_before = load_average();
    const int inotify = ::inotify_init1(IN_CLOEXEC);
    if (inotify < 0 || ::inotify_add_watch(inotify, "/dev",
                                           IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        throw std::runtime_error("inotify on /dev");
    }
    auto os = discovery::detail::native_platform();
    auto source = discovery::detail::native_watch_source(std::chrono::milliseconds(1000));
    discovery::detail::watch_core watch(
        *os, [] { return discovery::detail::native_port_facts(); }, *source, discovery::probe_mode::open,
        std::chrono::milliseconds(20));
    std::atomic<bool> done{false};
    change_costs floor;
    change_costs library;
    std::thread floor_thread([&] { floor_watch(inotify, floor, done); });
    std::thread library_thread([&] { library_watch(watch, library, done); });
    // Each change, then a wait until both have told of it (or five seconds).
    const auto both_told = [&](int expected) {
        const auto give_up = clock_type::now() + std::chrono::seconds(5);
        while ((floor.told < expected || library.told < expected) && clock_type::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        floor.told = std::max(floor.told.load(), expected);
        library.told = std::max(library.told.load(), expected);
    };
    // One walk of /proc for the holders of the new node after each addition,
    // by this thread once both have told of it: the walk that the promise
    // asks of each addition, made as often as the watch makes it, so that
    // it finds the caches as the watch does (a walk repeated at once would
    // find them warm and cost less).
    std::vector<double> walks;
    const auto walk = [&walks] {
        struct stat node {};
        if (::stat("/dev/ttyGPS", &node) == 0) {
            const double start = thread_cpu_microseconds();
            static_cast<void>(discovery::detail::read_device_holders("/proc", node.st_rdev, node.st_dev));
            walks.push_back(thread_cpu_microseconds() - start);
        }
    };
    int expected = 0;
    for (int i = 0; i < count; ++i) {
        floor.adding = library.adding = true;
        static_cast<void>(::symlink("ttyUSB0", "/dev/ttyGPS"));
        both_told(++expected);
        walk();
        floor.adding = library.adding = false;
        ::unlink("/dev/ttyGPS");
        both_told(++expected);
    }
    done = true;
    floor.adding = true;
    source->interrupt();
    // The floor's blocking read ends with one more change.
    static_cast<void>(::symlink("ttyUSB0", "/dev/ttyEnd"));
    floor_thread.join();
    library_thread.join();
    ::close(inotify);
    const std::string load_after = load_average();
    const double walk_median = spread_of(walks).median;

    const spread floor_added = spread_of(floor.added);
    const spread floor_removed = spread_of(floor.removed);
    const spread added = spread_of(library.added);
    const spread removed = spread_of(library.removed);
    std::printf(
        "Processor time of the watching thread per change, median of %d changes of each kind (a link made "
        "in one step to a pseudo-terminal, then removed), the library's watch (inotify, quiet time 20 ms) "
        "and the floor seeing the same changes at the same time; 3 pseudo-terminals in /dev; one walk of /proc "
        "for the new node's holders made after each addition, as often as the watch makes it (median); "
        "load average %s before, %s after (%s).\n\n",
        count, load_before.c_str(), load_after.c_str(),
        std::stod(load_before) < 2.0 ? "a calm machine"
                                     : "a loaded machine: the ratios hold better than "
                                       "the times");
    std::printf("| change | floor | watch | watch / floor | target |\n|---|---:|---:|---:|---|\n");
    std::printf("| an entry removed | %.1f us | %.1f us | %.2f | at most 2 × the floor: %s |\n", floor_removed.median,
                removed.median, removed.median / floor_removed.median,
                removed.median <= 2 * floor_removed.median ? "met" : "not met");
    std::printf(
        "| an entry made | %.1f us | %.1f us | %.2f | at most 2 × the floor + one walk of /proc (%.1f us): "
        "%s; beyond the walk, %.2f × the floor |\n\n",
        floor_added.median, added.median, added.median / floor_added.median, walk_median,
        added.median <= 2 * floor_added.median + walk_median ? "met" : "not met",
        (added.median - walk_median) / floor_added.median);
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
    std::printf("load average: %s\n\n", load_average().c_str());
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
        std::cerr << "usage: watch_bench TRAJET_SURVEY [CHANGES] [IDLE_SECONDS] [PLUGS]\n";
        return 2;
    }
    try {
        const int count = argc > 2 ? std::stoi(argv[2]) : 100;
        const int seconds = argc > 3 ? std::stoi(argv[3]) : 60;
        const int plug_count = argc > 4 ? std::stoi(argv[4]) : 100;
        if (const auto why = trajet_test::private_dev_unavailable()) {
            std::cerr << "no private /dev: " << *why << "\n";
            return 1;
        }
        // A /run/lock of its own, an empty tmpfs as Debian's is: another
        // program's probe holds the lock on the machine's /run/lock while it
        // opens a port, and a walk waits for it (hold_probe_lock), which
        // would be measured as the watch's work.
        const trajet_test::private_lock_directory locks;
        costs_per_change(count);
        std::printf("load average: %s\n\n", load_average().c_str());
        plugs(argv[1], plug_count);
        idle_program(argv[1], seconds);
        idle_polling(seconds);
    } catch (const std::exception& failure) {
        std::cerr << "watch_bench: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
