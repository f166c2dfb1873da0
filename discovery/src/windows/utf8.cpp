#include "windows/windows.hpp"

#include <cstddef>

namespace discovery::detail {

std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // With CP_UTF8 the flags are 0 (or WC_ERR_INVALID_CHARS) and the default
    // character arguments null; asked first for the size, then converted.
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace discovery::detail
