#pragma once

// Test support for the device tests: a private /dev filled by the test, in a
// mount namespace of the test process's own so that no device of the machine
// is ever probed, with the processes that hold its ports and the runs of the
// programs under test.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "terminal_settings.hpp"

namespace trajet_test {

// Why a private /dev cannot be made here, or nothing when it can.
[[nodiscard]] std::optional<std::string> private_dev_unavailable();

// Whether the tests run as real root, so that a program can be run as nobody.
[[nodiscard]] bool can_switch_to_nobody();

// A pseudo-terminal from the private devpts whose slave is bound onto
// /dev/<name>, the master held open by this process.
class pseudo_terminal {
public:
    explicit pseudo_terminal(const std::string& name);
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;
    pseudo_terminal(pseudo_terminal&&) = delete;
    pseudo_terminal& operator=(pseudo_terminal&&) = delete;
    ~pseudo_terminal();

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int master() const { return master_; }

    // Closes the master: the slave node stays, and opening it fails (EIO).
    void hang_up();
    // Sets the permission bits of the slave node.
    void set_mode(unsigned mode) const;

private:
    std::string path_;
    int master_ = -1;
};

// Mounts an empty tmpfs on /dev for the test's lifetime (a pseudo-terminal
// brings a private devpts at /dev/pts). Throws when it cannot.
class private_dev {
public:
    private_dev();
    private_dev(const private_dev&) = delete;
    private_dev& operator=(const private_dev&) = delete;
    private_dev(private_dev&&) = delete;
    private_dev& operator=(private_dev&&) = delete;
    ~private_dev();

    // Makes a pseudo-terminal named /dev/<name>; it lives as long as this,
    // or until it is removed.
    pseudo_terminal& add_pty(const std::string& name);

    // Removes /dev/<name>, a pseudo-terminal made by add_pty, as a device
    // that is unplugged goes: the node is unbound and its entry removed.
    void remove_pty(const std::string& name);

    // The entry names of /dev in the order in which readdir gives them.
    [[nodiscard]] static std::vector<std::string> listing();

    // The full paths of `names`, in /dev's own listing order.
    [[nodiscard]] static std::vector<std::string> in_listing_order(const std::vector<std::string>& names);

private:
    std::vector<std::unique_ptr<pseudo_terminal>> ptys_;
};

// A UUCP lock file's content for `pid`: ten ASCII digits aligned right and a
// line feed, the HDB UUCP form.
[[nodiscard]] std::string lock_file_text(long pid);

// An empty tmpfs on /run/lock (and on /var/lock where that is a directory of
// its own, not Debian's link to /run/lock) for the object's lifetime, in the
// private mount namespace: the UUCP lock files there are the test's own.
class private_lock_directory {
public:
    private_lock_directory();
    private_lock_directory(const private_lock_directory&) = delete;
    private_lock_directory& operator=(const private_lock_directory&) = delete;
    private_lock_directory(private_lock_directory&&) = delete;
    private_lock_directory& operator=(private_lock_directory&&) = delete;
    ~private_lock_directory();

    // Writes /run/lock/LCK..<device> holding lock_file_text(pid).
    void add_lock_file(const std::string& device, long pid) const;

private:
    std::vector<std::string> mounted_;
};

// A new proc file system mounted over /proc with `options` (such as
// "hidepid=invisible"), in the private mount namespace, for the object's
// lifetime. Since Linux 5.8 each proc mount has options of its own; older
// kernels shared them across the PID namespace, but they also refuse the
// named hidepid values, so the machine's own /proc is never changed.
class private_proc {
public:
    explicit private_proc(const std::string& options);
    private_proc(const private_proc&) = delete;
    private_proc& operator=(const private_proc&) = delete;
    private_proc(private_proc&&) = delete;
    private_proc& operator=(private_proc&&) = delete;
    ~private_proc();
};

// Whether nobody, looking at /proc, cannot see the process `pid` (as under
// a /proc mounted with hidepid=invisible).
[[nodiscard]] bool hidden_from_nobody(long pid);

// A file holding `content`, readable by all, bound over the file `path`
// (such as /etc/group) in the private mount namespace for the object's
// lifetime.
class private_file {
public:
    private_file(const std::string& path, const std::string& content);
    private_file(const private_file&) = delete;
    private_file& operator=(const private_file&) = delete;
    private_file(private_file&&) = delete;
    private_file& operator=(private_file&&) = delete;
    ~private_file();

private:
    std::string path_;
    std::string copy_;
};

// A child process that opens `path` (read and write, without becoming its
// controlling terminal) and holds it, with a lock of the given kind (a
// shared one, or else exclusive), until this object goes; it bears the
// command name `command` where one is given, as another program would.
// Throws when the child cannot open or lock.
enum class lock_kind { none, flock, posix, ofd };
class lock_holder {
public:
    lock_holder(const std::string& path, lock_kind kind, bool shared = false, const std::string& command = {});
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    lock_holder(lock_holder&&) = delete;
    lock_holder& operator=(lock_holder&&) = delete;
    ~lock_holder();

    [[nodiscard]] int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// A process id that no process has now (and that a lock file may still name).
[[nodiscard]] long unused_pid();

// Everything a terminal device shows of its state without being changed.
struct terminal_state {
    termios settings{};
    int modem_query_result = 0;
    int modem_lines = 0;
    bool operator==(const terminal_state& other) const;
};
[[nodiscard]] terminal_state read_terminal_state(int fd);

struct program_result {
    int status = -1;  // the exit status, or 128 plus the signal
    std::string out;
    std::string err;
    double seconds = 0;         // from start to exit
    double cpu_seconds = 0;     // processor time, in the program and in the kernel for it
    double marker_seconds = 0;  // from start to the marker on standard output; 0 if never
    long peak_kib = 0;          // peak resident memory
};

// What a program's standard input and output are connected to.
enum class stream_end {
    pipe,         // a pipe to this process: input written, output captured
    closed,       // no descriptor at all
    broken_pipe,  // output only: a pipe whose reader has already gone
    descriptor,   // `in_descriptor` or `out_descriptor`, such as an open /dev/full
};

struct program_run {
    std::vector<std::string> command;  // the program and its arguments
    std::string input;
    stream_end in = stream_end::pipe;
    stream_end out = stream_end::pipe;
    int in_descriptor = -1;
    int out_descriptor = -1;
    long address_space_mib = 0;            // a limit on the program's address space, if not 0
    bool as_nobody = false;                // run from a copy that nobody can reach, wherever the build is
    std::vector<std::string> environment;  // "NAME=value" added to the program's environment
    std::string marker;                    // output text whose arrival time is noted
};

// Runs a program with its standard error captured and the other two as
// asked; input is fed while output is read, so any size works.
[[nodiscard]] program_result run_program(const program_run& run);

// The words that start a program of this build: its path alone, or, in a
// cross build, the emulator that runs it and then its path (the machine's
// kernel cannot run it, and binfmt_misc is not relied on).
[[nodiscard]] std::vector<std::string> program_command(const std::string& path);

// Runs a program of this build with `input` on a pipe and its output
// captured, as root or as nobody.
[[nodiscard]] program_result run_program(const std::string& path, const std::string& input, bool as_nobody = false);

// The first line of a program's output, without its line break.
[[nodiscard]] std::string first_line(const std::string& text);

// A program started in the background, as run_program starts it (as nobody
// from a reachable copy, with the limit and the environment asked), for a
// program that runs until it is told to end: its standard input is a pipe
// that ends at once, and its standard output and error are pipes read as
// they come (the run's input, in, out and marker are not used).
class started_program {
public:
    explicit started_program(const program_run& run);
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;
    started_program(started_program&&) = delete;
    started_program& operator=(started_program&&) = delete;
    // Kills the program if it still runs.
    ~started_program();

    [[nodiscard]] int pid() const { return pid_; }

    // Standard output until it holds `lines` lines, or the program ends, or
    // `limit` passes (a guard against a hang, not a measure: the caller
    // checks what came).
    std::string wait_for_lines(std::size_t lines, std::chrono::seconds limit = std::chrono::seconds(60));

    // Closes this end of the program's standard output, as a reader that
    // goes away does.
    void close_output();

    // Waits for the program to end, reading the rest of its output; kills it
    // if it has not ended after `limit` (a guard against a hang: its status
    // is then 128 + SIGKILL).
    program_result finish(std::chrono::seconds limit = std::chrono::seconds(60));

private:
    void read_some(int timeout_ms);

    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    program_result result_;
    std::chrono::steady_clock::time_point start_;
    std::shared_ptr<void> copy_;  // the reachable copy, while the program runs
};

// The process ids of the children of `pid` (from /proc), such as the program
// that strace runs, to signal it.
[[nodiscard]] std::vector<int> child_pids(int pid);

}  // namespace trajet_test

// Opens a test with a private /dev, or skips it where none can be made.
// Under CI nothing may skip: there it fails.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a skip must return from the test body.
#define TRAJET_REQUIRE_PRIVATE_DEV()                                     \
    do {                                                                 \
        if (const auto why = ::trajet_test::private_dev_unavailable()) { \
            if (::trajet_test::running_in_ci()) {                        \
                FAIL() << "no private /dev in CI: " << *why;             \
            }                                                            \
            GTEST_SKIP() << *why;                                        \
        }                                                                \
    } while (false)

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a skip must return from the test body.
#define TRAJET_REQUIRE_NOBODY()                                           \
    do {                                                                  \
        if (!::trajet_test::can_switch_to_nobody()) {                     \
            if (::trajet_test::running_in_ci()) {                         \
                FAIL() << "CI must run as root";                          \
            }                                                             \
            GTEST_SKIP() << "needs real root to run a program as nobody"; \
        }                                                                 \
    } while (false)

// A program that the test runs, such as /usr/bin/strace, from a Debian
// package.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a skip must return from the test body.
#define TRAJET_REQUIRE_PROGRAM(path, package)                                               \
    do {                                                                                    \
        if (std::string(path).empty() || ::access(path, X_OK) != 0) {                       \
            if (::trajet_test::running_in_ci()) {                                           \
                FAIL() << (path) << " is missing in CI";                                    \
            }                                                                               \
            GTEST_SKIP() << "needs " << (path) << " (apt-get install " << (package) << ")"; \
        }                                                                                   \
    } while (false)

namespace trajet_test {
[[nodiscard]] bool running_in_ci();
// Whether the programs under test run through an emulator (a cross build).
[[nodiscard]] bool emulated();
}  // namespace trajet_test
