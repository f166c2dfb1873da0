#pragma once

#include <string>
#include <string_view>

namespace discovery::detail {

// UTF-16 text from Windows in UTF-8 (WideCharToMultiByte with CP_UTF8): a
// surrogate without its pair becomes U+FFFD, as the call makes it without
// WC_ERR_INVALID_CHARS; empty if the call fails.
[[nodiscard]] std::string utf8(std::wstring_view text);

}  // namespace discovery::detail
