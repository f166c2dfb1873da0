// What each call that can tell a descriptor's device costs, on another
// process's /proc/<pid>/fd/<n>: readlinkat (of five bytes, enough to tell
// "/dev/", and of a whole path), fstatat, fstatat of the link itself, and
// statx with AT_STATX_DONT_SYNC and STATX_TYPE; beside them what listing
// the descriptors costs per entry, opening a process's fd directory, and a
// bare system call. Over a sleeping process of 1,000 descriptors of a
// daemon's mix (sleepers.hpp), all of them in turn and each kind alone.
// Processor time of this thread, the median of 7 repetitions. Prints a
// Markdown table.

#include "private_dev.hpp"
#include "sleepers.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

double thread_seconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    constexpr double nanoseconds = 1e-9;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * nanoseconds;
}

// Nanoseconds a call of `call`, over `calls` calls, median of 7 repetitions.
double nanoseconds_per_call(int calls, const std::function<void(int)>& call) {
    constexpr int repetitions = 7;
    std::vector<double> each;
    for (int r = 0; r < repetitions; ++r) {
        const double start = thread_seconds();
        for (int i = 0; i < calls; ++i) {
            call(i);
        }
        constexpr double per_second = 1e9;
        each.push_back((thread_seconds() - start) * per_second / calls);
    }
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

// The descriptors of one kind: their names in the fd directory.
struct kind {
    std::string name;
    std::vector<std::string> descriptors;
};

int run() {
    if (const auto why = trajet_test::private_dev_unavailable()) {
        std::cerr << "descriptor_bench: " << *why << '\n';
        return 1;
    }
    trajet_test::private_dev dev;
    // Brings the private devpts whose terminal the sleeper holds.
    dev.add_pty("ttyUSB0");
    constexpr int descriptor_count = 1000;
    const trajet_bench::sleeping_processes sleeper(1, descriptor_count);
    const std::string directory = "/proc/" + std::to_string(sleeper.pids().front()) + "/fd";
    const int fd_directory = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_directory < 0) {
        std::perror(directory.c_str());
        return 1;
    }
    // The mix's places in each round of 20 (sleepers.cpp opens them in this
    // order from descriptor 0).
    constexpr int mix = trajet_bench::sleeping_processes::mix;
    const std::vector<std::pair<std::string, int>> places{
        {"/dev/null", 0},   {"pseudo-terminal slave", 1}, {"pipe", 3},     {"Unix socket", 7},
        {"UDP socket", 10}, {"regular file", 11},         {"eventfd", 17}, {"directory", 19}};
    std::vector<kind> kinds{{"all 1,000 in turn (the mix)", {}}};
    for (int n = 0; n < descriptor_count; ++n) {
        kinds.front().descriptors.push_back(std::to_string(n));
    }
    for (const auto& [name, place] : places) {
        kind one{name, {}};
        for (int n = place; n < descriptor_count; n += mix) {
            one.descriptors.push_back(std::to_string(n));
        }
        kinds.push_back(std::move(one));
    }

    constexpr int calls = 10'000;
    std::array<char, 4096> target{};
    std::cout << "| descriptor | readlinkat, 5 bytes | readlinkat, whole path | fstatat | fstatat, "
                 "AT_SYMLINK_NOFOLLOW | statx, AT_STATX_DONT_SYNC, STATX_TYPE |\n|---|---:|---:|---:|---:|---:|\n";
    for (const kind& k : kinds) {
        const auto name = [&](int i) {
            return k.descriptors[static_cast<std::size_t>(i) % k.descriptors.size()].c_str();
        };
        constexpr std::size_t dev_prefix = 5;
        const double short_link = nanoseconds_per_call(
            calls, [&](int i) { static_cast<void>(::readlinkat(fd_directory, name(i), target.data(), dev_prefix)); });
        const double whole_link = nanoseconds_per_call(calls, [&](int i) {
            static_cast<void>(::readlinkat(fd_directory, name(i), target.data(), target.size()));
        });
        struct stat file {};
        const double stat_followed =
            nanoseconds_per_call(calls, [&](int i) { static_cast<void>(::fstatat(fd_directory, name(i), &file, 0)); });
        const double stat_link = nanoseconds_per_call(
            calls, [&](int i) { static_cast<void>(::fstatat(fd_directory, name(i), &file, AT_SYMLINK_NOFOLLOW)); });
        struct statx extended {};
        const double statx_type = nanoseconds_per_call(calls, [&](int i) {
            static_cast<void>(::statx(fd_directory, name(i), AT_STATX_DONT_SYNC, STATX_TYPE, &extended));
        });
        std::printf("| %s | %.0f ns | %.0f ns | %.0f ns | %.0f ns | %.0f ns |\n", k.name.c_str(), short_link,
                    whole_link, stat_followed, stat_link, statx_type);
    }

    std::array<char, 32768> listing{};
    const double per_entry =
        nanoseconds_per_call(calls / 100,
                             [&](int) {
                                 ::lseek(fd_directory, 0, SEEK_SET);
                                 while (::getdents64(fd_directory, listing.data(), listing.size()) > 0) {
                                 }
                             }) /
        (descriptor_count + 2);
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string relative = directory.substr(std::string("/proc/").size());
    const double open_directory = nanoseconds_per_call(
        calls, [&](int) { ::close(::openat(proc, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); });
    const double bare_call = nanoseconds_per_call(calls, [](int) { static_cast<void>(::syscall(SYS_getppid)); });
    std::printf(
        "\n| call | cost |\n|---|---:|\n"
        "| getdents64 of <pid>/fd, per entry (a listing of %d) | %.0f ns |\n"
        "| openat and close of <pid>/fd | %.0f ns |\n"
        "| a bare system call (getppid) | %.0f ns |\n",
        descriptor_count, per_entry, open_directory, bare_call);
    ::close(proc);
    ::close(fd_directory);
    return 0;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& failure) {
        std::cerr << "descriptor_bench: " << failure.what() << '\n';
        return 1;
    }
}
