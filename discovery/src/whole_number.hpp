#pragma once

// Numbers that the kernel or Windows writes as text, read only when the text
// is the number and nothing else: no sign, no space, no prefix, nothing after.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

namespace discovery::detail {

// Sets `value` and gives true when all of `text` is one number in `base`.
template <typename number>
[[nodiscard]] bool parse_whole(std::string_view text, number& value, int base) {
    const char* end = text.data() + text.size();
    const auto [stop, failed] = std::from_chars(text.data(), end, value, base);
    return !text.empty() && failed == std::errc() && stop == end;
}

// A number written as exactly `digits` hexadecimal digits, such as a USB id
// ("0403", "%04x" in sysfs, "VID_0403" on Windows).
template <typename number>
[[nodiscard]] std::optional<number> fixed_hex(std::string_view text, std::size_t digits) {
    unsigned value = 0;
    if (text.size() != digits || !parse_whole(text, value, 16)) {
        return std::nullopt;
    }
    return static_cast<number>(value);
}

}  // namespace discovery::detail
