#pragma once


namespace discovery::detail {

// What the read-only checks after a successful open say of the device.
enum class tty_verdict {
    usable,          // a terminal that nothing holds and that answers
    not_a_terminal,  // a file, a pipe or a device that is no terminal
    no_hardware,     // EIO: a UART slot with no chip, or a line hung up
    exclusive,       // another program set exclusive mode (root opens past it)
    locked,          // another program holds a file lock on it
};

// Checks a descriptor that a probe has just opened, with queries that change
// nothing the close does not undo. A lock that the call could see was
// decided before opening; these checks find the locks of holders it could
// not see.
[[nodiscard]] tty_verdict check_descriptor(int fd);

}  // namespace discovery::detail
