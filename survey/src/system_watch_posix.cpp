// This is the watch on POSIX systems. SIGINT and SIGTERM set a flag and
// interrupt the watcher (both async-signal-safe), so a signal that comes just
// before a wait still ends it at once. Standard output is polled beside the
// watcher's descriptor: a pipe whose reader has gone shows POLLERR (pipe_poll
// in fs/pipe.c), a terminal hung up POLLHUP, while a file or /dev/null, which
// are always ready, show neither when no event is asked for.

#include "system_watch.hpp"

#include <array>
#include <cerrno>
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <csignal>
#include <cstddef>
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

// SIGINT and SIGTERM ask the watch to stop from before its first survey,
// which the library's watcher makes while it is built: a stop asked then is
// seen by the first step. A signal that the program inherited as ignored (a
// background job's SIGINT) stays ignored, as a program that catches signals
// must leave it (POSIX, "Signal Concepts"). The previous actions come back
// at the end.
class stop_signals {
public:
    stop_signals() {
        struct sigaction action {};
        action.sa_handler = ask_to_stop;  // NOLINT(cppcoreguidelines-pro-type-union-access): as POSIX defines it
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait that a signal interrupts returns.
        for (std::size_t at = 0; at < signals.size(); ++at) {
            installed_.at(at) = ::sigaction(signals.at(at), nullptr, &previous_.at(at)) == 0 &&
                                previous_.at(at).sa_handler != SIG_IGN &&  // NOLINT(*-union-access)
                                ::sigaction(signals.at(at), &action, nullptr) == 0;
        }
    }
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;
    stop_signals(stop_signals&&) = delete;
    stop_signals& operator=(stop_signals&&) = delete;
    ~stop_signals() {
        for (std::size_t at = 0; at < signals.size(); ++at) {
            if (installed_.at(at)) {
                ::sigaction(signals.at(at), &previous_.at(at), nullptr);
            }
        }
    }

private:
    static constexpr std::array<int, 2> signals{SIGINT, SIGTERM};
    std::array<struct sigaction, 2> previous_{};
    std::array<bool, 2> installed_{};
};

// The stop signals come first among the bases, so that they are caught
// before library_watch makes the first survey.
class posix_watch final : private stop_signals, public library_watch {
public:
    posix_watch(discovery::probe_mode mode, const discovery::port_list& names) : library_watch(mode, names) {}
    posix_watch(const posix_watch&) = delete;
    posix_watch& operator=(const posix_watch&) = delete;
    posix_watch(posix_watch&&) = delete;
    posix_watch& operator=(posix_watch&&) = delete;
    ~posix_watch() override = default;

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
