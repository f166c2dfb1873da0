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
//   trajet-kernel-helper fuse-hold DIRECTORY
//       Mounts at DIRECTORY a FUSE file system of one file, "held", which a
//       child keeps open, and serves it, telling the kernel to keep no
//       attribute (every stat of it asks the server); prints the server's
//       PID. On SIGUSR2 the server stops answering GETATTR, as a FUSE server
//       that hangs does, and goes on answering the rest.
//   trajet-kernel-helper usbfs-claim NODE INTERFACE
//       Claims INTERFACE of the USB device NODE (/dev/bus/usb/BBB/DDD) for
//       itself, as libusb does: USBDEVFS_DISCONNECT takes the kernel's
//       driver off it, USBDEVFS_CLAIMINTERFACE binds it to usbfs. A child
//       named "claimer" does it and stays behind; prints its PID.
//   trajet-kernel-helper opens-during DIRECTORY... -- PROGRAM [ARGUMENTS...]
//       Runs PROGRAM while inotify watches each DIRECTORY for opens
//       (IN_OPEN), and prints "DIRECTORY/NAME" for each entry opened, once
//       PROGRAM has ended; the directories' own listing is left out.

#include <discovery/discovery.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/fuse.h>
#include <linux/usbdevice_fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/inotify.h>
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
        text = std::string("DTR=") + ((lines & TIOCM_DTR) != 0 ? "1" : "0") +
               " RTS=" + ((lines & TIOCM_RTS) != 0 ? "1" : "0");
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

volatile std::sig_atomic_t getattr_hangs = 0;

void on_usr2(int) {
    getattr_hangs = 1;
}

// One reply to the request `unique`: the header, then the body.
void fuse_reply(int device, std::uint64_t unique, int error, const void* body, std::size_t size) {
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    std::array<char, 512> out{};
    std::memcpy(out.data(), &header, sizeof header);
    if (size > 0) {
        std::memcpy(out.data() + sizeof header, body, size);
    }
    static_cast<void>(::write(device, out.data(), header.len));
}

fuse_attr attributes_of(std::uint64_t node) {
    fuse_attr attributes{};
    attributes.ino = node;
    attributes.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
    attributes.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attributes.blksize = 4096;
    return attributes;
}

// The server's loop, after the mount (the kernel's requests as
// include/uapi/linux/fuse.h lays them out; every entry and attribute is
// given a validity of zero, so that the kernel asks again at each stat).
[[noreturn]] void serve_fuse(int device) {
    std::vector<char> request(std::size_t{1} << 20U);
    while (true) {
        const ssize_t length = ::read(device, request.data(), request.size());
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            std::_Exit(0);  // unmounted
        }
        fuse_in_header header{};
        std::memcpy(&header, request.data(), sizeof header);
        const char* body = request.data() + sizeof header;
        switch (header.opcode) {
        case FUSE_INIT: {
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = 31;
            init.max_write = 4096;
            fuse_reply(device, header.unique, 0, &init, sizeof init);
            break;
        }
        case FUSE_LOOKUP:
            if (header.nodeid == FUSE_ROOT_ID && std::string_view(body) == "held") {
                fuse_entry_out entry{};
                entry.nodeid = 2;
                entry.attr = attributes_of(2);
                fuse_reply(device, header.unique, 0, &entry, sizeof entry);
            } else {
                fuse_reply(device, header.unique, ENOENT, nullptr, 0);
            }
            break;
        case FUSE_GETATTR:
            if (getattr_hangs == 0) {
                fuse_attr_out attributes{};
                attributes.attr = attributes_of(header.nodeid);
                fuse_reply(device, header.unique, 0, &attributes, sizeof attributes);
            }
            break;
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            const fuse_open_out opened{};
            fuse_reply(device, header.unique, 0, &opened, sizeof opened);
            break;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: break;
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_FLUSH: fuse_reply(device, header.unique, 0, nullptr, 0); break;
        default: fuse_reply(device, header.unique, ENOSYS, nullptr, 0); break;
        }
    }
}

// A child that stays behind lets go of the standard streams, so that the
// shell reading the PID from a pipe is not kept waiting for its end.
void let_go_of_standard_streams() {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(null);
}

int fuse_hold(const std::string& directory) {
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        die("open /dev/fuse");
    }
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("trajet-fuse", directory.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        die("mount fuse on " + directory);
    }
    const pid_t server = ::fork();
    if (server < 0) {
        die("fork");
    }
    if (server == 0) {
        let_go_of_standard_streams();
        static_cast<void>(std::signal(SIGUSR2, on_usr2));
        serve_fuse(device);
    }
    // The holder opens the file through the server, then keeps it, and
    // says so.
    std::array<int, 2> ready{-1, -1};
    if (::pipe(ready.data()) != 0) {
        die("pipe");
    }
    const pid_t holder = ::fork();
    if (holder < 0) {
        die("fork");
    }
    if (holder == 0) {
        let_go_of_standard_streams();
        ::close(device);
        ::close(ready[0]);
        if (::open((directory + "/held").c_str(), O_RDONLY) < 0) {
            die("open " + directory + "/held");
        }
        const char answer = 'y';
        static_cast<void>(::write(ready[1], &answer, 1));
        ::close(ready[1]);
        while (true) {
            ::pause();
        }
    }
    ::close(device);
    ::close(ready[1]);
    char answer = 'n';
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y') {
        die("the holder of " + directory + "/held never opened it");
    }
    std::printf("%d\n", static_cast<int>(server));
    return 0;
}

int usbfs_claim(const std::string& node, unsigned interface) {
    std::array<int, 2> ready{-1, -1};
    if (::pipe(ready.data()) != 0) {
        die("pipe");
    }
    const pid_t claimer = ::fork();
    if (claimer < 0) {
        die("fork");
    }
    if (claimer == 0) {
        let_go_of_standard_streams();
        ::close(ready[0]);
        static_cast<void>(::prctl(PR_SET_NAME, "claimer", 0, 0, 0));
        const int device = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (device < 0) {
            die("open " + node);
        }
        usbdevfs_ioctl disconnect{};
        disconnect.ifno = static_cast<int>(interface);
        disconnect.ioctl_code = USBDEVFS_DISCONNECT;
        // ENODATA: no driver had it.
        if (::ioctl(device, USBDEVFS_IOCTL, &disconnect) != 0 && errno != ENODATA) {
            die("USBDEVFS_DISCONNECT " + node);
        }
        unsigned int number = interface;
        if (::ioctl(device, USBDEVFS_CLAIMINTERFACE, &number) != 0) {
            die("USBDEVFS_CLAIMINTERFACE " + node);
        }
        const char answer = 'y';
        static_cast<void>(::write(ready[1], &answer, 1));
        ::close(ready[1]);
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char answer = 'n';
    if (::read(ready[0], &answer, 1) != 1 || answer != 'y') {
        die("the claimer of " + node + " never claimed it");
    }
    std::printf("%d\n", static_cast<int>(claimer));
    return 0;
}

int opens_during(const std::vector<std::string>& directories, char** program) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) {
        die("inotify_init1");
    }
    std::vector<int> watches;
    for (const std::string& directory : directories) {
        const int added = ::inotify_add_watch(watch, directory.c_str(), IN_OPEN);
        if (added < 0) {
            die("inotify_add_watch " + directory);
        }
        watches.push_back(added);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        die("fork");
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(program[0], program);
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    alignas(inotify_event) std::array<char, 65536> buffer{};
    for (ssize_t length = 0; (length = ::read(watch, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t at = 0; at < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            if (event.len > 0) {
                for (std::size_t i = 0; i < watches.size(); ++i) {
                    if (watches[i] == event.wd) {
                        std::printf("%s/%s\n", directories[i].c_str(), name);
                    }
                }
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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
                static_cast<void>(
                    std::fprintf(stderr, "trajet-kernel-helper: unknown option %s\n", std::string(args[i]).c_str()));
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
    if (args.size() == 2 && args[0] == "fuse-hold") {
        return fuse_hold(std::string(args[1]));
    }
    if (args.size() >= 4 && args[0] == "opens-during") {
        std::vector<std::string> directories;
        std::size_t at = 1;
        for (; at < args.size() && args[at] != "--"; ++at) {
            directories.emplace_back(args[at]);
        }
        if (at + 1 < args.size()) {
            return opens_during(directories, argv + 1 + at + 1);
        }
    }
    if (args.size() == 3 && args[0] == "usbfs-claim") {
        return usbfs_claim(std::string(args[1]), static_cast<unsigned>(std::stoul(std::string(args[2]))));
    }
    static_cast<void>(
        std::fputs("usage: trajet-kernel-helper hold DEVICE REPORT [options] | list-while-locked DEVICE | "
                   "as-nobody PROGRAM [ARGUMENTS...] | fuse-hold DIRECTORY | usbfs-claim NODE INTERFACE | "
                   "opens-during DIRECTORY... -- PROGRAM [ARGUMENTS...]\n",
                   stderr));
    return 2;
}
