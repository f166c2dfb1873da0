// The watch on Windows. Ctrl+C, Ctrl+Break and the closing of the console
// reach a handler on a thread of their own, which sets a flag and interrupts
// the watcher. A pipe whose reader has gone is told at the next write.

#include "system_watch.hpp"
#include "windows/windows.hpp"

#include <atomic>
#include <chrono>
#include <utility>

namespace survey {
namespace {

std::atomic<bool> stop_asked{false};
std::atomic<discovery::port_watcher*> interrupted_watcher{nullptr};

BOOL WINAPI ask_to_stop(DWORD) {
    stop_asked.store(true);
    if (discovery::port_watcher* watcher = interrupted_watcher.load()) {
        watcher->interrupt();
    }
    return TRUE;
}

class windows_watch final : public watch {
public:
    explicit windows_watch(discovery::probe_mode mode)
        : watcher_(watch_options_for(mode)), started_(std::chrono::system_clock::now()) {
        interrupted_watcher.store(&watcher_);
        ::SetConsoleCtrlHandler(ask_to_stop, TRUE);
    }
    windows_watch(const windows_watch&) = delete;
    windows_watch& operator=(const windows_watch&) = delete;
    windows_watch(windows_watch&&) = delete;
    windows_watch& operator=(windows_watch&&) = delete;
    ~windows_watch() override {
        ::SetConsoleCtrlHandler(ask_to_stop, FALSE);
        interrupted_watcher.store(nullptr);
    }

    [[nodiscard]] const discovery::survey_result& initial_survey() const override { return watcher_.initial_survey(); }
    [[nodiscard]] std::chrono::system_clock::time_point start_time() const override { return started_; }

    [[nodiscard]] watch_step next() override {
        for (;;) {
            if (stop_asked.load()) {
                return {watch_step::kind::stopped, {}, {}};
            }
            std::vector<discovery::port_event> events = watcher_.wait(watch_poll_interval);
            if (!events.empty()) {
                return {watch_step::kind::events, std::move(events), std::chrono::system_clock::now()};
            }
        }
    }

private:
    discovery::port_watcher watcher_;
    std::chrono::system_clock::time_point started_;
};

}  // namespace

std::unique_ptr<watch> start_system_watch(discovery::probe_mode mode) {
    return std::make_unique<windows_watch>(mode);
}

}  // namespace survey
