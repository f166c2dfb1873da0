// Windows: ports are COM devices opened through the \\.\ namespace; nothing
// is listed.

#include "platform.hpp"
#include "states.hpp"

#include <discovery/discovery.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace discovery::detail {
namespace {

refusal refused_by_system(std::string_view call) {
    const DWORD code{::GetLastError()};
    return refusal{std::error_code(static_cast<int>(code), std::system_category()), {}, call};
}

class windows_platform final : public platform {
public:
    [[nodiscard]] std::string os_identifier() const override { return "win32"; }

    // Never called: the candidates here are the COM names, not a directory's
    // entries.
    [[nodiscard]] std::error_code for_each_entry(const std::string&,
                                                 const std::function<void(std::string_view)>&) const override {
        return {};
    }

    [[nodiscard]] open_result open_serial(const std::string& port_name) override {
        // Without the \\.\ prefix only COM1 to COM9 open. Port names are ASCII.
        const std::wstring path = L"\\\\.\\" + std::wstring(port_name.begin(), port_name.end());
        // No sharing: another program holding the port makes this fail with
        // ERROR_ACCESS_DENIED.
        HANDLE port{::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
        if (port == INVALID_HANDLE_VALUE) {
            return {0, refused_by_system("CreateFileW")};
        }
        // Reading the line settings is what tells a communications device
        // from any other; they are never set. Its own code says why not.
        DCB settings{};
        settings.DCBlength = sizeof settings;
        if (::GetCommState(port, &settings) == 0) {
            const refusal refused = refused_by_system("GetCommState");
            ::CloseHandle(port);
            return {0, refused};
        }
        // A HANDLE crosses the platform-neutral seam as an integer.
        return {reinterpret_cast<port_handle>(port), std::nullopt};  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    }

    [[nodiscard]] std::optional<refusal> close_serial(port_handle port) override {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        if (::CloseHandle(reinterpret_cast<HANDLE>(port)) == 0) {
            return refused_by_system("CloseHandle");
        }
        return std::nullopt;
    }

    [[nodiscard]] port_state refusal_state(const std::error_code& code) const override {
        return state_of_windows_error(static_cast<std::uint32_t>(code.value()));
    }
};

}  // namespace

std::unique_ptr<platform> native_platform() {
    return std::make_unique<windows_platform>();
}

}  // namespace discovery::detail
