// Every interval the watch is told to look at every candidate again;
// between two looks it sleeps in poll() on a pipe that interrupt() writes
// to (write is async-signal-safe, so a signal handler may call it).

#include "hooks.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

class polling_source final : public watch_source {
public:
    polling_source(std::chrono::milliseconds interval, std::error_code refusal, std::string refused_call)
        : schedule_(interval) {
        method_.refusal = refusal;
        method_.refused_call = std::move(refused_call);
        if (::pipe(wake_.data()) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
        for (const int fd : wake_) {
            if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
                const int code = errno;
                close_pipe();
                throw std::system_error(code, std::generic_category(), "fcntl");
            }
        }
    }
    polling_source(const polling_source&) = delete;
    polling_source& operator=(const polling_source&) = delete;
    polling_source(polling_source&&) = delete;
    polling_source& operator=(polling_source&&) = delete;
    ~polling_source() override { close_pipe(); }

    [[nodiscard]] watch_notices wait(std::chrono::milliseconds timeout) override {
        watch_notices notices;
        const auto wait_for = schedule_.wait_for(timeout);
        pollfd wake{wake_[0], POLLIN, 0};
        const int ready = ::poll(&wake, 1, wait_for.count() > INT_MAX ? INT_MAX : static_cast<int>(wait_for.count()));
        if (ready < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        std::array<char, 64> drained{};
        notices.interrupted = ready < 0 || ::read(wake_[0], drained.data(), drained.size()) > 0;
        notices.everything = schedule_.due();
        notices.stable_names = notices.everything;
        return notices;
    }

    void wake_at(std::optional<watch_clock::time_point>) override {}

    [[nodiscard]] int descriptor() const noexcept override { return -1; }

    [[nodiscard]] watch_method method() const override { return method_; }

    void interrupt() noexcept override {
        // A write can fail only when the pipe is full (EAGAIN), and a full
        // pipe already wakes the wait.
        const char one = 1;
        const ssize_t written = ::write(wake_[1], &one, 1);
        static_cast<void>(written);
    }

private:
    void close_pipe() noexcept {
        for (const int fd : wake_) {
            ::close(fd);
        }
    }

    look_schedule schedule_;
    watch_method method_;
    std::array<int, 2> wake_{-1, -1};
};

}  // namespace

std::unique_ptr<watch_source> polling_watch_source(std::chrono::milliseconds interval, std::error_code refusal,
                                                   std::string refused_call) {
    return std::make_unique<polling_source>(interval, refusal, std::move(refused_call));
}

}  // namespace discovery::detail
