// This is the console of the standard streams on Windows. A console gets and
// gives UTF-16 through ReadConsoleW and WriteConsoleW, so every character
// arrives and shows as typed and written whatever the console's code pages,
// which are never changed. A pipe or a file gets the bytes, with lines ended
// by CR LF as Windows programs write them, and gives them back with CR LF
// read as a line break.

#include "console.hpp"
#include "console_read.hpp"
#include "utf8.hpp"
#include "windows/windows.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shellapi.h>

namespace trajet {
namespace {

// ReadConsoleW and WriteConsoleW take their buffer from a heap of 64 KB that
// the process shares with the console, and older Windows fails a call that
// does not fit in it with ERROR_NOT_ENOUGH_MEMORY (the ReadConsole and
// WriteConsole pages of the Win32 documentation): 8192 UTF-16 units, 16 KB,
// stay well below it.
constexpr std::size_t console_piece = 8192;

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool is_high_surrogate(wchar_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// The text is converted and written a piece at a time, each cut before the
// first byte of a character, so that no character, and so no surrogate pair,
// is split between two calls; a piece of n bytes gives at most n UTF-16
// units. Bytes that are no UTF-8 show as U+FFFD, as MultiByteToWideChar
// makes them.
std::error_code write_console(HANDLE console, std::string_view text) {
    std::array<wchar_t, console_piece> wide{};
    while (!text.empty()) {
        std::size_t size = std::min(text.size(), wide.size());
        for (int back = 0; size < text.size() && back < 3 && is_utf8_continuation(text[size]); ++back) {
            --size;
        }
        const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(size), wide.data(),
                                                static_cast<int>(wide.size()));
        if (units == 0) {
            return last_error();
        }
        text.remove_prefix(size);
        std::wstring_view rest(wide.data(), static_cast<std::size_t>(units));
        while (!rest.empty()) {
            DWORD written = 0;
            if (::WriteConsoleW(console, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) == 0) {
                return last_error();
            }
            if (written == 0) {
                return {ERROR_WRITE_FAULT, std::system_category()};
            }
            rest.remove_prefix(written);
        }
    }
    return {};
}

std::error_code write_bytes(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20U));
        if (::WriteFile(file, bytes.data(), piece, &written, nullptr) == 0) {
            return last_error();
        }
        if (written == 0) {
            return {ERROR_WRITE_FAULT, std::system_category()};
        }
        bytes.remove_prefix(written);
    }
    return {};
}

// Lines end with CR LF in a pipe or a file, as Windows programs write them.
std::error_code write_file(HANDLE file, std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return write_bytes(file, bytes);
}

std::error_code write_to(DWORD which, std::string_view text) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return {ERROR_INVALID_HANDLE, std::system_category()};
    }
    return is_console(handle) ? write_console(handle, text) : write_file(handle, text);
}

line_read read_failure(DWORD code) {
    line_read result;
    result.status = line_status::read_error;
    result.error = {static_cast<int>(code), std::system_category()};
    return result;
}

line_read read_failure() {
    return read_failure(::GetLastError());
}

// How long a read that Ctrl+C ended waits for the process to end. The
// console runs the control handlers on a thread that it starts in the
// process ("HandlerRoutine callback function"), and the default one calls
// ExitProcess; until it does, this thread must write nothing, or "the input
// has ended" would show before the process ends as interrupted. A process
// that ignores Ctrl+C (SetConsoleCtrlHandler(nullptr, TRUE), inherited, or
// started with CREATE_NEW_PROCESS_GROUP) is still there afterwards.
constexpr DWORD interrupt_grace_ms = 1000;

// A line typed at the console, read in pieces until the Enter that ends it
// and converted a piece at a time; a high surrogate that ends a piece waits
// for its pair at the start of the next. In line input mode, the console's
// default, ReadConsoleW returns once Enter is pressed and gives the line with
// CR LF; what a piece leaves stays for the next call (High-Level Console
// Input and Output Functions). A console that the program that started this
// one left without ENABLE_LINE_INPUT gives the characters as they come, and
// Enter as a lone CR ("SetConsoleMode": without line input, ReadConsole
// returns when one or more characters are available); so the line ends at
// the first CR or LF in either mode, and what follows it is left.
// A Ctrl+C that ends a read is an interrupt, not the end of the input
// (console_read_outcome_of).
// A Ctrl+Z that starts the line is the end of the input only for ReadFile,
// which the console host alone turns into a read of nothing (undocumented;
// its sources do so for ReadFile in processed input mode): ReadConsoleW gives
// U+001A, and that line is the end here too.
line_read read_console(HANDLE console) {
    std::string line;
    std::array<wchar_t, console_piece> wide{};
    std::size_t held = 0;
    while (console_line_end(line) == std::string::npos) {
        DWORD count = 0;
        ::SetLastError(ERROR_SUCCESS);
        const BOOL read =
            ::ReadConsoleW(console, wide.data() + held, static_cast<DWORD>(wide.size() - held), &count, nullptr);
        const DWORD code = ::GetLastError();
        const console_read_outcome outcome = console_read_outcome_of(read != 0, count, code);
        if (outcome == console_read_outcome::interrupted) {
            ::Sleep(interrupt_grace_ms);
            line_read result;
            result.status = line_status::interrupted;
            return result;
        }
        if (outcome == console_read_outcome::failure) {
            return read_failure(code);
        }
        if (outcome == console_read_outcome::end_of_input) {
            break;
        }
        const std::wstring_view piece(wide.data(), held + count);
        held = is_high_surrogate(piece.back()) ? 1 : 0;
        if (!discovery::detail::append_utf8(line, piece.substr(0, piece.size() - held))) {
            return read_failure();
        }
        wide.front() = piece.back();
    }
    const std::size_t end = console_line_end(line);
    if (end == std::string::npos) {
        // A high surrogate whose pair never came shows as U+FFFD.
        if (!discovery::detail::append_utf8(line, {wide.data(), held})) {
            return read_failure();
        }
    }

    line_read result;
    if ((line.empty() && end == std::string::npos) || (!line.empty() && line.front() == '\x1a')) {
        result.status = line_status::end_of_input;
        return result;
    }
    if (end != std::string::npos) {
        line.erase(end);
    }
    // Without line input the console edits nothing: Backspace arrives as a
    // character, which is applied here as the console would have.
    DWORD mode = 0;
    const bool line_input = ::GetConsoleMode(console, &mode) != 0 && (mode & ENABLE_LINE_INPUT) != 0;
    result.status = line_status::line;
    result.line = line_input ? std::move(line) : with_backspaces_applied(line);
    return result;
}

// A line of bytes from a pipe or a file (input_line: a byte order mark at
// its start is read through); CR LF ends it as LF does.
line_read read_file(HANDLE file) {
    line_read result;
    input_line line;
    while (true) {
        std::array<char, 8192> piece{};
        DWORD count = 0;
        if (::ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &count, nullptr) == 0) {
            const DWORD code = ::GetLastError();
            // A pipe whose writer has gone has simply ended.
            if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
                result.status = line_status::read_error;
                result.error = {static_cast<int>(code), std::system_category()};
                return result;
            }
            count = 0;
        }
        const bool ended = count != 0 && line.take({piece.data(), count});
        if (count == 0 || ended) {
            std::optional<std::string> taken = line.finish();
            result.status = taken ? line_status::line : line_status::end_of_input;
            result.line = std::move(taken).value_or(std::string());
            if (ended && !result.line.empty() && result.line.back() == '\r') {
                result.line.pop_back();
            }
            return result;
        }
    }
}

class windows_console final : public console {
public:
    [[nodiscard]] std::error_code write_out(std::string_view text) override {
        return write_to(STD_OUTPUT_HANDLE, text);
    }
    [[nodiscard]] std::error_code write_err(std::string_view text) override { return write_to(STD_ERROR_HANDLE, text); }

    [[nodiscard]] line_read read_line() override {
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        if (input == nullptr || input == INVALID_HANDLE_VALUE) {
            // No standard input at all: nothing to read, as at its end.
            return {};
        }
        try {
            return is_console(input) ? read_console(input) : read_file(input);
        } catch (const std::bad_alloc&) {
            line_read result;
            result.status = line_status::out_of_memory;
            return result;
        }
    }
};

}  // namespace

std::optional<std::size_t> output_line_columns() {
    // "CONSOLE_SCREEN_BUFFER_INFO structure": srWindow is the window's place
    // in the buffer, in character cells, both ends included; the call fails
    // on a handle that is no console's.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!is_console(output) || ::GetConsoleScreenBufferInfo(output, &info) == 0) {
        return std::nullopt;
    }
    const int window = info.srWindow.Right - info.srWindow.Left + 1;
    if (window < 2) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(window - 1);
}

std::vector<std::string> program_arguments(int, char**) {
    int count = 0;
    // "CommandLineToArgvW function": the arguments split as the C runtime
    // splits them, in one block that LocalFree frees.
    wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        throw std::bad_alloc();
    }
    std::vector<std::string> arguments;
    try {
        for (int i = 1; i < count; ++i) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): the call's array of count entries.
            arguments.push_back(discovery::detail::utf8(wide[i]));
        }
    } catch (...) {
        ::LocalFree(static_cast<void*>(wide));
        throw;
    }
    ::LocalFree(static_cast<void*>(wide));
    return arguments;
}

console& standard_console() {
    static windows_console streams;
    return streams;
}

}  // namespace trajet
