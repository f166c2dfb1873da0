// A helper of the Wine suite, built for Windows: registers a COM port's
// device in the prefix as a Ports class installer would, so that SetupAPI
// lists it for the COM port interface.
//   register_device INSTANCE_ID PORT_NAME FRIENDLY_NAME SERVICE
// The device gets the instance id as it stands (SetupDiCreateDeviceInfoW
// without DICD_GENERATE_ID), an interface of GUID_DEVINTERFACE_COMPORT, the
// port name in its hardware key (DIREG_DEV), and its friendly name and
// service as registry properties.

#include <cstdio>
#include <cwchar>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <initguid.h>
#include <devguid.h>
#include <winioctl.h>
#include <setupapi.h>

namespace {

int failed(const char* call) {
    static_cast<void>(std::fprintf(stderr, "%s: error %lu\n", call, ::GetLastError()));
    return 1;
}

// The calls take any value as bytes.
const BYTE* bytes(const wchar_t* text) {
    return reinterpret_cast<const BYTE*>(text);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

DWORD bytes_of(const wchar_t* text) {
    return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        static_cast<void>(std::fputs("usage: register_device INSTANCE_ID PORT_NAME FRIENDLY_NAME SERVICE\n", stderr));
        return 2;
    }
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return failed("SetupDiCreateDeviceInfoList");
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (::SetupDiCreateDeviceInfoW(set, argv[1], &GUID_DEVCLASS_PORTS, argv[3], nullptr, 0, &device) == 0) {
        return failed("SetupDiCreateDeviceInfoW");
    }
    if (::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) == 0) {
        return failed("SetupDiRegisterDeviceInfo");
    }
    if (::SetupDiCreateDeviceInterfaceW(set, &device, &GUID_DEVINTERFACE_COMPORT, nullptr, 0, nullptr) == 0) {
        return failed("SetupDiCreateDeviceInterfaceW");
    }
    HKEY key = ::SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) {
        return failed("SetupDiCreateDevRegKeyW");
    }
    const LSTATUS status = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, bytes(argv[2]), bytes_of(argv[2]));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        ::SetLastError(static_cast<DWORD>(status));
        return failed("RegSetValueExW");
    }
    if (::SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, bytes(argv[3]), bytes_of(argv[3])) == 0) {
        return failed("SetupDiSetDeviceRegistryPropertyW SPDRP_FRIENDLYNAME");
    }
    if (::SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_SERVICE, bytes(argv[4]), bytes_of(argv[4])) == 0) {
        return failed("SetupDiSetDeviceRegistryPropertyW SPDRP_SERVICE");
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return 0;
}
