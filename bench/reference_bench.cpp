// Whole runs of trajet measured in the same rounds as what a user compares
// it with: the bare prober, which opens every candidate and reads no table of
// the kernel, and the one-pass prober, which keeps trajet's promise with one
// plain pass over /proc (bare_prober.c, one_pass_prober.c). In a private /dev
// of 64 pseudo-terminals and 31 names that refuse to open, among populations
// of sleeping processes that the benchmark makes, with locks held by another
// user, as root and as nobody. Prints Markdown tables, then the growth per
// candidate, process, descriptor and thousand locks, and the targets.
//
// Usage (as root, in a PID namespace of its own, which bench/run makes):
//   reference_bench BUILD_DIRECTORY [BUDGET_SECONDS [--no-population]]
// BUDGET_SECONDS (30 by default) bounds the rounds of each table: as many as
// fit, from 1 to 101.

#include "private_dev.hpp"
#include "sleepers.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Who a program runs as: root, or nobody (set in the child before exec).
struct account {
    std::string name;
    // A uid of 0 makes is_root true, and run_once then keeps root's identity instead of switching
    // in the child.
    uid_t uid = 0;
    gid_t gid = 0;
    [[nodiscard]] bool is_root() const { return uid == 0; }
};

// The label is the key under which table_runs files the runs and by which ratios and targets find
// a program, so labels within one table must differ.
struct program {
    std::string label;
    std::vector<std::string> command;
    std::string input;  // written to its standard input, which then ends
};

struct run_result {
    double wall = 0;  // seconds, from fork to its reaping
    double cpu = 0;   // seconds, the program's own, in user space and in the kernel
    // Stays -1 when no exit stop was seen, as when the exec fails and the child leaves through
    // _exit.
    long peak_kib = -1;
    long page_faults = 0;  // minor and major, the program's own
    // The exit code, or 128 plus the signal's number when a signal ended it, as a shell reports
    // it: SIGKILL gives 137.
    int status = -1;
    // Standard output only; standard error goes to its own memory file and is not read back.
    std::string out;
};

std::chrono::steady_clock::time_point now() {
    return std::chrono::steady_clock::now();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(now() - start).count();
}

// The VmHWM line of a process's status, in KiB; -1 without one.
long high_water_kib(pid_t pid) {
    // Only the first VmHWM line counts; the number starts at the first non-blank after the six
    // characters of "VmHWM:", and stol stops at " kB": "VmHWM:\t  1234 kB" gives 1234.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(line.find_first_not_of(" \t", 6)));
        }
    }
    return -1;
}

// The memory file's offset is shared with the child's standard output, so after the run it sits at
// the end; the lseek back to 0 is what lets anything be read.
std::string read_all(int fd) {
    std::string text;
    std::array<char, 65536> piece{};
    ::lseek(fd, 0, SEEK_SET);
    ssize_t count = 0;
    while ((count = ::read(fd, piece.data(), piece.size())) > 0) {
        text.append(piece.data(), static_cast<std::size_t>(count));
    }
    return text;
}

// One whole run. Its input waits in a pipe, its output goes to a memory
// file: nothing is read or written while it runs. It is stopped at its exec
// and as it exits, where VmHWM is read with its memory still mapped (the
// method of peak_memory.c, which says why neither wait4's figure nor a
// plain fork would do); the same two stops for every program.
run_result run_once(const program& measured, const account& user) {
    // Both ends are close-on-exec; the program gets the read end only through dup2 to descriptor
    // 0, and the copy made by dup2 does not carry that flag.
    std::array<int, 2> in{};
    if (::pipe2(in.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    // Empty input writes nothing; closing the write end just below is what gives the program end
    // of file once its input is read.
    if (!measured.input.empty() &&
        ::write(in[1], measured.input.data(), measured.input.size()) != static_cast<ssize_t>(measured.input.size())) {
        throw_errno("write");
    }
    ::close(in[1]);
    // Close-on-exec, so the program keeps these only as its descriptors 1 and 2.
    const int out = ::memfd_create("out", MFD_CLOEXEC);
    const int err = ::memfd_create("err", MFD_CLOEXEC);
    if (out < 0 || err < 0) {
        throw_errno("memfd_create");
    }
    // A copy, because execv wants mutable char pointers; the extra element stays nullptr and ends
    // argv.
    std::vector<std::string> words = measured.command;
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });

    // Taken before the fork, so wall time includes the fork, the exec, both stops and the reaping.
    const auto start = now();
    const pid_t child = ::fork();
    if (child < 0) {
        throw_errno("fork");
    }
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Groups are dropped, then the gid set, then the uid: once the uid is no longer root the
        // process could not change its gid. Any failure exits with 126, before the exec.
        if (!user.is_root() && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
            ::_exit(126);
        }
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    run_result result;
    int status = 0;
    rusage usage{};
    bool options_set = false;
    // Each wait4 overwrites `usage`, so the figures read below are those of the last call, the one
    // that reaps the program; the loop ends there because an exited child is no longer stopped.
    while (::wait4(child, &status, 0, &usage) == child && WIFSTOPPED(status)) {
        int deliver = 0;
        // The first stop is the SIGTRAP of the exec that PTRACE_TRACEME causes; the exit event is
        // asked for here, and that trap is not passed on (deliver stays 0).
        if (!options_set) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr): ptrace takes its options as a pointer.
            ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
            options_set = true;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            result.peak_kib = high_water_kib(child);
        } else {
            // Any other stop is a signal meant for the program, handed back to it when it is
            // continued.
            deliver = WSTOPSIG(status);
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr): the signal, as a pointer.
        ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    // Taken after the reaping, so it closes the same interval that `start` opened before the fork.
    result.wall = seconds_since(start);
    constexpr double microseconds = 1e-6;
    // User and system time together, whole seconds plus microseconds: 0.010 s in user space and
    // 0.004 s in the kernel give 0.014.
    result.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * microseconds;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): glibc declares each count as a union with its x32 form.
    result.page_faults = usage.ru_minflt + usage.ru_majflt;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the program is reaped, so its output is complete.
    result.out = read_all(out);
    ::close(out);
    ::close(err);
    return result;
}

// Empty gives 0; an even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The runs of each program of one table, by label, round by round.
struct table_runs {
    // Programs in the order given, which is also the order of printing; std::less<> lets the map
    // be searched by string_view without building a string.
    std::vector<std::string> labels;
    std::map<std::string, std::vector<run_result>, std::less<>> runs;
    int rounds = 0;
    // Taken by measure before the first run.
    std::string load;  // the load average as the table began

    // Throws logic_error for a label that has no runs in this table.
    [[nodiscard]] const std::vector<run_result>& of(std::string_view label) const {
        const auto found = runs.find(label);
        if (found == runs.end()) {
            throw std::logic_error("no runs of " + std::string(label));
        }
        return found->second;
    }
    [[nodiscard]] double wall(std::string_view label) const {
        std::vector<double> values;
        for (const run_result& run : of(label)) {
            values.push_back(run.wall);
        }
        return median(values);
    }
    [[nodiscard]] double cpu(std::string_view label) const {
        std::vector<double> values;
        for (const run_result& run : of(label)) {
            values.push_back(run.cpu);
        }
        return median(values);
    }
    [[nodiscard]] double page_faults(std::string_view label) const {
        std::vector<double> values;
        for (const run_result& run : of(label)) {
            values.push_back(static_cast<double>(run.page_faults));
        }
        return median(values);
    }
    // The largest over all rounds rather than a median; -1 only when no round read a VmHWM.
    [[nodiscard]] long peak(std::string_view label) const {
        long peak = -1;
        for (const run_result& run : of(label)) {
            peak = std::max(peak, run.peak_kib);
        }
        return peak;
    }
    // The median, over the rounds, of one program's time over another's in
    // the same round.
    [[nodiscard]] double ratio(std::string_view label, std::string_view reference, bool processor) const {
        // Pairs only runs of the same round, up to the shorter list: trajet at 2.0 ms beside the
        // bare prober at 1.6 ms gives 1.25 for that round.
        std::vector<double> ratios;
        const std::vector<run_result>& a = of(label);
        const std::vector<run_result>& b = of(reference);
        for (std::size_t round = 0; round < a.size() && round < b.size(); ++round) {
            ratios.push_back(processor ? a[round].cpu / b[round].cpu : a[round].wall / b[round].wall);
        }
        return median(ratios);
    }
};

std::string load_average() {
    // The first three fields of /proc/loadavg, the averages over one, five and fifteen minutes.
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Replaced by the second argument when one is given.
double budget_seconds = 30;
constexpr int max_rounds = 101;

// Runs every program in rounds, one run of each a round, in an order that
// turns each round, so that a change of the machine's load strikes all
// alike: as many rounds as the budget holds after the first.
table_runs measure(const std::vector<program>& programs, const account& user) {
    table_runs table;
    table.load = load_average();
    for (const program& each : programs) {
        table.labels.push_back(each.label);
    }
    const auto start = now();
    // Starts at the cap and is lowered after the first round, once its length is known.
    int rounds = max_rounds;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            // Each round begins one program further on: with A, B and C, round 0 runs A B C, round
            // 1 runs B C A, round 2 C A B.
            const program& each = programs[(i + static_cast<std::size_t>(round)) % programs.size()];
            table.runs[each.label].push_back(run_once(each, user));
        }
        if (round == 0) {
            const double first = seconds_since(start);
            // The first round's length sets the count: 0.4 s against a budget of 30 gives 75
            // rounds, kept within 1 and 101; the 1e-6 floor keeps the division finite.
            rounds = std::clamp(static_cast<int>(budget_seconds / std::max(first, 1e-6)), 1, max_rounds);
        }
    }
    table.rounds = rounds;
    return table;
}

// How many ports a run listed: each is quoted in trajet's list and the
// references' ("'/dev/ttyUSB0'"); the survey's JSON has a state for each
// candidate.
int ports_listed(const std::string& out) {
    // Output that starts with "{" is taken as the survey's JSON; otherwise each quoted "'/dev/"
    // begins one port: "'/dev/ttyUSB0' '/dev/ttyUSB1'" gives 2.
    const std::string_view mark = out.starts_with("{") ? R"("state": "available")" : "'/dev/";
    int count = 0;
    // Searching again from one past each find counts every occurrence of the mark.
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        ++count;
    }
    return count;
}

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// Four significant digits or so: 3.142, 31.42, 314.2, 3142.
std::string milliseconds(double seconds) {
    constexpr double per_second = 1000;
    const double ms = seconds * per_second;
    // Three decimals below 10 ms, one below 1000 ms, none above: 0.0031416 s gives 3.142, 0.31416
    // s gives 314.2, 3.1416 s gives 3142.
    return fixed(ms, ms < 10 ? 3 : ms < 1000 ? 1 : 0);
}

// These labels are the keys that ratios, growth and targets look up; print_table divides by `bare`
// and `one_pass`, so every printed table must hold runs of both.
constexpr std::string_view bare = "bare prober";
constexpr std::string_view one_pass = "one-pass prober (fstatat)";
constexpr std::string_view one_pass_statx = "one-pass prober (statx)";
constexpr std::string_view trajet = "trajet";
constexpr std::string_view survey = "trajet-survey --json";
constexpr std::string_view trajet_before = "trajet, before";
constexpr std::string_view survey_before = "trajet-survey --json, before";

void print_table(const std::string& title, const table_runs& table) {
    std::cout << "\n#### " << title << "\n\n"
              << table.rounds << (table.rounds == 1 ? " round" : " rounds") << "; load average " << table.load
              << " at the start.\n\n"
              << "| program | wall | CPU | wall / bare | CPU / bare | wall / one-pass | CPU / one-pass | peak RSS "
                 "| page faults | ports listed |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const std::string& label : table.labels) {
        std::cout << "| " << label << " | " << milliseconds(table.wall(label)) << " ms | "
                  << milliseconds(table.cpu(label)) << " ms | " << fixed(table.ratio(label, bare, false), 2) << " | "
                  << fixed(table.ratio(label, bare, true), 2) << " | " << fixed(table.ratio(label, one_pass, false), 2)
                  << " | " << fixed(table.ratio(label, one_pass, true), 2) << " | " << table.peak(label) << " KiB | "
                  << fixed(table.page_faults(label), 0) << " | " << ports_listed(table.of(label).front().out) << " |\n";
    }
    std::cout.flush();
}

// Least squares: the coefficients x of rows·x ≈ values.
std::vector<double> least_squares(const std::vector<std::vector<double>>& rows, const std::vector<double>& values) {
    // Builds the normal equations RᵀR·x = Rᵀv as an n × (n+1) augmented matrix; `rows` must be
    // non-empty, every row as wide as the first and as many values as rows. Rows {1, 1} and {1, 2}
    // with values 3 and 5 give RᵀR = [[2, 3], [3, 5]] and Rᵀv = [8, 13], hence x = (1, 2).
    const std::size_t n = rows.front().size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                a[i][j] += rows[r][i] * rows[r][j];
            }
            a[i][n] += rows[r][i] * values[r];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Partial pivoting: the row with the largest entry in column i is moved up, so that no
        // small pivot divides the rest.
        std::size_t pivot = i;
        for (std::size_t k = i + 1; k < n; ++k) {
            if (std::abs(a[k][i]) > std::abs(a[pivot][i])) {
                pivot = k;
            }
        }
        std::swap(a[i], a[pivot]);
        for (std::size_t k = 0; k < n; ++k) {
            // Column i is cleared from every other row, above as well as below (Gauss–Jordan), so
            // the matrix ends diagonal and each x is read off directly; a zero pivot skips the
            // column.
            if (k != i && a[i][i] != 0) {
                const double factor = a[k][i] / a[i][i];
                for (std::size_t j = i; j <= n; ++j) {
                    a[k][j] -= factor * a[i][j];
                }
            }
        }
    }
    std::vector<double> x(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // A coefficient whose pivot stayed zero is reported as 0.
        x[i] = a[i][i] == 0 ? 0 : a[i][n] / a[i][i];
    }
    return x;
}

// A machine: the private /dev and who may run.
struct machine {
    trajet_test::private_dev dev;
    std::string build;
    // Where builds of an earlier commit wait to be measured beside these
    // (BENCH_BEFORE: its trajet_fully_static and trajet-survey), or empty.
    std::string before;
    // Root needs no lookup; nobody and lock_owner are filled in by run from the user database.
    account root{"root", 0, 0};
    account nobody;
    account lock_owner;  // the user whose process holds the locks
};

account account_of(const char* name) {
    // Throws when the user is unknown, which ends the run through main's handler.
    const passwd* entry = ::getpwnam(name);
    if (entry == nullptr) {
        throw std::runtime_error(std::string("no user ") + name);
    }
    return account{name, entry->pw_uid, entry->pw_gid};
}

program trajet_build(std::string_view label, const std::string& path) {
    // A trajet build reads one line, "x\n", as the references do.
    return program{std::string(label), {path}, "x\n"};
}

std::vector<program> references(const machine& m) {
    // The two references, each fed "x\n"; print_table divides every row by theirs.
    return {program{std::string(bare), {m.build + "/bench/bare_prober"}, "x\n"},
            program{std::string(one_pass), {m.build + "/bench/one_pass_prober"}, "x\n"}};
}

// A population and what the runs among it measured, as root and as nobody.
struct population_runs {
    std::string name;
    int processes = 0;
    long descriptors = 0;
    table_runs as_root;
    table_runs as_nobody;
};

population_runs measure_population(const machine& m, const std::string& name, int count, int descriptors,
                                   bool with_others) {
    population_runs result;
    result.name = name;
    // With a count of 0 no process is started; otherwise the sleepers live until this function
    // returns, through both tables, and the counts below are taken while they are up.
    const std::unique_ptr<trajet_bench::sleeping_processes> sleepers =
        count == 0 ? nullptr : std::make_unique<trajet_bench::sleeping_processes>(count, descriptors);
    // The run itself is one process more.
    result.processes = trajet_bench::visible_processes() + 1;
    // Counted with the sleepers already running, so the fit in print_growth sees the same
    // population the runs saw.
    result.descriptors = trajet_bench::visible_descriptors();
    std::vector<program> programs{trajet_build(trajet, m.build + "/bench/trajet_fully_static")};
    for (program& each : references(m)) {
        programs.push_back(std::move(each));
    }
    // The same one-pass prober with --statx, as a row of its own.
    programs.push_back(program{std::string(one_pass_statx), {m.build + "/bench/one_pass_prober", "--statx"}, "x\n"});
    if (with_others) {
        // The survey is given no input.
        programs.push_back(program{std::string(survey), {m.build + "/survey/trajet-survey", "--json"}, ""});
        programs.push_back(trajet_build("trajet, plain Release build", m.build + "/app/trajet"));
        programs.push_back(
            trajet_build("trajet, libstdc++ loaded dynamically", m.build + "/bench/trajet_dynamic_runtime"));
        programs.push_back(
            program{"a static program that only reads its line", {m.build + "/bench/start_only"}, "x\n"});
        // Builds of an earlier commit are measured only when BENCH_BEFORE named a directory.
        if (!m.before.empty()) {
            programs.push_back(trajet_build(trajet_before, m.before + "/trajet_fully_static"));
            programs.push_back(program{std::string(survey_before), {m.before + "/trajet-survey", "--json"}, ""});
        }
    }
    const std::string seen =
        " (" + std::to_string(result.processes) + " processes, " + std::to_string(result.descriptors) + " descriptors)";
    // As root and then as nobody, with the same population still running.
    result.as_root = measure(programs, m.root);
    print_table(name + ", as root" + seen, result.as_root);
    result.as_nobody = measure(programs, m.nobody);
    print_table(name + ", as nobody (the population is root's)" + seen, result.as_nobody);
    return result;
}

// What a plain read of /proc/locks to its end costs, with a buffer of a
// mebibyte: the kernel's part of reading the table, whoever reads it.
struct locks_read {
    double seconds = 0;
    long reads = 0;
    long bytes = 0;
    long lines = 0;
};

locks_read read_proc_locks() {
    locks_read result;
    // The open is not timed; the clock starts only when the reading begins.
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_errno("/proc/locks");
    }
    std::vector<char> buffer(std::size_t{1} << 20U);
    const auto start = now();
    ssize_t count = 0;
    while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) {
        ++result.reads;
        result.bytes += count;
        // Only the bytes this read returned are scanned for newlines.
        result.lines += std::count(buffer.begin(), buffer.begin() + count, '\n');
    }
    result.seconds = seconds_since(start);
    ::close(fd);
    return result;
}

struct lock_runs {
    int locks = 0;
    std::optional<locks_read> plain;
    table_runs as_root;
    table_runs as_nobody;
};

lock_runs measure_locks(const machine& m, int count) {
    lock_runs result;
    result.locks = count;
    // The locks are held until this function returns, so they stand through the plain read and
    // both tables.
    const trajet_bench::held_locks locks(count, m.lock_owner.uid);
    // Past 50,000 locks a plain read takes minutes (the kernel walks the
    // list from its head for each page), and every lock taken on the
    // machine meanwhile waits: it is left out.
    constexpr int plain_read_limit = 50'000;
    // Larger counts leave `plain` empty, and print_growth then shows "not read".
    if (count <= plain_read_limit) {
        result.plain = read_proc_locks();
    }
    std::vector<program> programs{trajet_build(trajet, m.build + "/bench/trajet_fully_static")};
    for (program& each : references(m)) {
        programs.push_back(std::move(each));
    }
    const std::string what = std::to_string(count) + " POSIX locks of " + m.lock_owner.name + ", no other process";
    if (result.plain) {
        std::cout << "\nA plain read of /proc/locks to its end with " << count << " locks (" << result.plain->lines
                  << " lines, " << result.plain->bytes << " bytes) took " << milliseconds(result.plain->seconds)
                  << " ms in " << result.plain->reads << " read() calls of a 1 MiB buffer.\n";
    }
    result.as_root = measure(programs, m.root);
    print_table(what + ", as root", result.as_root);
    result.as_nobody = measure(programs, m.nobody);
    print_table(what + ", as nobody", result.as_nobody);
    return result;
}

// The candidates of one table: the machine's 64 pseudo-terminals and 31
// refusing names, and `more_ptys` pseudo-terminals and `more_refused`
// dangling names added for it.
table_runs measure_candidates(machine& m, int more_ptys, int more_refused) {
    std::vector<std::string> added;
    // Added pseudo-terminals are named ttyACM0, ttyACM1, …, open to all like the machine's own.
    for (int i = 0; i < more_ptys; ++i) {
        added.push_back("ttyACM" + std::to_string(i));
        m.dev.add_pty(added.back()).set_mode(0666);
    }
    // ttyS1 to ttyS31 are made by run, so added names start at ttyS32: 93 more gives ttyS32 to
    // ttyS124, 124 refusing names in all.
    constexpr int first_added_slot = 32;
    for (int i = 0; i < more_refused; ++i) {
        const std::string link = "/dev/ttyS" + std::to_string(first_added_slot + i);
        // Links to "nowhere", which does not exist, so each name fails to open.
        if (::symlink("nowhere", link.c_str()) != 0) {
            throw_errno("symlink " + link);
        }
    }
    std::vector<program> programs{trajet_build(trajet, m.build + "/bench/trajet_fully_static")};
    for (program& each : references(m)) {
        programs.push_back(std::move(each));
    }
    // As root only; the growth per candidate is therefore computed for root alone.
    table_runs table = measure(programs, m.root);
    // Every name added is removed again, so each call starts from the machine's 64
    // pseudo-terminals and 31 refusing names.
    for (const std::string& name : added) {
        m.dev.remove_pty(name);
    }
    for (int i = 0; i < more_refused; ++i) {
        ::unlink(("/dev/ttyS" + std::to_string(first_added_slot + i)).c_str());
    }
    return table;
}

std::string microseconds_text(double seconds) {
    constexpr double per_second = 1e6;
    // Two decimals in microseconds: 5.2083e-5 s gives "52.08 us".
    return fixed(seconds * per_second, 2) + " us";
}

void print_growth(const std::vector<population_runs>& populations, const table_runs& base, const table_runs& more_ptys,
                  const table_runs& more_refused, int added_ptys, int added_refused,
                  const std::vector<lock_runs>& locks) {
    std::cout << "\n### Growth\n\nFitted by least squares to the medians of the four populations (time = fixed + "
                 "per process × processes + per descriptor × descriptors; as nobody, no descriptor of the "
                 "population is visible, so time = fixed + per process × processes); per candidate from the "
                 "tables of candidates, with no other process.\n\n"
                 "| program | as | fixed | per process | per descriptor | per pseudo-terminal | per refused name |\n"
                 "|---|---|---:|---:|---:|---:|---:|\n";
    // For each program, identity and clock, a separate fit of the median times over the
    // populations.
    for (const std::string_view label : {trajet, bare, one_pass, one_pass_statx}) {
        for (const bool root : {true, false}) {
            for (const bool processor : {false, true}) {
                std::vector<std::vector<double>> rows;
                std::vector<double> values;
                for (const population_runs& p : populations) {
                    const table_runs& t = root ? p.as_root : p.as_nobody;
                    // As root the population's descriptors are visible and get a column; as nobody
                    // the fit has only a fixed part and a per-process part, so fit[2] exists only
                    // as root.
                    if (root) {
                        rows.push_back({1, static_cast<double>(p.processes), static_cast<double>(p.descriptors)});
                    } else {
                        rows.push_back({1, static_cast<double>(p.processes)});
                    }
                    values.push_back(processor ? t.cpu(label) : t.wall(label));
                }
                const std::vector<double> fit = least_squares(rows, values);
                std::cout << "| " << label << (processor ? ", CPU" : ", wall") << " | " << (root ? "root" : "nobody")
                          << " | " << milliseconds(fit[0]) << " ms | " << microseconds_text(fit[1]) << " | "
                          << (root ? microseconds_text(fit[2]) : std::string("-")) << " | ";
                // measure_candidates ran as root and without the statx prober, so only those rows
                // have per-candidate figures.
                const bool has_candidates = label != one_pass_statx && root;
                if (has_candidates) {
                    const auto time = [&](const table_runs& t) { return processor ? t.cpu(label) : t.wall(label); };
                    // The difference over the base table shared among the added names: 10 ms more
                    // with 192 added pseudo-terminals gives 52.08 us each.
                    std::cout << microseconds_text((time(more_ptys) - time(base)) / added_ptys) << " | "
                              << microseconds_text((time(more_refused) - time(base)) / added_refused) << " |\n";
                } else {
                    std::cout << "- | - |\n";
                }
            }
        }
    }
    std::cout << "\nThe same growth read population by population, as root: the time added over the run with "
                 "no other process, per descriptor that the population adds (CPU).\n\n| population | descriptors "
                 "added |";
    for (const std::string_view label : {trajet, one_pass, one_pass_statx}) {
        std::cout << " " << label << " |";
    }
    std::cout << "\n|---|---:|---:|---:|---:|\n";
    for (std::size_t i = 1; i < populations.size(); ++i) {
        // populations.front() must be the one with no other process: every other row is measured
        // against it.
        const long added = populations[i].descriptors - populations.front().descriptors;
        std::cout << "| " << populations[i].name << " | " << added << " |";
        for (const std::string_view label : {trajet, one_pass, one_pass_statx}) {
            const double time = populations[i].as_root.cpu(label) - populations.front().as_root.cpu(label);
            std::cout << " " << microseconds_text(time / static_cast<double>(added)) << " |";
        }
        std::cout << "\n";
    }
    std::cout << "\nAdded by the locks of another user, over the same run with none (medians; trajet only: the "
                 "references read no lock table):\n\n"
                 "| locks | as | trajet, wall | added, wall | added per thousand locks | trajet, CPU | added, CPU "
                 "| peak RSS | plain read of /proc/locks |\n|---:|---|---:|---:|---:|---:|---:|---:|---:|\n";
    const population_runs& none = populations.front();
    for (const lock_runs& l : locks) {
        for (const bool root : {true, false}) {
            const table_runs& t = root ? l.as_root : l.as_nobody;
            const table_runs& zero = root ? none.as_root : none.as_nobody;
            // The wall time the locks add, against the root or nobody table of the population with
            // no other process.
            const double added = t.wall(trajet) - zero.wall(trajet);
            constexpr double per_thousand = 1000;
            // Added time per thousand locks: 400 ms added by 200,000 locks gives 2.000 ms; the
            // division by per_thousand is in floating point.
            std::cout << "| " << l.locks << " | " << (root ? "root" : "nobody") << " | " << milliseconds(t.wall(trajet))
                      << " ms | " << milliseconds(added) << " ms | " << milliseconds(added / (l.locks / per_thousand))
                      << " ms | " << milliseconds(t.cpu(trajet)) << " ms | "
                      << milliseconds(t.cpu(trajet) - zero.cpu(trajet)) << " ms | " << t.peak(trajet) << " KiB | "
                      << (l.plain ? milliseconds(l.plain->seconds) + " ms" : std::string("not read")) << " |\n";
        }
    }
}

std::string verdict(bool met) {
    return met ? "met" : "not met";
}

void print_targets(const std::vector<population_runs>& populations, const std::vector<lock_runs>& locks) {
    std::cout << "\n### Targets\n\nJudged on processor time (the runs' own, which a loaded machine disturbs "
                 "least), wall time beside.\n\n| target | as | measured | |\n|---|---|---:|---|\n";
    const population_runs& none = populations.front();
    // With builds of an earlier commit beside, the same targets for them
    // (measured in the same rounds).
    const bool before =
        std::find(none.as_root.labels.begin(), none.as_root.labels.end(), trajet_before) != none.as_root.labels.end();
    for (const bool root : {true, false}) {
        const table_runs& t = root ? none.as_root : none.as_nobody;
        const std::string as = root ? "root" : "nobody";
        for (const bool earlier : {false, true}) {
            if (earlier && !before) {
                continue;
            }
            const std::string_view measured = earlier ? trajet_before : trajet;
            const std::string_view measured_survey = earlier ? survey_before : survey;
            const std::string which = earlier ? " (before)" : "";
            // CPU time decides each verdict; the wall ratio is printed beside it.
            const double cpu = t.ratio(measured, bare, true);
            std::cout << "| no other process: trajet at most 1.25 × the bare prober" << which << " | " << as << " | "
                      << fixed(cpu, 2) << " (wall " << fixed(t.ratio(measured, bare, false), 2) << ") | "
                      << verdict(cpu <= 1.25) << " |\n";
            const double one_pass_cpu = t.ratio(measured, one_pass, true);
            std::cout << "| no other process: trajet at most 1.10 × the one-pass prober" << which << " | " << as
                      << " | " << fixed(one_pass_cpu, 2) << " (wall " << fixed(t.ratio(measured, one_pass, false), 2)
                      << ") | " << verdict(one_pass_cpu <= 1.10) << " |\n";
            // RSS is in KiB, so 1 MiB is 1024.
            constexpr long mebibyte = 1024;
            std::cout << "| no other process: trajet's peak RSS at most 1 MiB" << which << " | " << as << " | "
                      << t.peak(measured) << " KiB | " << verdict(t.peak(measured) <= mebibyte) << " |\n";
            // Needs the survey's runs, which measure_population adds only when with_others is set,
            // as it is for the first population.
            const double survey_cpu = t.ratio(measured_survey, measured, true);
            std::cout << "| no other process: trajet-survey --json at most 1.5 × trajet" << which << " | " << as
                      << " | " << fixed(survey_cpu, 2) << " (wall "
                      << fixed(t.ratio(measured_survey, measured, false), 2) << ") | " << verdict(survey_cpu <= 1.5)
                      << " |\n";
        }
    }
    // Only the second and third populations, 400 and 2,000 processes, are judged against the
    // one-pass prober.
    for (std::size_t i = 1; i < populations.size() && i <= 2; ++i) {
        for (const bool root : {true, false}) {
            const table_runs& t = root ? populations[i].as_root : populations[i].as_nobody;
            const double cpu = t.ratio(trajet, one_pass, true);
            std::cout << "| " << populations[i].name << ": trajet at most 1.10 × the one-pass prober | "
                      << (root ? "root" : "nobody") << " | " << fixed(cpu, 2) << " (wall "
                      << fixed(t.ratio(trajet, one_pass, false), 2) << ") | " << verdict(cpu <= 1.10) << " |\n";
        }
    }
    for (const lock_runs& l : locks) {
        // Only the last, largest lock count is judged; with no lock runs, as under
        // --no-population, no row is printed.
        if (l.locks != locks.back().locks) {
            continue;
        }
        for (const bool root : {true, false}) {
            const table_runs& t = root ? l.as_root : l.as_nobody;
            const table_runs& zero = root ? none.as_root : none.as_nobody;
            const double added = t.wall(trajet) - zero.wall(trajet);
            // Judged on wall time, unlike the other targets.
            std::cout << "| " << l.locks << " locks of another user add less than 1 s (wall) | "
                      << (root ? "root" : "nobody") << " | " << milliseconds(added) << " ms | " << verdict(added < 1)
                      << " |\n";
        }
    }
}

// What each step of a probe costs, on the machine's pseudo-terminals: the
// bare prober's calls, then each call that trajet makes around its open, so
// that a reader sees what the pin and the open through /proc/self/fd cost,
// and why each stays. Processor time of this thread, per pseudo-terminal,
// the median of the rounds; every step is measured in every round, in turn,
// so that the machine's load strikes all alike.
struct probe_step {
    std::string name;
    std::string why;
    // Called once per pseudo-terminal with its path and the O_PATH descriptor opened for it
    // beforehand.
    std::function<void(const std::string&, int)> make;  // on one node, its pin given
};

double thread_seconds() {
    // This thread's processor time only, so waiting and other processes add nothing to a step.
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    constexpr double nanoseconds = 1e-9;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * nanoseconds;
}

// The checks after an open, as tty_check.cpp makes them.
void checks_after_open(int fd) {
    int value = 0;
    static_cast<void>(::ioctl(fd, TIOCGEXCL, &value));
    static_cast<void>(::ioctl(fd, TIOCMGET, &value));
    static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
    // Zero-initialized, so l_start and l_len are 0: the query covers the whole file.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    static_cast<void>(::fcntl(fd, F_OFD_GETLK, &region));
}

void print_probe_steps(const std::vector<std::string>& ptys) {
    // O_NONBLOCK keeps an open of a terminal from waiting; O_NOCTTY keeps it from becoming this
    // process's controlling terminal.
    constexpr int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int proc_fd = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int lock_directory = ::open("/run/lock", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc_fd < 0 || lock_directory < 0) {
        throw_errno("/proc/self/fd or /run/lock");
    }
    // Opens the pinned node by its number relative to the kept /proc/self/fd descriptor and fstats
    // it; the caller closes what it returns.
    const auto reopen = [&](int pin) {
        const int fd = ::openat(proc_fd, std::to_string(pin).c_str(), flags);
        struct stat opened {};
        static_cast<void>(::fstat(fd, &opened));
        return fd;
    };
    // The first step must stay the bare prober's probe: its median is what every row is divided
    // by.
    const std::vector<probe_step> steps{
        {"the bare prober's probe: open by name, tcgetattr, TIOCGEXCL, TIOCMGET, flock, close",
         "what it is compared with",
         [](const std::string& name, int) {
             const int fd = ::open(name.c_str(), flags);
             termios settings{};
             static_cast<void>(::tcgetattr(fd, &settings));
             int value = 0;
             static_cast<void>(::ioctl(fd, TIOCGEXCL, &value));
             static_cast<void>(::ioctl(fd, TIOCMGET, &value));
             static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
             ::close(fd);
         }},
        {"open by name and close", "the driver's open and last close: most of a probe",
         [](const std::string& name, int) { ::close(::open(name.c_str(), flags)); }},
        {"stat by name", "what the node is, before anything is read (once a candidate, as the one-pass prober)",
         [](const std::string& name, int) {
             struct stat node {};
             static_cast<void>(::stat(name.c_str(), &node));
         }},
        {"statvfs by name", "nodev, of the mount that the name reaches",
         [](const std::string& name, int) {
             struct statvfs mount {};
             static_cast<void>(::statvfs(name.c_str(), &mount));
         }},
        {"O_PATH open and close", "the pin: the node decided, held without reaching its driver",
         [](const std::string& name, int) { ::close(::open(name.c_str(), O_PATH | O_CLOEXEC)); }},
        {"fstat of the pin", "that the pinned node is the one decided (device, inode, kind)",
         [](const std::string&, int pin) {
             struct stat node {};
             static_cast<void>(::fstat(pin, &node));
         }},
        {"fstatvfs of the pin", "nodev, of the pinned node's own mount",
         [](const std::string&, int pin) {
             struct statvfs mount {};
             static_cast<void>(::fstatvfs(pin, &mount));
         }},
        {"statfs of /proc/self/fd", "that /proc/self/fd is proc's (once a run: a kept descriptor tells it after)",
         [](const std::string&, int) {
             struct statfs file_system {};
             static_cast<void>(::statfs("/proc/self/fd", &file_system));
         }},
        {"open through \"/proc/self/fd/N\" by path, fstat, close",
         "the open of the pinned node itself, the whole path walked",
         [](const std::string&, int pin) {
             const std::string path = "/proc/self/fd/" + std::to_string(pin);
             const int fd = ::open(path.c_str(), flags);
             struct stat opened {};
             static_cast<void>(::fstat(fd, &opened));
             ::close(fd);
         }},
        {"open through a kept /proc/self/fd descriptor (openat \"N\"), fstat, close",
         "the same open, from the directory checked once", [&](const std::string&, int pin) { ::close(reopen(pin)); }},
        {"the probe lock: open /run/lock, flock, close", "a descriptor of the lock directory a probe",
         [](const std::string&, int) {
             const int fd = ::open("/run/lock", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
             ::close(fd);
         }},
        {"the probe lock: flock and unlock of a kept descriptor", "the same lock, its descriptor kept for the run",
         [&](const std::string&, int) {
             static_cast<void>(::flock(lock_directory, LOCK_EX | LOCK_NB));
             static_cast<void>(::flock(lock_directory, LOCK_UN));
         }},
        {"F_OFD_GETLK", "a POSIX or OFD lock of a holder out of sight",
         [&](const std::string&, int pin) {
             const int fd = reopen(pin);
             struct flock region {};
             region.l_type = F_WRLCK;
             region.l_whence = SEEK_SET;
             static_cast<void>(::fcntl(fd, F_OFD_GETLK, &region));
             ::close(fd);
         }},
        {"trajet's probe: pin, fstat, fstatvfs, lock kept, open through the kept descriptor, fstat, checks, "
         "close, unlock",
         "the whole, as the library makes it",
         [&](const std::string& name, int) {
             const int pin = ::open(name.c_str(), O_PATH | O_CLOEXEC);
             struct stat node {};
             static_cast<void>(::fstat(pin, &node));
             struct statvfs mount {};
             static_cast<void>(::fstatvfs(pin, &mount));
             static_cast<void>(::flock(lock_directory, LOCK_EX | LOCK_NB));
             const int fd = reopen(pin);
             ::close(pin);
             checks_after_open(fd);
             ::close(fd);
             static_cast<void>(::flock(lock_directory, LOCK_UN));
         }},
    };
    // The pins that the steps on a pinned node use, held for the whole.
    std::vector<int> pins;
    pins.reserve(ptys.size());
    for (const std::string& name : ptys) {
        // Opened once and kept for all rounds; pins[i] is the pin of ptys[i].
        pins.push_back(::open(name.c_str(), O_PATH | O_CLOEXEC));
    }
    std::vector<std::vector<double>> seconds(steps.size());
    constexpr int rounds = 201;
    // All steps run in a fixed order each round, so a change of load over the run strikes every
    // step in many rounds.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const double start = thread_seconds();
            for (std::size_t i = 0; i < ptys.size(); ++i) {
                steps[s].make(ptys[i], pins[i]);
            }
            // The time of one step over all names, per name: 640 us over 64 pseudo-terminals gives
            // 10 us.
            seconds[s].push_back((thread_seconds() - start) / static_cast<double>(ptys.size()));
        }
    }
    for (const int pin : pins) {
        ::close(pin);
    }
    ::close(proc_fd);
    ::close(lock_directory);
    const double bare_probe = median(seconds.front());
    std::cout << "\n### A probe, step by step\n\nProcessor time of the calls of one probe on each of the "
              << ptys.size() << " pseudo-terminals (this thread's, per pseudo-terminal, median of " << rounds
              << " rounds); load average " << load_average()
              << ". The F_OFD_GETLK row includes the open and close around it, which the open rows give.\n\n"
                 "| step | what it is for | per pseudo-terminal | / the bare prober's probe |\n|---|---|---:|---:|\n";
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const double each = median(seconds[s]);
        std::cout << "| " << steps[s].name << " | " << steps[s].why << " | " << fixed(each * 1e6, 2) << " us | "
                  << fixed(each / bare_probe, 2) << " |\n";
    }
    std::cout.flush();
}

int run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: reference_bench BUILD_DIRECTORY [BUDGET_SECONDS [--no-population]]\n";
        return 2;
    }
    if (argc > 2) {
        // The budget is the second argument; --no-population can only come after it.
        budget_seconds = std::stod(argv[2]);
    }
    // Checked on the effective uid, as setuid in run_once and the lock owner's locks both require.
    if (::geteuid() != 0) {
        std::cerr << "reference_bench: needs root, to run programs as nobody and hold locks as another user\n";
        return 1;
    }
    if (const auto why = trajet_test::private_dev_unavailable()) {
        std::cerr << "reference_bench: " << *why << '\n';
        return 1;
    }
    // The locks and the largest population need more descriptors than the
    // default limit: raised here, inherited by the children.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    constexpr rlim_t wanted = 65536;
    // Raised to at least 65536 and never lowered; raising the hard limit needs the root checked
    // above.
    limit.rlim_cur = std::max(limit.rlim_cur, wanted);
    limit.rlim_max = std::max(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    machine m;
    m.build = argv[1];
    if (const char* before = std::getenv("BENCH_BEFORE"); before != nullptr) {
        // Left empty without BENCH_BEFORE, which turns off the rows for earlier builds.
        m.before = before;
    }
    m.nobody = account_of("nobody");
    m.lock_owner = account_of("daemon");
    constexpr int pty_count = 64;
    for (int i = 0; i < pty_count; ++i) {
        // Open to all, as a port is to its users' group.
        m.dev.add_pty("ttyUSB" + std::to_string(i)).set_mode(0666);
    }
    // The serial slots of a PC that no device answers behind, as names that
    // refuse to open.
    constexpr int refused_count = 31;
    for (int i = 1; i <= refused_count; ++i) {
        const std::string link = "/dev/ttyS" + std::to_string(i);
        // Relative links to a missing target, so each of ttyS1 to ttyS31 dangles and refuses to
        // open.
        if (::symlink("nowhere", link.c_str()) != 0) {
            throw_errno("symlink " + link);
        }
    }

    // --no-population: the table with no other process alone, as root and
    // as nobody, and its targets (a minute or two, where the whole takes
    // most of the run of bench/run).
    std::vector<std::string> ptys;
    ptys.reserve(pty_count);
    for (int i = 0; i < pty_count; ++i) {
        ptys.push_back("/dev/ttyUSB" + std::to_string(i));
    }
    // Runs in every mode, before any table.
    print_probe_steps(ptys);

    // Only the population with no other process, then its targets without lock rows.
    if (argc > 3 && std::string(argv[3]) == "--no-population") {
        const std::vector<population_runs> alone{measure_population(m, "No other process", 0, 0, true)};
        print_targets(alone, {});
        return 0;
    }

    std::cout << "### Candidates, no other process, as root\n";
    // 0/0, then 192 pseudo-terminals more (256 in all), then 93 refusing names more (124 in all);
    // each call removes what it added, so each table differs from the base in one thing only.
    const table_runs base = measure_candidates(m, 0, 0);
    print_table("64 pseudo-terminals and 31 refusing names", base);
    constexpr int added_ptys = 192;
    const table_runs more_ptys = measure_candidates(m, added_ptys, 0);
    print_table("256 pseudo-terminals and 31 refusing names", more_ptys);
    constexpr int added_refused = 93;
    const table_runs more_refused = measure_candidates(m, 0, added_refused);
    print_table("64 pseudo-terminals and 124 refusing names", more_refused);

    std::cout << "\n### Populations (64 pseudo-terminals and 31 refusing names)\n";
    std::vector<population_runs> populations;
    // The order matters: print_growth and print_targets take the first as the run with no other
    // process, and the targets judge the second and third.
    populations.push_back(measure_population(m, "No other process", 0, 0, true));
    populations.push_back(measure_population(m, "400 processes of 50 descriptors", 400, 50, true));
    // The two largest populations measure only trajet and the references, not the other builds.
    populations.push_back(measure_population(m, "2,000 processes of 250 descriptors", 2000, 250, false));
    populations.push_back(measure_population(m, "1,000 processes of 1,000 descriptors", 1000, 1000, false));

    std::cout << "\n### Locks of another user (64 pseudo-terminals and 31 refusing names, no other process)\n";
    std::vector<lock_runs> locks;
    // Ascending, because print_targets judges only the last count.
    for (const int count : {10'000, 50'000, 200'000}) {
        locks.push_back(measure_locks(m, count));
    }

    print_growth(populations, base, more_ptys, more_refused, added_ptys, added_refused, locks);
    print_targets(populations, locks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Any exception from the run, a failed system call or an unknown user among them, is reported
    // on standard error and exits with 1.
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "reference_bench: " << failure.what() << '\n';
        return 1;
    }
}
