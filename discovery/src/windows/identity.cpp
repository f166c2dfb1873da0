// Finds the device behind each COM port on Windows, from SetupAPI, opening
// no port.

#include "windows/identity.hpp"

#include "instance_id.hpp"
#include "windows/windows.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// initguid.h makes this file define the interface class GUIDs that
// winioctl.h declares (GUID_DEVINTERFACE_COMPORT), so that no GUID library
// is needed.
#include <initguid.h>
#include <devguid.h>
#include <winioctl.h>
#include <cfgmgr32.h>
#include <setupapi.h>

namespace discovery::detail {
namespace {

// A registry string as stored: it need not end with a terminator, and may
// hold one before its end.
std::wstring registry_text(const wchar_t* data, std::size_t bytes) {
    std::wstring text(data, bytes / sizeof(wchar_t));
    text.erase(std::min(text.find(L'\0'), text.size()));
    return text;
}

// Destroys the device information set however the enumeration ends.
class device_set {
public:
    explicit device_set(HDEVINFO set) noexcept : set_(set) {}
    device_set(const device_set&) = delete;
    device_set& operator=(const device_set&) = delete;
    device_set(device_set&&) = delete;
    device_set& operator=(device_set&&) = delete;
    ~device_set() {
        if (set_ != INVALID_HANDLE_VALUE) {
            ::SetupDiDestroyDeviceInfoList(set_);
        }
    }
    [[nodiscard]] HDEVINFO get() const noexcept { return set_; }

private:
    HDEVINFO set_;
};

// A REG_SZ property of the device (SetupDiGetDeviceRegistryPropertyW): asked
// once for its size, then read; empty where the device has none.
std::string string_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size) != 0 ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the call takes any property as bytes.
    auto* bytes = reinterpret_cast<PBYTE>(buffer.data());
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, bytes, size, nullptr) == 0 ||
        type != REG_SZ) {
        return {};
    }
    return utf8(registry_text(buffer.data(), size));
}

// A REG_MULTI_SZ property of the device, as its strings; none where the
// device has none.
std::vector<std::string> strings_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size) != 0 ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the call takes any property as bytes.
    auto* bytes = reinterpret_cast<PBYTE>(buffer.data());
    if (::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, bytes, size, nullptr) == 0 ||
        type != REG_MULTI_SZ) {
        return {};
    }
    std::vector<std::string> strings;
    const std::wstring_view all(buffer.data(), buffer.size());
    for (std::size_t at = 0; at < all.size() && all[at] != L'\0';) {
        const std::size_t end = all.find(L'\0', at);
        strings.push_back(utf8(all.substr(at, end - at)));
        at = end + 1;
    }
    return strings;
}

// The port name that the ports class installer keeps in the device's
// hardware key (SetupDiOpenDevRegKey with DIREG_DEV), such as "COM3".
std::string port_name_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-cstyle-cast,performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast): as the call documents its failure.
    if (key == nullptr || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        return {};
    }
    std::array<wchar_t, 256> name{};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the call takes any value as bytes.
    auto* value = reinterpret_cast<LPBYTE>(name.data());
    const LSTATUS status = ::RegQueryValueExW(key, L"PortName", nullptr, &type, value, &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    return utf8(registry_text(name.data(), size));
}

std::string instance_id_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
    std::array<wchar_t, MAX_DEVICE_ID_LEN> id{};
    if (::SetupDiGetDeviceInstanceIdW(set, &device, id.data(), static_cast<DWORD>(id.size()), nullptr) == 0) {
        return {};
    }
    return utf8(id.data());
}

std::string parent_instance_id_of(DEVINST device) {
    DEVINST parent = 0;
    std::array<wchar_t, MAX_DEVICE_ID_LEN> id{};
    if (::CM_Get_Parent(&parent, device, 0) != CR_SUCCESS ||
        ::CM_Get_Device_IDW(parent, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS) {
        return {};
    }
    return utf8(id.data());
}

}  // namespace

std::vector<problem_device_record> read_problem_devices() {
    std::vector<problem_device_record> devices;
    const device_set set(::SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
    if (set.get() == INVALID_HANDLE_VALUE) {
        return devices;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.get(), index, &device) != 0; ++index) {
        ULONG status = 0;
        ULONG problem = 0;
        if (::CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS ||
            (status & DN_HAS_PROBLEM) == 0) {
            continue;
        }
        problem_device_record record;
        record.problem = problem;
        record.ports_class = ::IsEqualGUID(device.ClassGuid, GUID_DEVCLASS_PORTS) != 0;
        record.compatible_ids = strings_property(set.get(), device, SPDRP_COMPATIBLEIDS);
        record.device.instance_id = instance_id_of(set.get(), device);
        record.device.parent_instance_id = parent_instance_id_of(device.DevInst);
        record.device.friendly_name = string_property(set.get(), device, SPDRP_FRIENDLYNAME);
        if (record.device.friendly_name.empty()) {
            record.device.friendly_name = string_property(set.get(), device, SPDRP_DEVICEDESC);
        }
        record.device.service = string_property(set.get(), device, SPDRP_SERVICE);
        devices.push_back(std::move(record));
    }
    return devices;
}

std::vector<com_port_identity> read_com_port_identities() {
    std::vector<com_port_identity> ports;
    const device_set set(
        ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (set.get() == INVALID_HANDLE_VALUE) {
        return ports;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set.get(), index, &device) != 0; ++index) {
        com_port_identity port;
        port.name = port_name_of(set.get(), device);
        if (port.name.empty()) {
            continue;
        }
        device_record record;
        record.instance_id = instance_id_of(set.get(), device);
        record.parent_instance_id = parent_instance_id_of(device.DevInst);
        record.friendly_name = string_property(set.get(), device, SPDRP_FRIENDLYNAME);
        record.service = string_property(set.get(), device, SPDRP_SERVICE);
        port.identity = identity_of_device(record);
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace discovery::detail
