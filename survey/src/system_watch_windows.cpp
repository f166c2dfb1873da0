// This is the watch on Windows. Ctrl+C, Ctrl+Break and the closing of the
// console reach a handler on a thread of their own, which sets a flag and
// interrupts the watcher. A pipe whose reader has gone is told at the next
// write.
//
// The closing of the console (and a logoff or shutdown) ends the process
// as soon as the handler returns, whatever it returns ("CTRL+CLOSE Signal";
// "HandlerRoutine callback function": the system terminates the process
// when the handler returns TRUE or its time-out has passed). So for those
// the handler does not return: it waits while the main thread ends the
// watch as for Ctrl+C, writes what is left and leaves main with status 0,
// which ends the process, this thread with it. The watch's wait returns at
// once when interrupted, so that end takes far less than the time Windows
// gives before it ends the process anyway.

#include "console_signal.hpp"
#include "system_watch.hpp"
#include "windows/windows.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace survey {
namespace {

static_assert(CTRL_C_EVENT == 0 && CTRL_BREAK_EVENT == 1 && CTRL_CLOSE_EVENT == 2 && CTRL_LOGOFF_EVENT == 5 &&
              CTRL_SHUTDOWN_EVENT == 6);

std::atomic<bool> stop_asked{false};

BOOL WINAPI ask_to_stop(DWORD signal) {
    stop_asked.store(true);
    library_watch::interrupt_wait();
    if (answer_to_console_signal(signal) == console_signal_answer::stop_and_hold) {
        ::Sleep(INFINITE);
    }
    return TRUE;
}

class windows_watch final : public library_watch {
public:
    windows_watch(discovery::probe_mode mode, const discovery::port_list& names) : library_watch(mode, names) {
        ::SetConsoleCtrlHandler(ask_to_stop, TRUE);
    }
    windows_watch(const windows_watch&) = delete;
    windows_watch& operator=(const windows_watch&) = delete;
    windows_watch(windows_watch&&) = delete;
    windows_watch& operator=(windows_watch&&) = delete;
    ~windows_watch() override { ::SetConsoleCtrlHandler(ask_to_stop, FALSE); }

    [[nodiscard]] watch_step next() override { return step_until(std::nullopt); }
    [[nodiscard]] watch_step next_until(std::chrono::steady_clock::time_point deadline) override {
        return step_until(deadline);
    }

private:
    [[nodiscard]] watch_step step_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            if (stop_asked.load()) {
                return {watch_step::kind::stopped, {}, {}, {}};
            }
            std::chrono::milliseconds wait = watch_poll_interval;
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    return {watch_step::kind::timed_out, {}, {}, {}};
                }
                wait = std::min(wait, left);
            }
            std::vector<discovery::port_event> events = watcher().wait(wait);
            if (std::optional<watch_step> step = changes_now(std::move(events))) {
                return std::move(*step);
            }
        }
    }
};

}  // namespace

std::unique_ptr<watch> start_system_watch(discovery::probe_mode mode, const discovery::port_list& names) {
    return std::make_unique<windows_watch>(mode, names);
}

}  // namespace survey
