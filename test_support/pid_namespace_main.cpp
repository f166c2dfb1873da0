// The main of the test programs that run trajet, trajet-survey or the
// library over the system: as root, the tests run in a PID namespace of their
// own, under a /proc of that namespace, so that every walk of /proc reads the
// tests' own processes (the holders they start among them) and the suite's
// time does not grow with the machine's processes. Elsewhere the tests run as
// they are: another user's walk stops at the first refused directory anyway.

#include "private_dev.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What failed, and errno's reason, on standard error.
void say_why(const char* what) {
    std::cerr << what << ": " << std::strerror(errno) << '\n';
}

[[noreturn]] void end_like(int status) {
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Waits for `child`, retrying on a signal; its wait status.
int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1 << 8U;
        }
    }
    return status;
}

// The namespace's first process: it mounts the namespace's /proc, starts the
// tests, which return from here, and reaps every process left to it (a
// program whose strace was killed, say) until the tests end; then it ends
// with them, which ends every process still in the namespace. It dies with
// the process that made it, which waits for it.
void start_the_namespace() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A proc mount shows the PID namespace of the process that mounts it
    // (proc_fill_super takes the mounter's, in fs/proc/root.c), so it is
    // mounted here, in the new namespace, after the mounts are made private.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        say_why("mount of the namespace's /proc");
        ::_exit(1);
    }
    const pid_t tests = ::fork();
    if (tests < 0) {
        say_why("fork");
        ::_exit(1);
    }
    if (tests == 0) {
        return;
    }
    for (;;) {
        int status = 0;
        const pid_t ended = ::wait(&status);
        if (ended == tests) {
            end_like(status);
        }
        if (ended < 0 && errno != EINTR) {
            ::_exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
            say_why("no PID namespace for the tests");
            if (trajet_test::running_in_ci()) {
                return 1;
            }
        } else {
            const pid_t init = ::fork();
            if (init < 0) {
                say_why("fork");
                return 1;
            }
            if (init > 0) {
                end_like(wait_for(init));
            }
            start_the_namespace();
        }
    }
    return RUN_ALL_TESTS();
}
