// The checks after open on POSIX systems other than Linux (macOS, Cygwin),
// which have no query for exclusive mode, no known answer for a UART slot
// without a chip, and no table of locks to read.

#include "hooks.hpp"

#include <cerrno>

#include <sys/file.h>
#include <termios.h>

namespace discovery::detail {

tty_verdict check_descriptor(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return tty_verdict::not_a_terminal;
    }
    // The close that ends the probe releases the lock, when it was taken;
    // any failure but contention says nothing about the port.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return tty_verdict::locked;
    }
    return tty_verdict::usable;
}

}  // namespace discovery::detail
