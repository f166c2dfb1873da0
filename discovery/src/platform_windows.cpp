// Windows: ports are COM devices opened through the \\.\ namespace; nothing
// is listed.

#include "platform.hpp"
#include "states.hpp"

#include <discovery/discovery.hpp>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace discovery::detail {
namespace {

[[noreturn]] void throw_last_error(const std::string& call, const std::string& name) {
    const DWORD code{::GetLastError()};
    throw std::system_error(static_cast<int>(code), std::system_category(), call + " " + name);
}

class windows_platform final : public platform {
public:
    [[nodiscard]] std::string os_identifier() const override { return "win32"; }

    void for_each_entry(const std::string&, const std::function<void(std::string_view)>&) const override {}

    [[nodiscard]] port_handle open_serial(const std::string& port_name) override {
        // Without the \\.\ prefix only COM1 to COM9 open. Port names are ASCII.
        const std::wstring path = L"\\\\.\\" + std::wstring(port_name.begin(), port_name.end());
        // No sharing: another program holding the port makes this fail with
        // ERROR_ACCESS_DENIED.
        HANDLE port{::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
        if (port == INVALID_HANDLE_VALUE) {
            throw_last_error("CreateFileW", port_name);
        }
        // Reading the line settings is what tells a communications device
        // from any other; they are never set.
        DCB settings{};
        settings.DCBlength = sizeof settings;
        if (::GetCommState(port, &settings) == 0) {
            ::CloseHandle(port);
            throw serial_error(serial_error::reason::not_a_terminal,
                               port_name + ": n'est pas un périphérique de communication");
        }
        // A HANDLE crosses the platform-neutral seam as an integer.
        return reinterpret_cast<port_handle>(port);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    }

    void close_serial(port_handle port) override {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        if (::CloseHandle(reinterpret_cast<HANDLE>(port)) == 0) {
            throw_last_error("CloseHandle", "port");
        }
    }

    [[nodiscard]] port_state refusal_state(const std::error_code& code) const override {
        return state_of_windows_error(static_cast<std::uint32_t>(code.value()));
    }

    // Windows grants COM ports to any user; it has no group to tell.
    [[nodiscard]] std::string owning_group(const std::string&) const override { return {}; }
};

}  // namespace

std::unique_ptr<platform> native_platform() {
    return std::make_unique<windows_platform>();
}

}  // namespace discovery::detail
