// The watch on Windows looks at every COM name again (the DOS device names,
// from QueryDosDeviceW, which opens nothing) when the system tells of a
// device of the COM port interface class that arrives or goes
// (CM_Register_Notification on GUID_DEVINTERFACE_COMPORT, which needs no
// window: the system calls back on a thread of its own), and once more a
// moment after. An idle watch then makes no look at all. Where the call is
// missing (before Windows 8, and under Wine, whose cfgmgr32 has none) or
// refused, it looks every interval instead. Between two looks it sleeps on
// an event that a notice and interrupt() set.

#include "hooks.hpp"
#include "system_message.hpp"
#include "watch.hpp"
#include "windows/windows.hpp"

#include <cfgmgr32.h>
#include <initguid.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace discovery::detail {
namespace {

using register_call = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using unregister_call = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

// The calls, looked up at run time: a program linked to them would not
// start where cfgmgr32.dll lacks them.
struct notification_calls {
    register_call subscribe = nullptr;
    unregister_call unsubscribe = nullptr;
};

notification_calls find_notification_calls() {
    notification_calls calls;
    HMODULE library = ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        return calls;
    }
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress gives every function one type.
    calls.subscribe =
        reinterpret_cast<register_call>(reinterpret_cast<void*>(::GetProcAddress(library, "CM_Register_Notification")));
    calls.unsubscribe = reinterpret_cast<unregister_call>(
        reinterpret_cast<void*>(::GetProcAddress(library, "CM_Unregister_Notification")));
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    if (calls.subscribe == nullptr || calls.unsubscribe == nullptr) {
        calls = {};
    }
    return calls;
}

class windows_source final : public watch_source {
public:
    explicit windows_source(std::chrono::milliseconds interval)
        : schedule_(interval), looks_(interval), wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!wake_.valid()) {
            throw system_failure(static_cast<int>(::GetLastError()), "CreateEventW");
        }
        calls_ = find_notification_calls();
        if (calls_.subscribe != nullptr) {
            CM_NOTIFY_FILTER filter{};
            filter.cbSize = sizeof filter;
            filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): the call's filter is a union by its type.
            filter.u.DeviceInterface.ClassGuid = GUID_DEVINTERFACE_COMPORT;
            const CONFIGRET answer = calls_.subscribe(&filter, this, &windows_source::notice, &notification_);
            if (answer != CR_SUCCESS) {
                notification_ = nullptr;
            }
        }
    }
    windows_source(const windows_source&) = delete;
    windows_source& operator=(const windows_source&) = delete;
    windows_source(windows_source&&) = delete;
    windows_source& operator=(windows_source&&) = delete;
    ~windows_source() override {
        // CM_Unregister_Notification waits for the callbacks in progress
        // (its page warns against calling it from one), so none outlives this.
        if (notification_ != nullptr) {
            calls_.unsubscribe(notification_);
        }
    }

    [[nodiscard]] watch_notices wait(std::chrono::milliseconds timeout) override {
        watch_notices notices;
        const bool listens = notification_ != nullptr;
        const auto wait_for = listens ? pending_wait(timeout) : schedule_.wait_for(timeout);
        const DWORD wait_ms =
            wait_for.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(wait_for.count());
        if (::WaitForSingleObject(wake_.get(), wait_ms) == WAIT_FAILED) {
            throw system_failure(static_cast<int>(::GetLastError()), "WaitForSingleObject");
        }
        notices.interrupted = interrupted_.exchange(false);
        if (listens) {
            const std::lock_guard<std::mutex> held(looks_lock_);
            notices.everything = looks_.due(watch_clock::now());
        } else {
            notices.everything = schedule_.due();
        }
        return notices;
    }

    void wake_at(std::optional<watch_clock::time_point>) override {}

    [[nodiscard]] int descriptor() const noexcept override { return -1; }

    [[nodiscard]] watch_method method() const override {
        watch_method how;
        how.listens = notification_ != nullptr;
        return how;
    }

    void interrupt() noexcept override {
        interrupted_.store(true);
        ::SetEvent(wake_.get());
    }

private:
    std::chrono::milliseconds pending_wait(std::chrono::milliseconds timeout) {
        const std::lock_guard<std::mutex> held(looks_lock_);
        return looks_.wait_for(timeout, watch_clock::now());
    }

    // Called by the system on a thread of its own ("CM_NOTIFY_CALLBACK").
    static DWORD CALLBACK notice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                                 DWORD) {
        if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
            auto* source = static_cast<windows_source*>(context);
            {
                const std::lock_guard<std::mutex> held(source->looks_lock_);
                source->looks_.notified(watch_clock::now());
            }
            ::SetEvent(source->wake_.get());
        }
        return ERROR_SUCCESS;
    }

    look_schedule schedule_;
    std::mutex looks_lock_;
    notified_looks looks_;
    unique_handle wake_;
    std::atomic<bool> interrupted_{false};
    notification_calls calls_;
    HCMNOTIFICATION notification_ = nullptr;
};

}  // namespace

std::unique_ptr<watch_source> native_watch_source(std::chrono::milliseconds poll_interval) {
    return std::make_unique<windows_source>(poll_interval);
}

}  // namespace discovery::detail
