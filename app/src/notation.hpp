#pragma once

// Only the dialogue uses these notations: the port list on one line, and the
// trip number read from the typed line.

#include <discovery/discovery.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace trajet {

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
