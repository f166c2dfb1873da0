#pragma once

#include <discovery/discovery.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace trajet {

// Text from outside made safe to show: a backslash becomes "\\", tab, line
// feed and carriage return become "\t", "\n" and "\r", and any other control
// character (C0, DEL, C1) or byte that is not part of valid UTF-8 becomes
// "\xNN", byte by byte. Other UTF-8 is kept as it is, so nothing typed or
// named can drive the terminal, and different texts never look the same.
[[nodiscard]] std::string printable(std::string_view text);

// printable(text) between single quotes, with a quote inside written "\'".
[[nodiscard]] std::string quote(std::string_view text);

// The list on one line: "[]", or each name quoted, separated by ", ",
// between "[" and "]": ['COM3', 'COM10'].
[[nodiscard]] std::string list_notation(const discovery::port_list& ports);

// Reads a line as a trip number: ASCII white space around it, an optional
// "+" or "-" just before the first digit, decimal digits with at most one
// "_" between two of them, and nothing else. Returns the canonical form ("-"
// for a negative value only, no leading zeros, no underscores, "0" for zero)
// of any length, or nothing when the line is no trip number.
[[nodiscard]] std::optional<std::string> read_trip_number(std::string_view nt);

}  // namespace trajet
