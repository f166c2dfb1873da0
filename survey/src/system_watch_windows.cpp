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

#include <atomic>
#include <chrono>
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

    [[nodiscard]] watch_step next() override {
        for (;;) {
            if (stop_asked.load()) {
                return {watch_step::kind::stopped, {}, {}, {}};
            }
            std::vector<discovery::port_event> events = watcher().wait(watch_poll_interval);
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
