// The checks after open against the answers that real Linux drivers give,
// one row per driver or case, each naming the kernel code that answers.

#include "linux/tty_check.hpp"
#include "private_dev.hpp"
#include "pty.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using discovery::detail::driver_answer;
using discovery::detail::tty_verdict;

constexpr driver_answer ok{0, 0};
constexpr driver_answer set{0, 1};
constexpr driver_answer fails(int code) {
    return {code, 0};
}

struct driver_case {
    const char* label;
    const char* source;  // the kernel code whose answers the row gives
    driver_answer exclusive_mode;
    driver_answer settings;
    driver_answer modem_lines;
    driver_answer lock;
    tty_verdict verdict;
    std::string asked;  // the queries asked, in order: e(xclusive) s(ettings) m(odem) l(ock)
    friend void PrintTo(const driver_case& c, std::ostream* os) { *os << c.label; }
};

// Answers as the row's driver does, and notes each query asked.
class driver_answers final : public discovery::detail::tty_queries {
public:
    explicit driver_answers(const driver_case& c) : case_(c) {}
    driver_answer exclusive_mode() override { return note('e', case_.exclusive_mode); }
    driver_answer settings() override { return note('s', case_.settings); }
    driver_answer modem_lines() override { return note('m', case_.modem_lines); }
    driver_answer lock() override { return note('l', case_.lock); }
    [[nodiscard]] const std::string& asked() const { return asked_; }

private:
    driver_answer note(char query, driver_answer answer) {
        asked_ += query;
        return answer;
    }
    const driver_case& case_;
    std::string asked_;
};

class linux_drivers : public testing::TestWithParam<driver_case> {};

TEST_P(linux_drivers, decide_as_the_driver_answers) {
    driver_answers answers(GetParam());
    EXPECT_EQ(discovery::detail::check_opened_tty(answers), GetParam().verdict) << GetParam().source;
    EXPECT_EQ(answers.asked(), GetParam().asked);
}

// TIOCGEXCL is answered by tty_ioctl (drivers/tty/tty_io.c) for every
// terminal driver; TIOCMGET goes to the driver through tty_tiocmget, which
// answers ENOTTY (EINVAL on older kernels) when the driver has no tiocmget.
INSTANTIATE_TEST_SUITE_P(
    rows, linux_drivers,
    testing::Values(
        driver_case{"uart_slot_without_a_chip",
                    "serial_core.c: uart_port_startup returns 1 for PORT_UNKNOWN, uart_startup sets TTY_IO_ERROR, "
                    "uart_tiocmget answers -EIO",
                    ok, ok, fails(EIO), ok, tty_verdict::no_hardware, "em"},
        driver_case{"uart_16550a", "8250_port.c via serial_core.c uart_tiocmget: mctrl | get_mctrl", ok, ok,
                    driver_answer{0, 0x166}, ok, tty_verdict::usable, "eml"},
        driver_case{"pl011_ttyAMA", "amba-pl011.c pl011_get_mctrl via serial_core.c uart_tiocmget", ok, ok,
                    driver_answer{0, 0x026}, ok, tty_verdict::usable, "eml"},
        driver_case{"cdc_acm_ttyACM", "usb/class/cdc-acm.c acm_tty_tiocmget (TIOCGSERIAL type left PORT_UNKNOWN)", ok,
                    ok, driver_answer{0, 0x006}, ok, tty_verdict::usable, "eml"},
        driver_case{"ftdi_sio_ttyUSB", "usb/serial/ftdi_sio.c ftdi_tiocmget via usb-serial.c serial_tiocmget", ok, ok,
                    driver_answer{0, 0x166}, ok, tty_verdict::usable, "eml"},
        driver_case{"usb_serial_without_tiocmget", "usb/serial/usb-serial.c serial_tiocmget: -ENOTTY", ok, ok,
                    fails(ENOTTY), ok, tty_verdict::usable, "eml"},
        driver_case{"usb_serial_without_tiocmget_on_older_kernels", "usb-serial.c serial_tiocmget: -EINVAL", ok, ok,
                    fails(EINVAL), ok, tty_verdict::usable, "eml"},
        driver_case{"pseudo_terminal", "pty.c has no tiocmget: tty_tiocmget answers -ENOTTY", ok, ok, fails(ENOTTY), ok,
                    tty_verdict::usable, "eml"},
        driver_case{"line_hung_up_after_open", "tty_io.c hung_up_tty_ioctl: -EIO to every query", fails(EIO),
                    fails(EIO), fails(EIO), ok, tty_verdict::no_hardware, "e"},
        driver_case{"exclusive_mode_seen_by_root", "tty_io.c TIOCGEXCL: test_bit(TTY_EXCLUSIVE)", set, ok, ok, ok,
                    tty_verdict::exclusive, "e"},
        driver_case{"flock_held_by_another_program", "fs/locks.c flock_lock_inode: -EWOULDBLOCK", ok, ok, ok,
                    fails(EWOULDBLOCK), tty_verdict::locked, "eml"},
        driver_case{"posix_or_ofd_lock_of_an_unseen_holder",
                    "fs/locks.c fcntl_getlk: F_OFD_GETLK reports the conflicting lock, whoever owns it", ok, ok, ok,
                    fails(EWOULDBLOCK), tty_verdict::locked, "eml"},
        driver_case{"lock_failing_otherwise", "fs/locks.c: -ENOLCK says nothing about the port", ok, ok, ok,
                    fails(ENOLCK), tty_verdict::usable, "eml"},
        driver_case{"regular_file_or_fifo", "fs/ioctl.c vfs_ioctl: -ENOTTY; no line settings either", fails(ENOTTY),
                    fails(ENOTTY), fails(ENOTTY), ok, tty_verdict::not_a_terminal, "es"},
        driver_case{"kernel_before_3_8", "n_tty_ioctl does not know TIOCGEXCL: -ENOTTY; TCGETS answers", fails(ENOTTY),
                    ok, ok, ok, tty_verdict::usable, "esml"},
        driver_case{"qemu_user_without_tiocgexcl", "qemu-user 7.2 answers -ENOSYS to TIOCGEXCL", fails(ENOSYS), ok,
                    fails(ENOTTY), ok, tty_verdict::usable, "esml"},
        driver_case{"hung_up_on_a_kernel_before_3_8", "hung_up_tty_ioctl: -EIO to TCGETS too", fails(ENOTTY),
                    fails(EIO), fails(EIO), ok, tty_verdict::no_hardware, "es"}),
    [](const auto& test) { return std::string(test.param.label); });

// The hung-up row on a real kernel: a descriptor held on a pseudo-terminal
// whose other end then goes away. A fresh open of such a node fails at once
// instead (devpts removes it), so only a descriptor opened before shows it.
TEST(linux_kernel, a_line_hung_up_under_an_open_descriptor_answers_eio) {
    trajet_test::pty terminal;
    const int probe = ::open(terminal.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(discovery::detail::check_descriptor(probe), tty_verdict::usable);

    terminal.close_master();
    EXPECT_EQ(discovery::detail::check_descriptor(probe), tty_verdict::no_hardware);
    EXPECT_EQ(::open(terminal.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
    ::close(probe);
}

// The locks of a holder that the call could not see before opening (one
// outside its PID namespace) are still found on the descriptor, by the real
// kernel, for each kind: flock by contention, fcntl and OFD locks by
// F_OFD_GETLK, which takes none.
TEST(linux_kernel, locks_of_another_process_show_on_the_opened_descriptor) {
    for (const trajet_test::lock_kind kind :
         {trajet_test::lock_kind::flock, trajet_test::lock_kind::posix, trajet_test::lock_kind::ofd}) {
        trajet_test::pty terminal;
        terminal.close_slave();
        const trajet_test::lock_holder holder(terminal.name(), kind);
        const int probe = ::open(terminal.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_EQ(discovery::detail::check_descriptor(probe), tty_verdict::locked) << static_cast<int>(kind);
        ::close(probe);
    }
    trajet_test::pty free_terminal;
    const int probe = ::open(free_terminal.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(discovery::detail::check_descriptor(probe), tty_verdict::usable);
    ::close(probe);
}

}  // namespace
