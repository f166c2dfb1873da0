// The floor on Windows: the 256 probes with nothing else, CreateFileW,
// GetCommState and CloseHandle on \\.\COM1 to \\.\COM256.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    int available = 0;
    for (int n = 1; n <= 256; ++n) {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(n);
        HANDLE port{::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
        if (port == INVALID_HANDLE_VALUE) {
            continue;
        }
        DCB settings{};
        settings.DCBlength = sizeof settings;
        available += ::GetCommState(port, &settings) != 0 ? 1 : 0;
        ::CloseHandle(port);
    }
    std::printf("%d\n", available);
    return 0;
}
