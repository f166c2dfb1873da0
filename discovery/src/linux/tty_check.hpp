#pragma once

// The checks after an open on Linux, over a seam of queries so that the
// answers of real drivers can be played back in tests.

#include "hooks.hpp"

namespace discovery::detail {

// What a driver answered to one query: 0 and the value it gave, or the errno
// the query failed with.
struct driver_answer {
    int error = 0;
    int value = 0;
};

// The read-only queries that follow a successful open on Linux. Each call
// asks the device once; nothing here changes its state for longer than the
// descriptor lives.
class tty_queries {
public:
    tty_queries() = default;
    tty_queries(const tty_queries&) = delete;
    tty_queries& operator=(const tty_queries&) = delete;
    virtual ~tty_queries() = default;

    // ioctl TIOCGEXCL: the value is nonzero when the line is in exclusive mode.
    virtual driver_answer exclusive_mode() = 0;
    // tcgetattr: only terminals have line settings.
    virtual driver_answer settings() = 0;
    // ioctl TIOCMGET: the modem lines.
    virtual driver_answer modem_lines() = 0;
    // Whether another program holds a lock on the file: EWOULDBLOCK when it
    // does, as flock(LOCK_EX | LOCK_NB) answers.
    virtual driver_answer lock() = 0;

protected:
    tty_queries(tty_queries&&) = default;
    tty_queries& operator=(tty_queries&&) = default;
};

// Asks the queries in order and stops at the first answer that decides, so
// that a usable port costs three queries and a refused one fewer.
[[nodiscard]] tty_verdict check_opened_tty(tty_queries& ask);

}  // namespace discovery::detail
