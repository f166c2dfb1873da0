// Ports are COM devices opened through the \\.\ namespace; the DOS
// device names are read only for a survey that opens nothing and for a
// watch.

#include "hooks.hpp"
#include "candidates.hpp"
#include "platform.hpp"
#include "states.hpp"
#include "system_message.hpp"
#include "windows/windows.hpp"

#include <discovery/discovery.hpp>

#include <array>
#include <cstdint>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace discovery::detail {
namespace {

refusal refused_by_system(std::string_view call) {
    const DWORD code{::GetLastError()};
    return refusal::by_system(std::error_code(static_cast<int>(code), std::system_category()), call);
}

// A DOS device name as a candidate, if it is one; only ASCII names can be.
std::optional<std::string> com_name(const wchar_t* name) {
    std::string narrow;
    for (; *name != L'\0'; ++name) {
        if (*name > 0x7F) {
            return std::nullopt;
        }
        narrow += static_cast<char>(*name);
    }
    return com_candidate(narrow);
}

// The COM names that exist as DOS devices now, each with the device that it
// names ("\\Device\\Serial0"), from QueryDosDeviceW, which opens nothing.
// With no name it lists every DOS device (the Win32 page of QueryDosDeviceW);
// a list that does not fit fails with ERROR_INSUFFICIENT_BUFFER.
std::map<std::string, std::string> com_devices() {
    std::vector<wchar_t> names(std::size_t{16} * 1024);
    while (::QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size())) == 0) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_INSUFFICIENT_BUFFER || names.size() >= std::size_t{64} * 1024 * 1024) {
            throw system_failure(static_cast<int>(code), "QueryDosDeviceW");
        }
        names.resize(names.size() * 2);
    }
    std::map<std::string, std::string> found;
    for (const wchar_t* name = names.data(); *name != L'\0'; name += std::wcslen(name) + 1) {
        const std::optional<std::string> port = com_name(name);
        std::array<wchar_t, 1024> target{};
        if (port && ::QueryDosDeviceW(name, target.data(), static_cast<DWORD>(target.size())) != 0) {
            found[*port] = std::string(target.data(), target.data() + std::wcslen(target.data()));
        }
    }
    return found;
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

    void begin_probes(const port_list&, probe_mode) override { devices_.reset(); }

    // No table of Windows' is read in part: a survey here sees what it asks.
    [[nodiscard]] std::vector<blind_spot> blind_spots() const override { return {}; }

    // A COM name that is no DOS device cannot be opened: CreateFileW finds
    // \\.\COMn through that very link.
    [[nodiscard]] std::optional<refusal> refusal_without_opening(const std::string& port_name,
                                                                 const before_opening&) override {
        if (devices().count(port_name) == 0) {
            return refusal::by_system(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()), "QueryDosDeviceW");
        }
        return std::nullopt;
    }

    void begin_node_reads() override { devices_.reset(); }

    [[nodiscard]] node_state read_node_state(const std::string& port_name) override {
        node_state state;
        const auto found = devices().find(port_name);
        if (found == devices().end()) {
            state.error = std::error_code(ERROR_FILE_NOT_FOUND, std::system_category());
            state.call = "QueryDosDeviceW";
            return state;
        }
        state.exists = true;
        state.node = found->second;
        return state;
    }

    [[nodiscard]] open_result open_serial(const std::string& port_name) override {
        // Without the \\.\ prefix only COM1 to COM9 open. Port names are ASCII.
        const std::wstring path = L"\\\\.\\" + std::wstring(port_name.begin(), port_name.end());
        // No sharing: another program holding the port makes this fail with
        // ERROR_ACCESS_DENIED.
        unique_handle port(
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!port.valid()) {
            return open_result::refusing(refused_by_system("CreateFileW"));
        }
        // Reading the line settings is what tells a communications device
        // from any other; they are never set. Its own code says why not.
        DCB settings{};
        settings.DCBlength = sizeof settings;
        if (::GetCommState(port.get(), &settings) == 0) {
            return open_result::refusing(refused_by_system("GetCommState"));
        }
        // A HANDLE crosses the platform-neutral seam as an integer, and
        // close_serial closes it.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        return open_result::opened(reinterpret_cast<port_handle>(port.release()));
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

private:
    // Read once for all the candidates of a call.
    const std::map<std::string, std::string>& devices() {
        if (!devices_) {
            devices_ = com_devices();
        }
        return *devices_;
    }

    std::optional<std::map<std::string, std::string>> devices_;
};

}  // namespace

std::unique_ptr<platform> native_platform() {
    return std::make_unique<windows_platform>();
}

}  // namespace discovery::detail
