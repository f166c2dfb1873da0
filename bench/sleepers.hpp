#pragma once

// Benchmark support: sleeping processes that hold the descriptors a daemon or
// a shell's job holds, for the scans of every process's open files.

#include <string>
#include <vector>

#include <sys/types.h>

namespace trajet_bench {

// `count` processes, each holding `descriptors` descriptors in this mix,
// repeated (and cut short where the count is no multiple of 20): /dev/null, a pseudo-terminal twice (the
// session's terminal, which no candidate names), two pipes, a Unix socket
// pair, a Unix and a UDP socket, six regular files, an eventfd, an epoll
// and a directory. Needs the private /dev of trajet_test::private_dev (its
// /dev/ptmx gives the terminal); the processes live as long as this.
class sleeping_processes {
public:
    static constexpr int mix = 20;

    sleeping_processes(int count, int descriptors);
    sleeping_processes(const sleeping_processes&) = delete;
    sleeping_processes& operator=(const sleeping_processes&) = delete;
    sleeping_processes(sleeping_processes&&) = delete;
    sleeping_processes& operator=(sleeping_processes&&) = delete;
    ~sleeping_processes();

    [[nodiscard]] const std::vector<pid_t>& pids() const { return pids_; }

private:
    std::vector<pid_t> pids_;
    std::string directory_;
    int master_ = -1;
    int terminal_ = -1;
};

// A process of the user `uid` (and the group of that number) holding
// `count` POSIX locks, on alternate bytes of files in a tmpfs of its own,
// as long as this object lives: a line each in /proc/locks. Needs root.
class held_locks {
public:
    held_locks(int count, uid_t uid);
    held_locks(const held_locks&) = delete;
    held_locks& operator=(const held_locks&) = delete;
    held_locks(held_locks&&) = delete;
    held_locks& operator=(held_locks&&) = delete;
    ~held_locks();

private:
    static bool lock_ranges(int count, const std::string& directory);

    pid_t pid_ = -1;
    std::string directory_;
};

// The number of processes that /proc lists now, this one included.
[[nodiscard]] int visible_processes();

// The number of descriptors open in the processes that /proc lists now, as
// their /proc/<pid>/fd directories list them to this process.
[[nodiscard]] long visible_descriptors();

}  // namespace trajet_bench
