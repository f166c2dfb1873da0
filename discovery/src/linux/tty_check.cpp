// The read-only checks that follow a successful open on Linux, asked of the
// driver through the terminal layer.

#include "linux/tty_check.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace discovery::detail {
namespace {

// The queries made on a real descriptor.
class descriptor_queries final : public tty_queries {
public:
    explicit descriptor_queries(int fd) noexcept : fd_(fd) {}

    driver_answer exclusive_mode() override {
        int exclusive = 0;
        const int result = ::ioctl(fd_, TIOCGEXCL, &exclusive);
        return answer(result, exclusive);
    }
    driver_answer settings() override {
        termios settings{};
        return answer(::tcgetattr(fd_, &settings), 0);
    }
    driver_answer modem_lines() override {
        int lines = 0;
        const int result = ::ioctl(fd_, TIOCMGET, &lines);
        return answer(result, lines);
    }
    driver_answer lock() override {
        // The kernel's table left out the locks of holders outside this PID
        // namespace (locks_show in fs/locks.c skips a lock whose owner has
        // no PID here), and could not be read everywhere. The file itself
        // still tells: a non-blocking flock contends with any flock, and the
        // close that ends the probe releases it; F_OFD_GETLK reports a
        // POSIX or OFD lock that would conflict, and takes none.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            return {errno, 0};
        }
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        if (::fcntl(fd_, F_OFD_GETLK, &region) == 0 && region.l_type != F_UNLCK) {
            return {EWOULDBLOCK, 0};
        }
        return {0, 0};
    }

private:
    // Reads errno at once, before anything else can change it.
    static driver_answer answer(int result, int value) noexcept {
        return result == 0 ? driver_answer{0, value} : driver_answer{errno, 0};
    }
    int fd_;
};

}  // namespace

tty_verdict check_opened_tty(tty_queries& ask) {
    // TIOCGEXCL is answered by the terminal layer itself (tty_ioctl in
    // drivers/tty/tty_io.c), before any driver, so it tells a terminal from
    // anything else and reads the exclusive flag, which root must check for
    // itself because the kernel lets root open past it. A line hung up after
    // the open answers EIO to every query (hung_up_tty_ioctl).
    const driver_answer exclusive = ask.exclusive_mode();
    if (exclusive.error == EIO) {
        return tty_verdict::no_hardware;
    }
    if (exclusive.error != 0) {
        // Kernels before 3.8 (and qemu-user) do not know TIOCGEXCL: the line
        // settings tell a terminal instead.
        const driver_answer settings = ask.settings();
        if (settings.error == EIO) {
            return tty_verdict::no_hardware;
        }
        if (settings.error != 0) {
            return tty_verdict::not_a_terminal;
        }
    } else if (exclusive.value != 0) {
        return tty_verdict::exclusive;
    }

    // A UART slot that the kernel registered without finding a chip still
    // opens: uart_port_startup (drivers/tty/serial/serial_core.c) refuses a
    // port of unknown type, uart_startup then sets TTY_IO_ERROR, and from
    // then on uart_tiocmget answers EIO. Every other answer says nothing
    // against the port: USB and CDC-ACM drivers give the lines, and a driver
    // without the query (a pseudo-terminal, a generic USB serial driver)
    // makes tty_tiocmget answer ENOTTY, or EINVAL on older kernels. The
    // serial type from TIOCGSERIAL cannot be used instead: cdc-acm and every
    // usb-serial driver leave it PORT_UNKNOWN.
    const driver_answer modem = ask.modem_lines();
    if (modem.error == EIO) {
        return tty_verdict::no_hardware;
    }

    // Only contention says that another program holds the port; any other
    // failure of the lock says nothing about it.
    const driver_answer lock = ask.lock();
    if (lock.error == EWOULDBLOCK) {
        return tty_verdict::locked;
    }
    return tty_verdict::usable;
}

tty_verdict check_descriptor(int fd) {
    descriptor_queries ask(fd);
    return check_opened_tty(ask);
}

}  // namespace discovery::detail
