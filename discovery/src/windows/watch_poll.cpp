// Every interval the watch is told to look at every COM name again
// (the DOS device names, from QueryDosDeviceW, which opens nothing); between
// two looks it sleeps on an event that interrupt() sets. Device
// notifications (RegisterDeviceNotification, CM_Register_Notification) would
// need a window or a callback thread, and tell of device interfaces rather
// than of the DOS names through which CreateFileW opens \\.\COMn; the names
// themselves are what a probe would find, under Windows and Wine alike.

#include "system_message.hpp"
#include "watch.hpp"
#include "windows/windows.hpp"

#include <chrono>
#include <memory>
#include <system_error>

namespace discovery::detail {
namespace {

class polling_source final : public watch_source {
public:
    explicit polling_source(std::chrono::milliseconds interval)
        : schedule_(interval), wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (wake_ == nullptr) {
            throw system_failure(static_cast<int>(::GetLastError()), "CreateEventW");
        }
    }
    polling_source(const polling_source&) = delete;
    polling_source& operator=(const polling_source&) = delete;
    polling_source(polling_source&&) = delete;
    polling_source& operator=(polling_source&&) = delete;
    ~polling_source() override { ::CloseHandle(wake_); }

    [[nodiscard]] watch_notices wait(std::chrono::milliseconds timeout) override {
        watch_notices notices;
        const auto wait_for = schedule_.wait_for(timeout);
        const DWORD wait_ms = wait_for.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                                                  : static_cast<DWORD>(wait_for.count());
        const DWORD woken = ::WaitForSingleObject(wake_, wait_ms);
        if (woken == WAIT_FAILED) {
            throw system_failure(static_cast<int>(::GetLastError()), "WaitForSingleObject");
        }
        notices.interrupted = woken == WAIT_OBJECT_0;
        notices.everything = schedule_.due();
        return notices;
    }

    void wake_at(std::optional<watch_clock::time_point>) override {}

    [[nodiscard]] int descriptor() const noexcept override { return -1; }

    [[nodiscard]] watch_method method() const override { return {}; }

    void interrupt() noexcept override { ::SetEvent(wake_); }

private:
    look_schedule schedule_;
    HANDLE wake_;
};

}  // namespace

std::unique_ptr<watch_source> native_watch_source(std::chrono::milliseconds poll_interval) {
    return std::make_unique<polling_source>(poll_interval);
}

}  // namespace discovery::detail
