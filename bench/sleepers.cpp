#include "sleepers.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trajet_bench {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

constexpr int file_count = 6;

std::string file_path(const std::string& directory, int i) {
    return directory + "/log" + std::to_string(i);
}

// In the child: opens one round of the mix at the lowest free descriptors.
// False when something could not be opened.
bool open_mix(int terminal, const std::string& directory) {
    bool ok = ::open("/dev/null", O_RDWR) >= 0;
    ok = ok && ::dup(terminal) >= 0 && ::dup(terminal) >= 0;
    std::array<int, 2> pair{};
    ok = ok && ::pipe(pair.data()) == 0 && ::pipe(pair.data()) == 0;
    ok = ok && ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) == 0;
    ok = ok && ::socket(AF_UNIX, SOCK_DGRAM, 0) >= 0 && ::socket(AF_INET, SOCK_DGRAM, 0) >= 0;
    for (int i = 0; ok && i < file_count; ++i) {
        ok = ::open(file_path(directory, i).c_str(), O_WRONLY | O_APPEND) >= 0;
    }
    ok = ok && ::eventfd(0, 0) >= 0 && ::epoll_create1(0) >= 0;
    ok = ok && ::open(directory.c_str(), O_RDONLY | O_DIRECTORY) >= 0;
    return ok;
}

[[noreturn]] void sleep_with_descriptors(int terminal, int ready, int descriptors, const std::string& directory) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NAME, "sleeper");
    // What the parent had open goes, but for the terminal and the pipe that
    // tells it this process is ready, moved out of the way first.
    constexpr int terminal_at = 4000;
    constexpr int ready_at = 4001;
    if (::dup2(terminal, terminal_at) < 0 || ::dup2(ready, ready_at) < 0) {
        ::_exit(1);
    }
    ::close_range(0, terminal_at - 1, 0);
    bool ok = true;
    for (int round = 0; ok && round < descriptors / sleeping_processes::mix; ++round) {
        ok = open_mix(terminal_at, directory);
    }
    const char answer = ok ? 'y' : 'n';
    static_cast<void>(::write(ready_at, &answer, 1));
    ::close_range(terminal_at, ~0U, 0);
    while (true) {
        ::pause();
    }
}

}  // namespace

sleeping_processes::sleeping_processes(int count, int descriptors) {
    std::string pattern = "/tmp/trajet-sleepers-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw_errno("mkdtemp");
    }
    directory_ = pattern;
    for (int i = 0; i < file_count; ++i) {
        ::close(::open(file_path(directory_, i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    // The private /dev is empty but for its terminals: /dev/null is made as
    // udev makes it (mem_class in drivers/char/mem.c: major 1, minor 3).
    struct stat null {};
    if (::stat("/dev/null", &null) != 0 && ::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        throw_errno("mknod /dev/null");
    }
    master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    int unlock = 0;
    unsigned number = 0;
    if (master_ < 0 || ::ioctl(master_, TIOCSPTLCK, &unlock) != 0 || ::ioctl(master_, TIOCGPTN, &number) != 0) {
        throw_errno("the sleepers' terminal");
    }
    terminal_ = ::open(("/dev/pts/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) {
        throw_errno("the sleepers' terminal");
    }
    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            throw_errno("fork");
        }
        if (pid == 0) {
            sleep_with_descriptors(terminal_, ready[1], descriptors, directory_);
        }
        pids_.push_back(pid);
    }
    ::close(ready[1]);
    int answered = 0;
    bool all_ready = true;
    char answer = 0;
    while (answered < count && ::read(ready[0], &answer, 1) == 1) {
        ++answered;
        all_ready = all_ready && answer == 'y';
    }
    ::close(ready[0]);
    if (answered < count || !all_ready) {
        throw std::runtime_error("a sleeping process could not open its descriptors");
    }
}

sleeping_processes::~sleeping_processes() {
    for (const pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids_) {
        ::waitpid(pid, nullptr, 0);
    }
    ::close(terminal_);
    ::close(master_);
    for (int i = 0; i < file_count; ++i) {
        ::unlink(file_path(directory_, i).c_str());
    }
    ::rmdir(directory_.c_str());
}

int visible_processes() {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc == nullptr ? nullptr : ::readdir(proc)) {
        count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? 1 : 0;
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return count;
}

}  // namespace trajet_bench
