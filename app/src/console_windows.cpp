#include "console.hpp"

#include <iostream>
#include <streambuf>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace trajet {
namespace {

// Writes UTF-8 text to a console window as UTF-16, so every character shows
// whatever the console's code page, which is never changed.
class console_buffer final : public std::streambuf {
public:
    explicit console_buffer(HANDLE console) : console_{console} {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override {
        if (pending_.empty()) {
            return 0;
        }
        const int size = static_cast<int>(pending_.size());
        const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, wide.data(), wide_size);
        pending_.clear();
        DWORD written = 0;
        const BOOL ok = ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return ok != 0 && written == wide.size() ? 0 : -1;
    }

private:
    HANDLE console_;
    std::string pending_;
};

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// A console window gets UTF-16; a pipe or a file gets the UTF-8 bytes.
std::ostream& console_stream(DWORD which, std::ostream& fallback) {
    const HANDLE handle = ::GetStdHandle(which);
    if (!is_console(handle)) {
        return fallback;
    }
    auto* buffer = new console_buffer(handle);  // lives as long as the process
    auto* stream = new std::ostream(buffer);
    if (which == STD_ERROR_HANDLE) {
        stream->setf(std::ios::unitbuf);
    }
    return *stream;
}

}  // namespace

console_streams open_console() {
    return {console_stream(STD_OUTPUT_HANDLE, std::cout), console_stream(STD_ERROR_HANDLE, std::cerr)};
}

}  // namespace trajet
