#pragma once

// Every Windows source of the library includes this header instead of
// <windows.h>, so that the system's headers come in one way, and the text
// that Windows gives in UTF-16 is turned into UTF-8 in one place.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace discovery::detail {

// UTF-16 text from Windows in UTF-8 (WideCharToMultiByte with CP_UTF8): a
// surrogate without its pair becomes U+FFFD, as the call makes it without
// WC_ERR_INVALID_CHARS; empty if the call fails.
[[nodiscard]] std::string utf8(std::wstring_view text);

}  // namespace discovery::detail
