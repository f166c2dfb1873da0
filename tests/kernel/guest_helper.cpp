// Runs inside the guest of the real-kernel suite: plays the other programs
// that a port lister meets (a holder that keeps a port open, lowers its
// modem lines, sets exclusive mode or takes a lock), and a program that
// calls the library itself while it holds a lock of its own.
//
//   trajet-kernel-helper hold DEVICE REPORT [--lower] [--exclusive] [--lock flock|posix|ofd] [--name COMM]
//       Opens DEVICE and holds it in a child process that stays behind;
//       prints the child's PID once everything is in place. On SIGUSR1 the
//       child writes its modem lines ("DTR=0 RTS=0") to REPORT, asked on
//       its own descriptor: a second open would raise them.
//   trajet-kernel-helper list-while-locked DEVICE
//       Takes an fcntl lock on DEVICE, calls discovery::serial_ports() and
//       prints the list, then whether the lock survived the call.
//   trajet-kernel-helper as-nobody PROGRAM [ARGUMENTS...]
//       Runs PROGRAM as the user and group nobody, with no other group.

#include <discovery/discovery.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string& what) {
    static_cast<void>(std::fprintf(stderr, "trajet-kernel-helper: %s: %s\n", what.c_str(), std::strerror(errno)));
    std::_Exit(1);
}

volatile std::sig_atomic_t report_wanted = 0;

void on_usr1(int) {
    report_wanted = 1;
}

struct hold_options {
    std::string device;
    std::string report;
    bool lower = false;
    bool exclusive = false;
    std::string lock;
    std::string name;
};

// Whether this process holds a POSIX lock, as the kernel's table lists it
// ("1: POSIX  ADVISORY  WRITE 812 00:05:87 0 EOF", lock_get_status() in
// fs/locks.c). F_GETLK cannot tell: it never reports the caller's own locks.
bool own_posix_lock_listed() {
    FILE* in = std::fopen("/proc/locks", "r");
    if (in == nullptr) {
        return false;
    }
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    std::array<char, 512> line{};
    bool found = false;
    while (!found && std::fgets(line.data(), line.size(), in) != nullptr) {
        const std::string_view text(line.data());
        found = text.find(" POSIX ") != std::string_view::npos && text.find("->") == std::string_view::npos &&
                text.find(pid) != std::string_view::npos;
    }
    static_cast<void>(std::fclose(in));
    return found;
}

void write_report(const hold_options& options, int fd) {
    int lines = 0;
    std::string text;
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        text = std::string("DTR=") + ((lines & TIOCM_DTR) != 0 ? "1" : "0") + " RTS=" +
               ((lines & TIOCM_RTS) != 0 ? "1" : "0");
    } else {
        text = std::string("TIOCMGET ") + std::strerror(errno);
    }
    FILE* out = std::fopen(options.report.c_str(), "w");
    if (out != nullptr) {
        static_cast<void>(std::fprintf(out, "%s\n", text.c_str()));
        static_cast<void>(std::fclose(out));
    }
}

int hold(const hold_options& options) {
    std::array<int, 2> ready{-1, -1};
    if (::pipe(ready.data()) != 0) {
        die("pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        die("fork");
    }
    if (child > 0) {
        ::close(ready[1]);
        char answer = 'n';
        if (::read(ready[0], &answer, 1) != 1 || answer != 'y') {
            ::waitpid(child, nullptr, 0);
            return 1;
        }
        std::printf("%d\n", static_cast<int>(child));
        return 0;
    }
    ::close(ready[0]);
    ::setsid();
    if (!options.name.empty()) {
        ::prctl(PR_SET_NAME, options.name.c_str());
    }
    static_cast<void>(std::signal(SIGUSR1, on_usr1));
    const int fd = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        die("open " + options.device);
    }
    if (options.lower) {
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd, TIOCMBIC, &lines) != 0) {
            die("TIOCMBIC " + options.device);
        }
    }
    if (options.exclusive && ::ioctl(fd, TIOCEXCL) != 0) {
        die("TIOCEXCL " + options.device);
    }
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    if (options.lock == "flock" && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        die("flock " + options.device);
    }
    if (options.lock == "posix" && ::fcntl(fd, F_SETLK, &region) != 0) {
        die("F_SETLK " + options.device);
    }
    if (options.lock == "ofd" && ::fcntl(fd, F_OFD_SETLK, &region) != 0) {
        die("F_OFD_SETLK " + options.device);
    }
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const char answer = 'y';
    static_cast<void>(::write(ready[1], &answer, 1));
    ::close(ready[1]);
    while (true) {
        ::pause();
        if (report_wanted != 0) {
            report_wanted = 0;
            write_report(options, fd);
        }
    }
}

int list_while_locked(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        die("open " + device);
    }
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &region) != 0) {
        die("F_SETLK " + device);
    }
    const discovery::port_list ports = discovery::serial_ports();
    std::string line = "[";
    for (const std::string& port : ports) {
        line += (line.size() > 1 ? ", '" : "'") + port + "'";
    }
    std::printf("%s]\n", line.c_str());
    std::printf("%s\n", own_posix_lock_listed() ? "lock=kept" : "lock=lost");
    return 0;
}

int as_nobody(char** command) {
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        die("becoming nobody");
    }
    ::execvp(command[0], command);
    die(std::string("exec ") + command[0]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "hold") {
        hold_options options;
        options.device = args[1];
        options.report = args[2];
        for (std::size_t i = 3; i < args.size(); ++i) {
            if (args[i] == "--lower") {
                options.lower = true;
            } else if (args[i] == "--exclusive") {
                options.exclusive = true;
            } else if (args[i] == "--lock" && i + 1 < args.size()) {
                options.lock = args[++i];
            } else if (args[i] == "--name" && i + 1 < args.size()) {
                options.name = args[++i];
            } else {
                static_cast<void>(std::fprintf(stderr, "trajet-kernel-helper: unknown option %s\n", std::string(args[i]).c_str()));
                return 2;
            }
        }
        return hold(options);
    }
    if (args.size() == 2 && args[0] == "list-while-locked") {
        return list_while_locked(std::string(args[1]));
    }
    if (args.size() >= 2 && args[0] == "as-nobody") {
        return as_nobody(argv + 2);
    }
    static_cast<void>(std::fputs("usage: trajet-kernel-helper hold DEVICE REPORT [options] | list-while-locked DEVICE | "
                                 "as-nobody PROGRAM [ARGUMENTS...]\n",
                                 stderr));
    return 2;
}
