#pragma once

// A file descriptor that is closed with its owner, for the POSIX sources.

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace discovery::detail {

class file_descriptor {
public:
    // Takes `fd`, which may be -1 (nothing to close).
    explicit file_descriptor(int fd) noexcept : fd_(fd) {}

    // Takes the result of `call`, which gave `fd`; throws std::system_error
    // with errno and the call's name when it failed (-1).
    file_descriptor(int fd, const char* call) : fd_(fd) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), call);
        }
    }

    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    file_descriptor(file_descriptor&&) = delete;
    file_descriptor& operator=(file_descriptor&&) = delete;

    // Never retried: after EINTR the descriptor is already gone on Linux.
    ~file_descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace discovery::detail
