// The PID namespace of the tests (pid_namespace_main.cpp): a program that a
// test runs as root sees in /proc the namespace's processes and no other,
// the holders that the test starts among them.

#include "private_dev.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

TEST(pid_namespace, a_program_run_as_root_sees_only_the_tests_processes) {
    if (::geteuid() != 0) {
        if (trajet_test::running_in_ci()) {
            FAIL() << "CI must run as root";
        }
        GTEST_SKIP() << "only a run as root has a PID namespace of its own";
    }
    TRAJET_REQUIRE_PRIVATE_DEV();
    trajet_test::private_dev dev;
    trajet_test::pseudo_terminal& port = dev.add_pty("ttyUSB0");
    const trajet_test::lock_holder holder(port.path(), trajet_test::lock_kind::flock);

    // The shell lists /proc by its own glob, starting no other process.
    trajet_test::program_run run;
    run.command = {"/bin/sh", "-c", "echo $$; cd /proc && echo [0-9]*"};
    const trajet_test::program_result r = trajet_test::run_program(run);
    ASSERT_EQ(r.status, 0) << r.err;

    std::istringstream words(r.out);
    std::string shell;
    words >> shell;
    std::set<std::string> listed;
    for (std::string pid; words >> pid;) {
        listed.insert(pid);
    }
    // The namespace's first process, the tests, the holder and the shell.
    EXPECT_EQ(listed, (std::set<std::string>{"1", std::to_string(::getpid()), std::to_string(holder.pid()), shell}))
        << r.out;
}

}  // namespace
