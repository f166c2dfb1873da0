// A code point's columns are looked up here in the generated table, which the
// build checks to be sorted.

#include "columns.hpp"

#include "utf8.hpp"

#include <algorithm>
#include <array>

namespace trajet {
namespace {

struct column_range {
    char32_t first;
    char32_t last;
    unsigned char columns;
};

constexpr auto column_ranges = std::to_array<column_range>({
#include "column_ranges.inc"
});

// The binary search below needs ranges in order: a hand edit that breaks it
// fails the build.
constexpr bool sorted() {
    const bool each_in_order = std::all_of(column_ranges.begin(), column_ranges.end(),
                                           [](const column_range& r) { return r.first <= r.last && r.columns != 1; });
    const bool apart = std::adjacent_find(column_ranges.begin(), column_ranges.end(),
                                          [](const column_range& r, const column_range& next) {
                                              return r.last >= next.first;
                                          }) == column_ranges.end();
    return each_in_order && apart && column_ranges.back().last <= 0x10FFFF;
}
static_assert(sorted(), "column_ranges.inc is not sorted");

}  // namespace

std::size_t code_point_columns(char32_t point) {
    // The first range that does not end before the point.
    const auto range = std::lower_bound(column_ranges.begin(), column_ranges.end(), point,
                                        [](const column_range& r, char32_t p) { return r.last < p; });
    if (range == column_ranges.end() || range->first > point) {
        return 1;
    }
    return range->columns;
}

std::size_t columns(std::string_view text) {
    std::size_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) {
            ++total;
            ++at;
            continue;
        }
        total += code_point_columns(decode_utf8(text.substr(at, length)));
        at += length;
    }
    return total;
}

}  // namespace trajet
