#pragma once

// The columns that text takes on a terminal, for laying it out in a table.

#include <cstddef>
#include <string_view>

namespace trajet {

// The columns that one code point takes: 0 for a mark that joins the
// character before it, 2 for a wide or fullwidth character (CJK ideographs,
// Hangul syllables, fullwidth forms, most emoji), 1 otherwise. The table
// behind it is generated from the Unicode Character Database by
// tools/column_ranges.py.
[[nodiscard]] std::size_t code_point_columns(char32_t point);

// The columns that `text` takes: escaped text is ASCII or valid UTF-8; a byte
// that starts no valid sequence counts as one column.
[[nodiscard]] std::size_t columns(std::string_view text);

}  // namespace trajet
