// Both programs escape every text from outside with these rules before they
// show it: byte by byte where the bytes are no UTF-8, code point by code point
// where they are.

#include "text.hpp"

#include "unprintable.hpp"
#include "utf8.hpp"

#include <cstddef>
#include <string_view>

namespace trajet {
namespace {

// The letters that follow the backslash of an escape.
constexpr std::string_view escape_letters = "xuUtnr'";

// An escape: the backslash, its letter, then `count` lower-case hex digits.
void append_escape(std::string& out, char letter, char32_t value, unsigned count) {
    out += '\\';
    out += letter;
    append_hex(out, value, count);
}

void append_hex_byte(std::string& out, unsigned char byte) {
    append_escape(out, 'x', byte, 2);
}

void append_escaped(std::string& out, std::string_view text, bool escape_quote) {
    out.reserve(out.size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
            case '\\':
                // A backslash is safe to show, and Windows' names are full of
                // them (USB\VID_0403&PID_6001\A50285BI, \\.\COM10); it is
                // escaped only where it would read as the start of an escape.
                // Last in quotes, the closing quote comes after it.
                if (i + 1 == text.size() ? escape_quote : escape_letters.find(text[i + 1]) != std::string_view::npos) {
                    append_hex_byte(out, byte);
                } else {
                    out += '\\';
                }
                break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\'': out += escape_quote ? "\\'" : "'"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    append_hex_byte(out, byte);
                } else {
                    out += static_cast<char>(byte);
                }
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            append_hex_byte(out, byte);
            ++i;
            continue;
        }
        const char32_t point = decode_utf8(text.substr(i, length));
        if (is_unprintable(point)) {
            if (point <= 0xFFFF) {
                append_escape(out, 'u', point, 4);
            } else {
                append_escape(out, 'U', point, 8);
            }
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
}

}  // namespace

void append_hex(std::string& out, std::uint32_t value, unsigned digits) {
    constexpr std::string_view hex_digits = "0123456789abcdef";
    for (unsigned shift = digits * 4; shift > 0; shift -= 4) {
        out += hex_digits[(value >> (shift - 4)) & 0x0FU];
    }
}

std::string printable(std::string_view text) {
    std::string out;
    append_escaped(out, text, false);
    return out;
}

std::string quote(std::string_view text) {
    std::string out = "'";
    append_escaped(out, text, true);
    out += '\'';
    return out;
}

}  // namespace trajet
