// This is the watch on POSIX systems. SIGINT and SIGTERM set a flag and
// interrupt the watcher (both async-signal-safe), so a signal that comes just
// before a wait still ends it at once. Standard output is polled beside the
// watcher's descriptor: a pipe whose reader has gone shows POLLERR (pipe_poll
// in fs/pipe.c), a terminal hung up POLLHUP, while a file or /dev/null, which
// are always ready, show neither when no event is asked for.

#include "system_watch.hpp"

#include <cerrno>
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <csignal>
#include <system_error>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace survey {
namespace {

volatile std::sig_atomic_t stop_asked = 0;

extern "C" void ask_to_stop(int) {
    stop_asked = 1;
    library_watch::interrupt_wait();
}

bool output_closed(int timeout_ms) {
    pollfd output{STDOUT_FILENO, 0, 0};
    return ::poll(&output, 1, timeout_ms) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

class posix_watch final : public library_watch {
public:
    posix_watch(discovery::probe_mode mode, const discovery::port_list& names) : library_watch(mode, names) {
        struct sigaction action {};
        action.sa_handler = ask_to_stop;  // NOLINT(cppcoreguidelines-pro-type-union-access): as POSIX defines it
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait that a signal interrupts returns.
        for (const int signal : {SIGINT, SIGTERM}) {
            ::sigaction(signal, &action, nullptr);
        }
    }
    posix_watch(const posix_watch&) = delete;
    posix_watch& operator=(const posix_watch&) = delete;
    posix_watch(posix_watch&&) = delete;
    posix_watch& operator=(posix_watch&&) = delete;
    ~posix_watch() override {
        for (const int signal : {SIGINT, SIGTERM}) {
            static_cast<void>(std::signal(signal, SIG_DFL));
        }
    }

    [[nodiscard]] watch_step next() override { return step_until(std::nullopt); }
    [[nodiscard]] watch_step next_until(std::chrono::steady_clock::time_point deadline) override {
        return step_until(deadline);
    }

private:
    [[nodiscard]] watch_step step_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            if (stop_asked != 0) {
                return {watch_step::kind::stopped, {}, {}, {}};
            }
            // How long this wait may last: for ever without a deadline.
            std::optional<std::chrono::milliseconds> left;
            if (deadline) {
                left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left->count() <= 0) {
                    return {watch_step::kind::timed_out, {}, {}, {}};
                }
            }
            std::vector<discovery::port_event> events;
            const int descriptor = watcher().descriptor();
            if (descriptor >= 0) {
                std::array<pollfd, 2> ready{pollfd{descriptor, POLLIN, 0}, pollfd{STDOUT_FILENO, 0, 0}};
                const int timeout = left ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                               left->count(), std::numeric_limits<int>::max()))
                                         : -1;
                const int polled = ::poll(ready.data(), ready.size(), timeout);
                if (polled < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    throw std::system_error(errno, std::generic_category(), "poll");
                }
                if (polled == 0) {
                    continue;
                }
                if ((ready[1].revents & (POLLERR | POLLHUP)) != 0) {
                    return {watch_step::kind::output_closed, {}, {}, {}};
                }
                events = watcher().wait(std::chrono::milliseconds(0));
            } else {
                events = watcher().wait(left ? std::min(*left, watch_poll_interval) : watch_poll_interval);
                if (output_closed(0)) {
                    return {watch_step::kind::output_closed, {}, {}, {}};
                }
            }
            if (std::optional<watch_step> step = changes_now(std::move(events))) {
                return std::move(*step);
            }
        }
    }
};

}  // namespace

std::unique_ptr<watch> start_system_watch(discovery::probe_mode mode, const discovery::port_list& names) {
    return std::make_unique<posix_watch>(mode, names);
}

}  // namespace survey
