#pragma once

// Benchmark support: sleeping processes that hold the descriptors a daemon or
// a shell's job holds, for the scans of every process's open files.

#include <string>
#include <vector>

#include <sys/types.h>

namespace trajet_bench {

// `count` processes, each holding `descriptors` descriptors (a multiple of
// 20) in this mix, repeated: /dev/null, a pseudo-terminal twice (the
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

private:
    std::vector<pid_t> pids_;
    std::string directory_;
    int master_ = -1;
    int terminal_ = -1;
};

// The number of processes that /proc lists now, this one included.
[[nodiscard]] int visible_processes();

}  // namespace trajet_bench
