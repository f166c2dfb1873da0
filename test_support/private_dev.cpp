// The private mount namespace and what the tests mount in it, the child
// processes that hold ports, and the one way the tests start a program.

#include "private_dev.hpp"
#include "scratch_tree.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trajet_test {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    const int code = errno;
    throw std::system_error(code, std::generic_category(), what);
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool write_file(const char* path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

ino_t mount_namespace_inode() {
    struct stat info {};
    return ::stat("/proc/self/ns/mnt", &info) == 0 ? info.st_ino : 0;
}

struct namespace_state {
    std::optional<std::string> unavailable;
    bool in_user_namespace = false;
};

// Leaves the machine's mount namespace for good, as root or else in a user
// namespace. Nothing is mounted before the new namespace is confirmed and
// made private, so the machine's own /dev can never be covered.
namespace_state enter_private_mount_namespace() {
    namespace_state state;
    const ino_t before = mount_namespace_inode();
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            state.unavailable = errno_text("unshare of a mount namespace (as root or in a user namespace)");
            return state;
        }
        state.in_user_namespace = true;
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            state.unavailable = "cannot map root in the user namespace";
            return state;
        }
    }
    if (before == 0 || mount_namespace_inode() == before) {
        state.unavailable = "the mount namespace did not change";
        return state;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state.unavailable = errno_text("making the mounts private");
    }
    return state;
}

const namespace_state& private_namespace() {
    static const namespace_state state = enter_private_mount_namespace();
    return state;
}

void make_empty_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw_errno("create " + path);
    }
    ::close(fd);
}

void mount_private_devpts() {
    struct stat info {};
    if (::stat("/dev/pts", &info) == 0) {
        return;
    }
    if (::mkdir("/dev/pts", 0755) != 0 ||
        ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0 ||
        ::symlink("pts/ptmx", "/dev/ptmx") != 0) {
        throw_errno("private devpts");
    }
}

// Reads what is there; closes the descriptor and sets it to -1 at the end.
void drain(int& fd, std::string& into) {
    std::array<char, 65536> buffer{};
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
    }
}

// A copy of a program in a directory of its own that any user may enter, so
// that it can run as nobody even when the build tree sits in a home that
// only its owner may enter. Removed with this object.
class reachable_copy {
public:
    explicit reachable_copy(const std::string& program)
        : path_(directory_.file(std::filesystem::path(program).filename().string())) {
        std::filesystem::copy_file(program, path_);
        if (::chmod(directory_.root().c_str(), 0755) != 0 || ::chmod(path_.c_str(), 0755) != 0) {
            throw_errno("chmod " + path_);
        }
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    scratch_tree directory_;
    std::string path_;
};

// The descriptors that become a started program's standard input, output
// and error; -1 leaves that one closed.
struct standard_streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

struct started_child {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point start;  // just before the fork
    std::shared_ptr<reachable_copy> copy;         // what it runs as nobody, kept while it runs
};

// The one way the tests start a program: a child whose standard descriptors
// are `streams`, which then becomes nobody, takes the address-space limit
// and the added environment if `run` asks for them, and runs run.command.
// It ends with 126 when it cannot become nobody, with 127 when the program
// cannot be run.
started_child start_program(const program_run& run, const standard_streams& streams) {
    // A program that ends before reading its input must not kill the test.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    const passwd* nobody = run.as_nobody ? ::getpwnam("nobody") : nullptr;
    if (run.as_nobody && nobody == nullptr) {
        throw std::runtime_error("no user nobody");
    }
    started_child child;
    std::vector<std::string> words = run.command;
    if (run.as_nobody) {
        // The program itself, after the emulator that a cross build runs it
        // through, if any.
        const std::vector<std::string> emulator{TRAJET_TEST_EMULATOR};
        const bool through_emulator =
            words.size() > emulator.size() && std::equal(emulator.begin(), emulator.end(), words.begin());
        std::string& program = words.at(through_emulator ? emulator.size() : 0);
        child.copy = std::make_shared<reachable_copy>(program);
        program = child.copy->path();
    }
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });

    child.start = std::chrono::steady_clock::now();
    child.pid = ::fork();
    if (child.pid < 0) {
        throw_errno("fork");
    }
    if (child.pid == 0) {
        // Each standard descriptor is set up, or closed, in order.
        const std::array<std::pair<int, int>, 3> standard{{{streams.in, 0}, {streams.out, 1}, {streams.err, 2}}};
        for (const auto& [from, to] : standard) {
            if (from >= 0) {
                ::dup2(from, to);
            } else {
                ::close(to);
            }
        }
        if (nobody != nullptr &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
            ::_exit(126);
        }
        if (run.address_space_mib > 0) {
            const rlim_t bytes = static_cast<rlim_t>(run.address_space_mib) << 20U;
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        for (const std::string& setting : run.environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

}  // namespace

std::optional<std::string> private_dev_unavailable() {
    return private_namespace().unavailable;
}

bool can_switch_to_nobody() {
    const namespace_state& state = private_namespace();
    return !state.unavailable && !state.in_user_namespace && ::geteuid() == 0 && ::getpwnam("nobody") != nullptr;
}

bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

pseudo_terminal::pseudo_terminal(const std::string& name)
    : path_("/dev/" + name), master_(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0) {
        throw_errno("open /dev/ptmx");
    }
    int unlock = 0;
    unsigned number = 0;
    if (::ioctl(master_, TIOCSPTLCK, &unlock) != 0 || ::ioctl(master_, TIOCGPTN, &number) != 0) {
        throw_errno("pty set-up");
    }
    const std::string slave = "/dev/pts/" + std::to_string(number);
    make_empty_file(path_);
    if (::mount(slave.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw_errno("bind " + slave + " onto " + path_);
    }
}

pseudo_terminal::~pseudo_terminal() {
    hang_up();
}

void pseudo_terminal::hang_up() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void pseudo_terminal::set_mode(unsigned mode) const {
    if (::chmod(path_.c_str(), static_cast<mode_t>(mode)) != 0) {
        throw_errno("chmod " + path_);
    }
}

private_dev::private_dev() {
    if (const auto why = private_dev_unavailable()) {
        throw std::runtime_error("no private /dev: " + *why);
    }
    if (::mount("trajet-dev", "/dev", "tmpfs", 0, "mode=0755") != 0) {
        throw_errno("mount a tmpfs on /dev");
    }
}

private_dev::~private_dev() {
    ptys_.clear();
    ::umount2("/dev", MNT_DETACH);
}

pseudo_terminal& private_dev::add_pty(const std::string& name) {
    mount_private_devpts();
    return *ptys_.emplace_back(std::make_unique<pseudo_terminal>(name));
}

void private_dev::remove_pty(const std::string& name) {
    const std::string path = "/dev/" + name;
    const auto found = std::find_if(ptys_.begin(), ptys_.end(),
                                    [&](const std::unique_ptr<pseudo_terminal>& pty) { return pty->path() == path; });
    if (found == ptys_.end()) {
        throw std::runtime_error("no pseudo-terminal " + path);
    }
    if (::umount2(path.c_str(), MNT_DETACH) != 0 || ::unlink(path.c_str()) != 0) {
        throw_errno("remove " + path);
    }
    ptys_.erase(found);
}

std::vector<std::string> private_dev::listing() {
    std::vector<std::string> names;
    DIR* dir = ::opendir("/dev");
    if (dir == nullptr) {
        throw_errno("opendir /dev");
    }
    while (const dirent* entry = ::readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> private_dev::in_listing_order(const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& entry : listing()) {
        if (std::find(names.begin(), names.end(), entry) != names.end()) {
            paths.push_back("/dev/" + entry);
        }
    }
    return paths;
}

private_lock_directory::private_lock_directory() {
    if (const auto why = private_dev_unavailable()) {
        throw std::runtime_error("no private mount namespace: " + *why);
    }
    for (const char* directory : {"/run/lock", "/var/lock"}) {
        struct stat info {};
        if (::lstat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        if (::mount("trajet-lock", directory, "tmpfs", 0, "mode=1777") != 0) {
            throw_errno(std::string("mount a tmpfs on ") + directory);
        }
        mounted_.emplace_back(directory);
    }
}

private_lock_directory::~private_lock_directory() {
    for (const std::string& directory : mounted_) {
        ::umount2(directory.c_str(), MNT_DETACH);
    }
}

std::string lock_file_text(long pid) {
    const std::string digits = std::to_string(pid);
    return std::string(10 - std::min<std::size_t>(10, digits.size()), ' ') + digits + '\n';
}

void private_lock_directory::add_lock_file(const std::string& device, long pid) const {
    std::ofstream("/run/lock/LCK.." + device) << lock_file_text(pid);
}

private_proc::private_proc(const std::string& options) {
    if (const auto why = private_dev_unavailable()) {
        throw std::runtime_error("no private mount namespace: " + *why);
    }
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0) {
        throw_errno("mount proc with " + options + " on /proc");
    }
}

private_proc::~private_proc() {
    ::umount2("/proc", MNT_DETACH);
}

private_file::private_file(const std::string& path, const std::string& content) : path_(path) {
    if (const auto why = private_dev_unavailable()) {
        throw std::runtime_error("no private mount namespace: " + *why);
    }
    std::string pattern = "/tmp/trajet-file-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw_errno("mkstemp");
    }
    copy_ = pattern;
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written || ::chmod(copy_.c_str(), 0644) != 0 ||
        ::mount(copy_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        const int code = errno;
        ::unlink(copy_.c_str());
        throw std::system_error(code, std::generic_category(), "bind a copy over " + path_);
    }
}

private_file::~private_file() {
    ::umount2(path_.c_str(), MNT_DETACH);
    ::unlink(copy_.c_str());
}

lock_holder::lock_holder(const std::string& path, lock_kind kind, bool shared, const std::string& command) {
    std::array<int, 2> ready{-1, -1};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw_errno("fork");
    }
    if (pid_ == 0) {
        if (!command.empty()) {
            ::prctl(PR_SET_NAME, command.c_str());
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct flock region {};
        region.l_type = shared ? F_RDLCK : F_WRLCK;
        region.l_whence = SEEK_SET;
        bool locked = fd >= 0;
        if (locked && kind == lock_kind::flock) {
            locked = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
        } else if (locked && kind == lock_kind::posix) {
            locked = ::fcntl(fd, F_SETLK, &region) == 0;
        } else if (locked && kind == lock_kind::ofd) {
            locked = ::fcntl(fd, F_OFD_SETLK, &region) == 0;
        }
        const char answer = locked ? 'y' : 'n';
        static_cast<void>(::write(ready[1], &answer, 1));
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char answer = 'n';
    const bool told = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (!told || answer != 'y') {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the child could not open and lock " + path);
    }
}

lock_holder::~lock_holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

long unused_pid() {
    // A child that has ended and been reaped leaves its id free, and the
    // kernel hands ids out in increasing order, so it stays free a while.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

bool terminal_state::operator==(const terminal_state& other) const {
    return same_settings(settings, other.settings) && modem_query_result == other.modem_query_result &&
           modem_lines == other.modem_lines;
}

terminal_state read_terminal_state(int fd) {
    terminal_state state;
    if (::tcgetattr(fd, &state.settings) != 0) {
        throw_errno("tcgetattr");
    }
    state.modem_query_result = ::ioctl(fd, TIOCMGET, &state.modem_lines) == 0 ? 0 : errno;
    return state;
}

program_result run_program(const program_run& run) {
    std::array<int, 2> in{-1, -1};
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if ((run.in == stream_end::pipe && ::pipe2(in.data(), O_CLOEXEC) != 0) ||
        ((run.out == stream_end::pipe || run.out == stream_end::broken_pipe) && ::pipe2(out.data(), O_CLOEXEC) != 0) ||
        ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    if (run.out == stream_end::broken_pipe) {
        ::close(out[0]);
        out[0] = -1;
    }
    standard_streams streams;
    if (run.in == stream_end::pipe) {
        streams.in = in[0];
    } else if (run.in == stream_end::descriptor) {
        streams.in = run.in_descriptor;
    }
    if (run.out == stream_end::descriptor) {
        streams.out = run.out_descriptor;
    } else if (run.out != stream_end::closed) {
        streams.out = out[1];
    }
    streams.err = err[1];
    const started_child child = start_program(run, streams);
    const auto since_start = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
    };
    for (int* fd : {&in[0], &out[1], &err[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }

    program_result result;
    std::string_view rest = run.input;
    if (rest.empty() && in[1] >= 0) {
        ::close(in[1]);
        in[1] = -1;
    }
    while (in[1] >= 0 || out[0] >= 0 || err[0] >= 0) {
        std::array<pollfd, 3> fds{pollfd{in[1], POLLOUT, 0}, pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno("poll");
        }
        if (fds[0].revents != 0) {
            const ssize_t count = ::write(in[1], rest.data(), std::min<std::size_t>(rest.size(), 65536));
            if (count > 0) {
                rest.remove_prefix(static_cast<std::size_t>(count));
            }
            if (count <= 0 || rest.empty()) {
                ::close(in[1]);
                in[1] = -1;
            }
        }
        if (fds[1].revents != 0) {
            // Only the new text, and the marker's length before it, is searched.
            const std::size_t searched = result.out.size() - std::min(result.out.size(), run.marker.size());
            drain(out[0], result.out);
            if (!run.marker.empty() && result.marker_seconds == 0 &&
                result.out.find(run.marker, searched) != std::string::npos) {
                result.marker_seconds = since_start();
            }
        }
        if (fds[2].revents != 0) {
            drain(err[0], result.err);
        }
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child.pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw_errno("wait4");
        }
    }
    result.seconds = since_start();
    result.peak_kib = usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access): as rusage defines it
    constexpr double microseconds = 1e-6;
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * microseconds;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool emulated() {
    return !std::vector<std::string>{TRAJET_TEST_EMULATOR}.empty();
}

std::vector<std::string> program_command(const std::string& path) {
    std::vector<std::string> command{TRAJET_TEST_EMULATOR};
    command.push_back(path);
    return command;
}

program_result run_program(const std::string& path, const std::string& input, bool as_nobody) {
    program_run run;
    run.command = program_command(path);
    run.input = input;
    run.as_nobody = as_nobody;
    return run_program(run);
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

bool hidden_from_nobody(long pid) {
    program_run look;
    look.command = {"/usr/bin/test", "-e", "/proc/" + std::to_string(pid)};
    look.as_nobody = true;
    return run_program(look).status == 1;
}

}  // namespace trajet_test

namespace trajet_test {

started_program::started_program(const program_run& run) {
    // Standard input is a pipe with no writer: it ends at once.
    std::array<int, 2> in{-1, -1};
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
        ::pipe2(err.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    standard_streams streams;
    streams.in = in[0];
    streams.out = out[1];
    streams.err = err[1];
    started_child child = start_program(run, streams);
    pid_ = child.pid;
    start_ = child.start;
    copy_ = std::move(child.copy);
    for (const int fd : {in[0], in[1], out[1], err[1]}) {
        ::close(fd);
    }
    out_ = out[0];
    err_ = err[0];
}

started_program::~started_program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void started_program::read_some(int timeout_ms) {
    std::array<pollfd, 2> fds{pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) {
            return;
        }
        throw_errno("poll");
    }
    if (fds[0].revents != 0) {
        drain(out_, result_.out);
    }
    if (fds[1].revents != 0) {
        drain(err_, result_.err);
    }
}

std::string started_program::wait_for_lines(std::size_t lines, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto count = [&] {
        return static_cast<std::size_t>(std::count(result_.out.begin(), result_.out.end(), '\n'));
    };
    while (count() < lines && (out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) {
        read_some(100);
    }
    return result_.out;
}

void started_program::close_output() {
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

program_result started_program::finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t ended = ::wait4(pid_, &status, WNOHANG, &usage);
        if (ended < 0 && errno != EINTR) {
            throw_errno("wait4");
        }
        if (ended == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
        }
        if (out_ >= 0 || err_ >= 0) {
            read_some(100);
        } else {
            ::poll(nullptr, 0, 100);
        }
    }
    while (out_ >= 0 || err_ >= 0) {
        read_some(-1);
    }
    pid_ = -1;
    result_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    result_.peak_kib = usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access): as rusage defines it
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
}

std::vector<int> child_pids(int pid) {
    std::vector<int> children;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child = 0; list >> child;) {
        children.push_back(child);
    }
    return children;
}

}  // namespace trajet_test
