// A helper of the Wine suite, built for Windows: starts a program on this
// console the way another program may leave it, and ends with its status.
//   console_parent [no-line-input] [ignore-ctrl-c] PROGRAM
// no-line-input leaves the console's input in ENABLE_PROCESSED_INPUT alone,
// as a program that read keys one by one leaves it; ignore-ctrl-c makes the
// child inherit the ignoring of Ctrl+C (SetConsoleCtrlHandler with no
// handler, "SetConsoleCtrlHandler function": "This attribute of ignoring or
// processing CTRL+C is inherited by child processes").

#include <cstdio>
#include <cwchar>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::wcscmp(argv[at], L"no-line-input") == 0) {
            if (::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), ENABLE_PROCESSED_INPUT) == 0) {
                static_cast<void>(std::fprintf(stderr, "SetConsoleMode: error %lu\n", ::GetLastError()));
                return 1;
            }
        } else if (std::wcscmp(argv[at], L"ignore-ctrl-c") == 0) {
            ::SetConsoleCtrlHandler(nullptr, TRUE);
        } else {
            break;
        }
    }
    if (at != argc - 1) {
        static_cast<void>(std::fputs("usage: console_parent [no-line-input] [ignore-ctrl-c] PROGRAM\n", stderr));
        return 2;
    }
    std::wstring command = L"\"" + std::wstring(argv[at]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (::CreateProcessW(argv[at], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child) ==
        0) {
        static_cast<void>(std::fprintf(stderr, "CreateProcessW: error %lu\n", ::GetLastError()));
        return 1;
    }
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
