// The standard streams on POSIX are read and written on descriptors 0, 1 and
// 2, with no buffer of the C or C++ library in between.

#include "console.hpp"
#include "console_read.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace trajet {
namespace {

// Waits until `fd` is ready, for a descriptor left non-blocking by whoever
// handed it over. False when the wait itself fails.
bool wait_for(int fd, short events) {
    pollfd ready{fd, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::error_code write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        const bool again = written < 0 && (errno == EINTR || (errno == EAGAIN && wait_for(fd, POLLOUT)));
        if (!again) {
            return {written < 0 ? errno : EIO, std::generic_category()};
        }
    }
    return {};
}

class posix_console final : public console {
public:
    posix_console() {
        // A reader that has gone away must give a write error that the
        // dialogue reports, not a silent death by SIGPIPE. Cannot fail for a
        // valid signal number.
        static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    }

    [[nodiscard]] std::error_code write_out(std::string_view text) override { return write_all(STDOUT_FILENO, text); }
    [[nodiscard]] std::error_code write_err(std::string_view text) override { return write_all(STDERR_FILENO, text); }

    [[nodiscard]] line_read read_line() override {
        line_read result;
        try {
            // Read in pieces as large as a pipe holds; what follows the line
            // break is not needed. Left uninitialised, the piece takes no
            // more memory than a read fills: zeroed on the stack, it had
            // made 64 KiB of a run's peak memory.
            const auto piece = std::make_unique_for_overwrite<std::array<char, 65536>>();
            input_line line;
            while (true) {
                const ssize_t count = ::read(STDIN_FILENO, piece->data(), piece->size());
                if (count < 0 && (errno == EINTR || (errno == EAGAIN && wait_for(STDIN_FILENO, POLLIN)))) {
                    continue;
                }
                if (count < 0 && errno == EBADF) {
                    // No standard input at all: nothing to read, as at its end.
                    result.status = line_status::end_of_input;
                    return result;
                }
                if (count < 0) {
                    result.status = line_status::read_error;
                    result.error = {errno, std::generic_category()};
                    return result;
                }
                if (count == 0 || line.take({piece->data(), static_cast<std::size_t>(count)})) {
                    std::optional<std::string> taken = line.finish();
                    result.status = taken ? line_status::line : line_status::end_of_input;
                    result.line = std::move(taken).value_or(std::string());
                    return result;
                }
            }
        } catch (const std::bad_alloc&) {
            result.line = std::string();
            result.status = line_status::out_of_memory;
            return result;
        }
    }
};

}  // namespace

std::optional<std::size_t> output_line_columns() {
    // tty_ioctl(4): TIOCGWINSZ gives the size that the terminal's emulator
    // last set, and fails with ENOTTY on a pipe or a file; a pseudo-terminal
    // whose size was never set tells 0 columns.
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return size.ws_col;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

console& standard_console() {
    static posix_console streams;
    return streams;
}

}  // namespace trajet
