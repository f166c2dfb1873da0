// This target checks the quoting of names and typed lines: the result never
// holds invalid UTF-8 or a code point that is not printable, and it can be
// read back to the exact original, so two different texts never give the same
// escaped text.

#include "text.hpp"
#include "unprintable.hpp"
#include "utf8_reference.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The value of `count` lower-case hex digits at `at`, or nothing.
std::optional<std::uint32_t> hex_digits(std::string_view shown, std::size_t at, std::size_t count) {
    if (shown.size() - at < count) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const int digit = hex_value(shown[at + k]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Undoes the quoting, or nothing when the text is not quoted text.
std::optional<std::string> unquote(std::string_view shown) {
    if (shown.size() < 2 || shown.front() != '\'' || shown.back() != '\'') {
        return std::nullopt;
    }
    shown = shown.substr(1, shown.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\'') {
            return std::nullopt;
        }
        if (shown[i] != '\\') {
            text += shown[i];
            continue;
        }
        // A backslash that starts no escape is itself.
        if (i + 1 == shown.size() || std::string_view("xuUtnr'").find(shown[i + 1]) == std::string_view::npos) {
            text += '\\';
            continue;
        }
        switch (shown[++i]) {
        case '\'': text += '\''; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 'x': {
            const auto value = hex_digits(shown, i + 1, 2);
            if (!value) {
                return std::nullopt;
            }
            text += static_cast<char>(*value);
            i += 2;
            break;
        }
        case 'u':
        case 'U': {
            // Only the one form each code point has: \u for U+0080 to U+FFFF,
            // \U beyond, never a surrogate or past U+10FFFF.
            const std::size_t count = shown[i] == 'u' ? 4 : 8;
            const auto point = hex_digits(shown, i + 1, count);
            if (!point || *point < (count == 4 ? 0x80U : 0x10000U) || *point > (count == 4 ? 0xFFFFU : 0x10FFFFU) ||
                (*point >= 0xD800 && *point <= 0xDFFF)) {
                return std::nullopt;
            }
            fuzz_reference::append_utf8(text, static_cast<char32_t>(*point));
            i += count;
            break;
        }
        default: return std::nullopt;
        }
    }
    return text;
}

// Decodes UTF-8 code point by code point and rejects anything but the
// shortest form of a printable scalar value.
bool clean_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const fuzz_reference::decoded sequence = fuzz_reference::decode_at(text, at);
        if (sequence.length == 0 || trajet::is_unprintable(sequence.point)) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = trajet::quote(text);
    require(clean_utf8(shown));
    require(unquote(shown) == text);
    require(clean_utf8(trajet::printable(text)));
    return 0;
}
