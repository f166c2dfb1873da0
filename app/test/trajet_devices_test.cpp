// The built trajet program against real kernel devices in a private /dev:
// pseudo-terminals under many names, and every kind of thing that must not
// be listed. Most runs answer with a line that is no trip number, so that the
// first line is checked without the final pause.

#include "exclusive_mode.hpp"
#include "private_dev.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using trajet_test::first_line;
using trajet_test::private_dev;
using trajet_test::program_result;

std::string prompt_line() {
    return "Pour quitter le programme appuyer sur une touche du clavier\n";
}

// list notation of full paths, for names that need no escaping.
std::string listed(const std::vector<std::string>& paths) {
    std::string line = "[";
    for (const std::string& path : paths) {
        line += (line.size() > 1 ? ", '" : "'") + path + "'";
    }
    return line + "]";
}

// The first output line of a run that stops at a rejected trip number.
std::string ports_line(bool as_nobody = false) {
    const program_result r = trajet_test::run_program(TRAJET_PROGRAM, "x\n", as_nobody);
    EXPECT_EQ(r.status, 2) << r.err;
    return first_line(r.out);
}

class descriptor {
public:
    explicit descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    descriptor(descriptor&&) = delete;
    descriptor& operator=(descriptor&&) = delete;
    ~descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

TEST(trajet_devices, lists_serial_names_in_directory_order_and_nothing_else_that_opens) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    for (const char* name : {"ttyS0", "tty", "ttyUSB0", "tty0", "TTYS0", "ttyACM0", "tty1"}) {
        dev.add_pty(name);
    }
    EXPECT_EQ(ports_line(), listed(private_dev::in_listing_order({"ttyS0", "ttyUSB0", "ttyACM0"})));
}

TEST(trajet_devices, leaves_out_what_cannot_serve_as_a_serial_port_now) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyGood");
    dev.add_pty("ttyHungUp").hang_up();
    std::ofstream("/dev/ttyFile") << "data";
    ASSERT_EQ(::mkfifo("/dev/ttyFifo", 0600), 0);
    ASSERT_EQ(::mkdir("/dev/ttyDir", 0755), 0);
    ASSERT_EQ(::symlink("pts/9999", "/dev/ttyGone"), 0);
    ASSERT_EQ(::symlink("ttyLoop", "/dev/ttyLoop"), 0);
    const descriptor locked(dev.add_pty("ttyLocked").path());
    ASSERT_EQ(::flock(locked.get(), LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(ports_line(), "['/dev/ttyGood']");
}

TEST(trajet_devices, leaves_out_ports_in_exclusive_mode) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyGood");
    const descriptor exclusive(dev.add_pty("ttyExclusive").path());
    ASSERT_EQ(::ioctl(exclusive.get(), TIOCEXCL), 0);
    TRAJET_REQUIRE_EXCLUSIVE_MODE_QUERY(exclusive.get());

    EXPECT_EQ(ports_line(), "['/dev/ttyGood']");
}

TEST(trajet_devices, as_nobody_leaves_out_root_only_and_exclusive_ports) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    private_dev dev;
    dev.add_pty("ttyOpen").set_mode(0666);
    dev.add_pty("ttyRootOnly").set_mode(0600);
    trajet_test::pseudo_terminal& exclusive_pty = dev.add_pty("ttyExclusive");
    exclusive_pty.set_mode(0666);
    const descriptor exclusive(exclusive_pty.path());
    ASSERT_EQ(::ioctl(exclusive.get(), TIOCEXCL), 0);

    EXPECT_EQ(ports_line(true), "['/dev/ttyOpen']");
}

TEST(trajet_devices, names_with_a_quote_or_a_backslash_are_listed_escaped) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyQ'uote");
    dev.add_pty("ttyB\\ack");
    std::string expected = "[";
    for (const std::string& path : private_dev::in_listing_order({"ttyQ'uote", "ttyB\\ack"})) {
        expected += expected.size() > 1 ? ", " : "";
        expected += path == "/dev/ttyQ'uote" ? R"('/dev/ttyQ\'uote')" : R"('/dev/ttyB\ack')";
    }
    EXPECT_EQ(ports_line(), expected + "]");
}

TEST(trajet_devices, empty_dev_gives_an_empty_list_and_the_whole_dialogue) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const private_dev dev;
    const program_result r = trajet_test::run_program(TRAJET_PROGRAM, "42\n");
    EXPECT_EQ(r.out, "[]\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  42\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(trajet_devices, full_dialogue_with_a_port) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyUSB0");
    const program_result r = trajet_test::run_program(TRAJET_PROGRAM, " +007 ");
    EXPECT_EQ(r.out, "['/dev/ttyUSB0']\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  7\n");
    EXPECT_EQ(r.status, 0);
}

TEST(trajet_devices, dev_that_cannot_be_listed_gives_an_empty_list) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    private_dev dev;
    dev.add_pty("ttyS0").set_mode(0666);
    ASSERT_EQ(::chmod("/dev", 0311), 0);
    EXPECT_EQ(ports_line(true), "[]");
}

TEST(trajet_devices, probing_reads_writes_and_changes_nothing) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    std::vector<trajet_test::pseudo_terminal*> ptys;
    std::vector<trajet_test::terminal_state> before;
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"}) {
        trajet_test::pseudo_terminal& pty = dev.add_pty(name);
        ptys.push_back(&pty);
        // Raw, so that a byte waiting for the port is neither echoed nor held
        // back in a line; then one such byte, once the port has it: what the
        // master writes reaches the port through a work queue
        // (flush_to_ldisc in drivers/tty/tty_buffer.c), which a loaded
        // machine may run only after the probe. The slave is closed again:
        // a port that a process holds is not opened at all. Its settings are
        // read through the master, where the line-setting ioctls act on the
        // slave's (tty_mode_ioctl in drivers/tty/tty_ioctl.c).
        const descriptor slave(pty.path());
        termios raw{};
        ASSERT_EQ(::tcgetattr(slave.get(), &raw), 0);
        ::cfmakeraw(&raw);
        ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &raw), 0);
        ASSERT_EQ(::write(pty.master(), "x", 1), 1);
        pollfd arrived{slave.get(), POLLIN, 0};
        constexpr int enough_ms = 10000;
        ASSERT_EQ(::poll(&arrived, 1, enough_ms), 1) << "the byte never reached " << pty.path();
        before.push_back(trajet_test::read_terminal_state(pty.master()));
    }

    EXPECT_EQ(ports_line(), listed(private_dev::in_listing_order({"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"})));

    for (std::size_t i = 0; i < ptys.size(); ++i) {
        EXPECT_TRUE(trajet_test::read_terminal_state(ptys[i]->master()) == before[i]) << ptys[i]->path() << " changed";
        const descriptor slave(ptys[i]->path());
        int waiting = 0;
        ASSERT_EQ(::ioctl(slave.get(), FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 1) << "the byte for " << ptys[i]->path() << " was read";
        ASSERT_EQ(::fcntl(ptys[i]->master(), F_SETFL, O_NONBLOCK), 0);
        char byte = 0;
        EXPECT_EQ(::read(ptys[i]->master(), &byte, 1), -1) << "a byte was written to " << ptys[i]->path();
        EXPECT_EQ(errno, EAGAIN);
    }
}

// Pseudo-terminals made to answer as real drivers do (see
// test_support/driver_shapes.cpp): USB adapters and boards are listed, and
// only the UART slot without a chip and the line hung up are left out.
TEST(trajet_devices, usb_and_board_ports_are_listed_and_an_empty_uart_slot_is_not) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    const std::vector<std::pair<std::string, std::string>> shapes{{"ttyS2", "uart_16550a"},
                                                                  {"ttyS3", "uart_without_chip"},
                                                                  {"ttyAMA0", "pl011"},
                                                                  {"ttyACM0", "cdc_acm"},
                                                                  {"ttyUSB0", "usb_serial"},
                                                                  {"ttyUSB1", "usb_serial"},
                                                                  {"ttyGS0", "no_serial_queries"},
                                                                  {"ttyS4", "hung_up"}};
    std::string setting = "TRAJET_DRIVER_SHAPES=";
    for (const auto& [name, shape] : shapes) {
        dev.add_pty(name);
        setting.append(name).append("=").append(shape).append(",");
    }
    trajet_test::program_run run;
    run.command = trajet_test::program_command(TRAJET_PROGRAM);
    run.input = "x\n";
    // An instrumented program must let the shim come before its runtime.
    run.environment = {setting, "LD_PRELOAD=" TRAJET_DRIVER_SHAPES, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const program_result r = trajet_test::run_program(run);

    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(first_line(r.out),
              listed(private_dev::in_listing_order({"ttyS2", "ttyAMA0", "ttyACM0", "ttyUSB0", "ttyUSB1", "ttyGS0"})));
}

// Held ports seen without opening them or taking a lock: any kernel file
// lock that another process holds on the node, as /proc/locks lists it, a
// UUCP lock file whose process is alive, and a process that only has the
// port open. A port whose lock file is stale, and one with a link in place
// of a lock file, are free.
TEST(trajet_devices, ports_that_another_program_holds_or_locked_are_in_use) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    const trajet_test::private_lock_directory lock_directory;
    dev.add_pty("ttyFree");
    const trajet_test::lock_holder flocked(dev.add_pty("ttyFlock").path(), trajet_test::lock_kind::flock);
    const trajet_test::lock_holder posix(dev.add_pty("ttyPosix").path(), trajet_test::lock_kind::posix);
    const trajet_test::lock_holder ofd(dev.add_pty("ttyOfd").path(), trajet_test::lock_kind::ofd);
    const trajet_test::lock_holder open_only(dev.add_pty("ttyOpen").path(), trajet_test::lock_kind::none);
    dev.add_pty("ttyReserved");
    lock_directory.add_lock_file("ttyReserved", open_only.pid());
    dev.add_pty("ttyStale");
    lock_directory.add_lock_file("ttyStale", trajet_test::unused_pid());
    // A link where a lock file should be is never followed, even to a file
    // that names a live process.
    dev.add_pty("ttyLinked");
    std::ofstream("/dev/lock-elsewhere") << trajet_test::lock_file_text(open_only.pid());
    ASSERT_EQ(::symlink("/dev/lock-elsewhere", "/run/lock/LCK..ttyLinked"), 0);

    EXPECT_EQ(ports_line(), listed(private_dev::in_listing_order({"ttyFree", "ttyStale", "ttyLinked"})));
}

// Where /proc hides other users' processes (hidepid=invisible), a port that
// a root program reserves with a lock file is still not listed to nobody.
TEST(trajet_devices, a_lock_file_of_a_process_hidden_from_nobody_reserves_its_port) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    private_dev dev;
    const trajet_test::private_lock_directory lock_directory;
    dev.add_pty("ttyFree").set_mode(0666);
    dev.add_pty("ttyReserved").set_mode(0666);
    const long root_program = ::getpid();
    lock_directory.add_lock_file("ttyReserved", root_program);
    const trajet_test::private_proc proc("hidepid=invisible");
    ASSERT_TRUE(trajet_test::hidden_from_nobody(root_program)) << "/proc must hide the root program from nobody";

    EXPECT_EQ(ports_line(true), "['/dev/ttyFree']");
}

// Where /proc/locks cannot be read, a non-blocking flock still shows a port
// locked that way (and only that way).
TEST(trajet_devices, without_the_kernel_lock_table_an_flock_still_shows) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_NOBODY();
    private_dev dev;
    dev.add_pty("ttyFree").set_mode(0666);
    trajet_test::pseudo_terminal& locked = dev.add_pty("ttyFlock");
    locked.set_mode(0666);
    const trajet_test::lock_holder flocked(locked.path(), trajet_test::lock_kind::flock);
    // A file that nobody may read, over /proc/locks for this test only.
    std::ofstream("/dev/locks-hidden") << "";
    ASSERT_EQ(::chmod("/dev/locks-hidden", 0), 0);
    ASSERT_EQ(::mount("/dev/locks-hidden", "/proc/locks", nullptr, MS_BIND, nullptr), 0);
    trajet_test::program_run reader;
    reader.command = {"/usr/bin/head", "-c", "1", "/proc/locks"};
    reader.as_nobody = true;
    EXPECT_NE(trajet_test::run_program(reader).status, 0) << "the table must be out of nobody's reach";
    const std::string line = ports_line(true);
    ::umount2("/proc/locks", MNT_DETACH);

    EXPECT_EQ(line, "['/dev/ttyFree']");
}

TEST(trajet_devices, five_hundred_ports_are_all_listed_in_directory_order) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) {
        names.push_back("ttyUSB" + std::to_string(i));
        dev.add_pty(names.back());
    }
    EXPECT_EQ(ports_line(), listed(private_dev::in_listing_order(names)));
}

}  // namespace
