#pragma once

// Every Windows source includes this header instead of <windows.h>, so that
// the system's headers come in one way, handles are closed by their owner,
// and the text that Windows gives in UTF-16 is turned into UTF-8 in one
// place. It is header-only (the target trajet_windows_support), so that the
// programs' console code uses it without linking the library's internals.

// NOMINMAX: <windows.h> would otherwise define min and max as macros, which
// break std::min, std::max and numeric_limits<>::max() in every file that
// includes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace discovery::detail {

// A HANDLE that its owner closes, once, when it goes; release() gives it up
// to a caller that closes it itself (and wants CloseHandle's answer).
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE handle) noexcept : handle_(handle) {}
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~unique_handle() { close(); }

    // Whether it holds a handle: CreateFileW fails with INVALID_HANDLE_VALUE,
    // CreateEventW with null.
    [[nodiscard]] bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

private:
    void close() noexcept {
        if (valid()) {
            ::CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

    HANDLE handle_ = nullptr;
};

// Appends UTF-16 text from Windows to `out` in UTF-8 (WideCharToMultiByte
// with CP_UTF8): a surrogate without its pair becomes U+FFFD, as the call
// makes it without WC_ERR_INVALID_CHARS. A UTF-16 unit gives at most three
// bytes. False, with `out` as it was, if the call fails.
inline bool append_utf8(std::string& out, std::wstring_view text) {
    if (text.empty()) {
        return true;
    }
    // With CP_UTF8 the flags are 0 (or WC_ERR_INVALID_CHARS) and the default
    // character arguments null.
    const std::size_t old_size = out.size();
    out.resize(old_size + 3 * text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           out.data() + old_size, static_cast<int>(3 * text.size()), nullptr, nullptr);
    out.resize(old_size + static_cast<std::size_t>(size > 0 ? size : 0));
    return size > 0;
}

// The same text as a string of its own; empty if the call fails.
[[nodiscard]] inline std::string utf8(std::wstring_view text) {
    std::string out;
    append_utf8(out, text);
    return out;
}

}  // namespace discovery::detail
