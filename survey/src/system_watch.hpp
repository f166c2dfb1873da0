#pragma once

// This is the watch of this machine for trajet-survey: the library's watcher,
// ended by SIGINT or SIGTERM (Ctrl+C or closing the console on Windows), and,
// where the system can tell while waiting, by standard output losing its
// reader.

#include "command.hpp"

#include <discovery/discovery.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace survey {

// How long a watch waits at most before it looks again at what the system
// tells only when asked (whether standard output still has a reader), and
// how often it reads /dev or the DOS devices again where the system gives no
// notice of changes.
inline constexpr std::chrono::milliseconds watch_poll_interval{1000};

[[nodiscard]] inline discovery::watch_options watch_options_for(discovery::probe_mode mode) {
    discovery::watch_options chosen;
    chosen.probing = mode;
    chosen.poll_interval = watch_poll_interval;
    return chosen;
}

// What the watch of each platform family shares: the library's watcher,
// which makes the initial survey when it is built, the time it started, and
// the one watch of the process whose wait a stop interrupts. Each family adds
// how a stop is asked for and how it waits.
class library_watch : public watch {
public:
    explicit library_watch(discovery::probe_mode mode)
        : watcher_(watch_options_for(mode)), started_(std::chrono::system_clock::now()) {
        interrupted_watcher.store(&watcher_);
    }
    library_watch(const library_watch&) = delete;
    library_watch& operator=(const library_watch&) = delete;
    library_watch(library_watch&&) = delete;
    library_watch& operator=(library_watch&&) = delete;
    ~library_watch() override { interrupted_watcher.store(nullptr); }

    [[nodiscard]] const discovery::survey_result& initial_survey() const final { return watcher_.initial_survey(); }
    [[nodiscard]] discovery::watch_method method() const final { return watcher_.method(); }
    [[nodiscard]] std::chrono::system_clock::time_point start_time() const final { return started_; }

    // Ends the wait of the watch there is, if any. For the handler of a
    // stop, in a signal handler or on a thread of its own: a lock-free
    // atomic load and the watcher's interrupt are safe in both.
    static void interrupt_wait() {
        if (discovery::port_watcher* current = interrupted_watcher.load()) {
            current->interrupt();
        }
    }

protected:
    [[nodiscard]] discovery::port_watcher& watcher() { return watcher_; }

    // The step for changes that have just been seen, or nothing when the
    // wait that gave `events` saw none.
    [[nodiscard]] std::optional<watch_step> changes_now(std::vector<discovery::port_event> events) {
        if (events.empty() && watcher_.device_events().empty()) {
            return std::nullopt;
        }
        return watch_step{watch_step::kind::events, std::move(events), std::chrono::system_clock::now(),
                          watcher_.device_events()};
    }

private:
    static inline std::atomic<discovery::port_watcher*> interrupted_watcher{nullptr};
    discovery::port_watcher watcher_;
    std::chrono::system_clock::time_point started_;
};

[[nodiscard]] std::unique_ptr<watch> start_system_watch(discovery::probe_mode mode);

}  // namespace survey
