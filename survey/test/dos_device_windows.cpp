// A helper of the Wine suite, built for Windows: defines and removes DOS
// device names, as a driver's port appears and goes.
//   dos_device define NAME TARGET   DefineDosDeviceW with DDD_RAW_TARGET_PATH
//   dos_device remove NAME          the same name's definition removed
// Wine's mount manager gives each COM port it finds both a link in the
// prefix's dosdevices directory, through which Wine opens it, and such a
// DOS device, through which QueryDosDeviceW lists it; this makes the second.

#include <cstdio>
#include <cwchar>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    BOOL done = FALSE;
    if (argc == 4 && std::wcscmp(argv[1], L"define") == 0) {
        done = ::DefineDosDeviceW(DDD_RAW_TARGET_PATH, argv[2], argv[3]);
    } else if (argc == 3 && std::wcscmp(argv[1], L"remove") == 0) {
        done = ::DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, argv[2], nullptr);
    } else {
        static_cast<void>(std::fputs("usage: dos_device define NAME TARGET | remove NAME\n", stderr));
        return 2;
    }
    if (done == FALSE) {
        static_cast<void>(std::fprintf(stderr, "DefineDosDeviceW: error %lu\n", ::GetLastError()));
        return 1;
    }
    return 0;
}
