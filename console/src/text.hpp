#pragma once

// Text that comes from outside (device names, typed lines, the system's
// messages) is escaped by these rules, so that neither program lets it drive
// the terminal or hide itself.

#include <cstdint>
#include <string>
#include <string_view>

namespace trajet {

// Text from outside made safe to show: tab, line feed and carriage return
// become "\t", "\n" and "\r", any other ASCII
// control character or byte that is not part of valid UTF-8 becomes "\xNN",
// byte by byte, and any other code point that is not printable (a C1
// control, a format or bidirectional control, a separator other than the
// space, private use, unassigned or default-ignorable: see is_unprintable)
// becomes "\uXXXX", or "\UXXXXXXXX" beyond U+FFFF, in lower-case hex.
// Printable UTF-8 is kept as it is, and so is a backslash, but where the
// character after it is one that follows the backslash of an escape (x, u,
// U, t, n, r or a quote, as the closing quote is after a last backslash in
// quote): there it becomes "\x5c". So "USB\VID_0403\5&2"
// and "\\.\COM10" show as they are, and "C:\temp" as "C:\x5ctemp". So nothing typed or named can drive the
// terminal or hide itself, and different texts always give different escaped
// texts; but some different texts can still look alike on screen, such as
// "é" written as one code point and "e" followed by the combining U+0301.
[[nodiscard]] std::string printable(std::string_view text);

// printable(text) between single quotes, with a quote inside written "\'".
[[nodiscard]] std::string quote(std::string_view text);

// Appends the `digits` lowest hexadecimal digits of `value` to `out`, the
// most significant first, in lower case and padded with zeros: the digits of
// every escape and of USB ids, in the text and in JSON alike.
void append_hex(std::string& out, std::uint32_t value, unsigned digits);

}  // namespace trajet
