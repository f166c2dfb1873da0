/*
 * Builds a benchmark load. sleeping_processes forks children that each hold a given number of open
 * descriptors of mixed kinds and then pause. held_locks forks one child that, under another user,
 * holds many POSIX byte-range locks on a private tmpfs. Each child reports over a close-on-exec
 * pipe with a single 'y' or 'n', and the constructors throw unless every expected answer is 'y'.
 * Destructors kill and reap the children and remove the temporary directories, while
 * visible_processes and visible_descriptors count what /proc shows.
 */
#include "sleepers.hpp"

#include <algorithm>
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
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

namespace trajet_bench {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

constexpr int file_count = 6;

// file_path(d, 2) gives d + "/log2"; the constructor creates these files and open_mix appends to
// them.
std::string file_path(const std::string& directory, int i) {
    return directory + "/log" + std::to_string(i);
}

// In the child: opens one round of the mix at the lowest free descriptors.
// False when something could not be opened.
bool open_mix(int terminal, const std::string& directory) {
    // No descriptor is kept or closed, because each open takes the lowest free number and only how
    // many are open matters. One round opens 20: null, two terminal copies, two pipes, a
    // socketpair, two sockets, six log files, an eventfd, an epoll and the directory.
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

// Child body after fork, and it never returns. If the limit or the moves fail, it exits with 1
// without answering, which the parent sees as a missing answer.
[[noreturn]] void sleep_with_descriptors(int terminal, int ready, int descriptors, const std::string& directory) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NAME, "sleeper");
    // What the parent had open goes, but for the terminal and the pipe that
    // tells it this process is ready, moved out of the way first.
    constexpr int terminal_at = 4000;
    // close_range below empties 0 to 3999, so these two copies survive it.
    constexpr int ready_at = 4001;
    // A daemon that holds this many raises its own limit (1,024 by default).
    const rlim_t needed = static_cast<rlim_t>(std::max(descriptors, ready_at)) + 1;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Raising rlim_max above the current hard limit needs privilege; if it is refused, the child
    // exits with 1.
    limit.rlim_cur = std::max(limit.rlim_cur, needed);
    limit.rlim_max = std::max(limit.rlim_max, needed);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        ::_exit(1);
    }
    // These copies are made before close_range so that the inherited terminal and ready end are
    // not lost.
    if (::dup2(terminal, terminal_at) < 0 || ::dup2(ready, ready_at) < 0) {
        ::_exit(1);
    }
    ::close_range(0, terminal_at - 1, 0);
    bool ok = true;
    // Whole rounds of the mix, then what passes the count is closed: the
    // mix takes the lowest free descriptors, so 0 to count - 1 stay.
    constexpr int mix = sleeping_processes::mix;
    // Ceiling division. With 45 descriptors and a mix of 20, three rounds open 0 to 59, and
    // descriptors 45 to 59 are then closed.
    for (int round = 0; ok && round < (descriptors + mix - 1) / mix; ++round) {
        ok = open_mix(terminal_at, directory);
    }
    if (ok && descriptors % mix != 0) {
        ::close_range(static_cast<unsigned>(descriptors), static_cast<unsigned>(terminal_at - 1), 0);
    }
    const char answer = ok ? 'y' : 'n';
    // The result is ignored: a lost answer shows up in the parent as too few answers.
    static_cast<void>(::write(ready_at, &answer, 1));
    ::close_range(terminal_at, ~0U, 0);
    while (true) {
        ::pause();
    }
}

}  // namespace

// Forks count sleepers sharing one pseudo-terminal and the log directory, then blocks until each
// has answered.
sleeping_processes::sleeping_processes(int count, int descriptors) {
    std::string pattern = "/tmp/trajet-sleepers-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw_errno("mkdtemp");
    }
    directory_ = pattern;
    // The files are created empty and closed at once. The children reopen them for appending, and
    // open_mix fails if they are missing.
    for (int i = 0; i < file_count; ++i) {
        ::close(::open(file_path(directory_, i).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    // The private /dev is empty but for its terminals: /dev/null is made as
    // udev makes it (mem_class in drivers/char/mem.c: major 1, minor 3).
    struct stat null {};
    // A failing stat is taken to mean /dev has no null; mknod then needs privilege.
    if (::stat("/dev/null", &null) != 0 && ::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        throw_errno("mknod /dev/null");
    }
    master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    int unlock = 0;
    unsigned number = 0;
    // TIOCSPTLCK with 0 unlocks the slave side, and TIOCGPTN gives its number N, so the slave is
    // /dev/pts/N.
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
            // The child never comes back here, so it neither records pids nor forks further.
            sleep_with_descriptors(terminal_, ready[1], descriptors, directory_);
        }
        pids_.push_back(pid);
    }
    ::close(ready[1]);
    int answered = 0;
    bool all_ready = true;
    char answer = 0;
    // The loop stops early on end of file. With 3 children and one dead, answered stays 2 and the
    // constructor throws.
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
    // All children are killed before any is waited on, so each waitpid finds its child already
    // dying.
    for (const pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids_) {
        ::waitpid(pid, nullptr, 0);
    }
    ::close(terminal_);
    ::close(master_);
    // Only the log files are removed, because rmdir needs the directory empty.
    for (int i = 0; i < file_count; ++i) {
        ::unlink(file_path(directory_, i).c_str());
    }
    ::rmdir(directory_.c_str());
}

held_locks::held_locks(int count, uid_t uid) {
    std::string pattern = "/tmp/trajet-locks-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw_errno("mkdtemp");
    }
    directory_ = pattern;
    // A fresh tmpfs with mode 1777 lets the child create its lock files after dropping to uid;
    // mounting it needs privilege.
    if (::mount("tmpfs", directory_.c_str(), "tmpfs", 0, "mode=1777") != 0) {
        ::rmdir(directory_.c_str());
        throw_errno("tmpfs for the locks");
    }
    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        throw_errno("pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw_errno("fork");
    }
    if (pid_ == 0) {
        ::close(ready[0]);
        // The group id is taken as the same number as uid.
        const gid_t gid = uid;
        const bool ok =
            ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && lock_ranges(count, directory_);
        // Cleared by the change of user: set after it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, "lock-holder");
        const char answer = ok ? 'y' : 'n';
        static_cast<void>(::write(ready[1], &answer, 1));
        ::close(ready[1]);
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char answer = 0;
    const bool answered = ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (!answered || answer != 'y') {
        throw std::runtime_error("the lock holder could not take its locks");
    }
}

bool held_locks::lock_ranges(int count, const std::string& directory) {
    // The kernel checks each new POSIX lock against those of its file
    // (posix_lock_inode in fs/locks.c walks them all), so the locks are
    // spread over files of a thousand each, taken from the end so that each
    // is inserted first among its owner's.
    constexpr int per_file = 1000;
    // A count of 2,500 gives files 0, 1 and 2, holding 1000, 1000 and 500 locks.
    for (int file = 0; file * per_file < count; ++file) {
        // The descriptor stays open, because closing any descriptor of the file would drop this
        // process's locks on it.
        const int fd = ::open((directory + "/locked" + std::to_string(file)).c_str(), O_CREAT | O_RDWR, 0600);
        if (fd < 0) {
            return false;
        }
        const int in_file = std::min(per_file, count - file * per_file);
        for (int i = in_file - 1; i >= 0; --i) {
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            // Each lock covers byte 2i alone and leaves byte 2i+1 free, so neighbouring locks are
            // never merged into one.
            range.l_start = static_cast<off_t>(2) * i;
            range.l_len = 1;
            if (::fcntl(fd, F_SETLK, &range) != 0) {
                return false;
            }
        }
    }
    return true;
}

held_locks::~held_locks() {
    // MNT_DETACH lets the unmount go through even while the tmpfs is still in use, and rmdir then
    // removes the mount point.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::umount2(directory_.c_str(), MNT_DETACH);
    ::rmdir(directory_.c_str());
}

// Counts the /proc entries whose names start with 1 to 9, which are the process ids this process
// can see.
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

// Sums the entries of each /proc/<pid>/fd, skipping . and ..; a process whose fd directory cannot
// be opened adds nothing.
long visible_descriptors() {
    long count = 0;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc == nullptr ? nullptr : ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        DIR* descriptors = ::opendir(("/proc/" + std::string(static_cast<const char*>(entry->d_name)) + "/fd").c_str());
        while (const dirent* descriptor = descriptors == nullptr ? nullptr : ::readdir(descriptors)) {
            count += descriptor->d_name[0] == '.' ? 0 : 1;
        }
        if (descriptors != nullptr) {
            ::closedir(descriptors);
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return count;
}

}  // namespace trajet_bench
