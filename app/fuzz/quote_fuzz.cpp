// Quoting of names and typed lines: the result never holds a control
// character or invalid UTF-8, and it can be read back to the exact original,
// so two different texts never look the same.

#include "text.hpp"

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
        if (++i == shown.size()) {
            return std::nullopt;
        }
        switch (shown[i]) {
        case '\\': text += '\\'; break;
        case '\'': text += '\''; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 'x': {
            if (i + 2 >= shown.size()) {
                return std::nullopt;
            }
            const int high = hex_value(shown[i + 1]);
            const int low = hex_value(shown[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            text += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return text;
}

// Decodes UTF-8 code point by code point and rejects anything but the
// shortest form of a scalar value that is no control character.
bool clean_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t point = lead;
        if (lead >= 0xF0) {
            length = 4;
            point = lead & 0x07U;
        } else if (lead >= 0xE0) {
            length = 3;
            point = lead & 0x0FU;
        } else if (lead >= 0xC0) {
            length = 2;
            point = lead & 0x1FU;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            point = (point << 6U) | (next & 0x3FU);
        }
        constexpr std::array<std::uint32_t, 5> shortest{0, 0, 0x80, 0x800, 0x10000};
        if (point < shortest.at(length) || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string shown = trajet::quote(text);
    require(clean_utf8(shown));
    require(unquote(shown) == text);
    require(clean_utf8(trajet::printable(text)));
    return 0;
}
