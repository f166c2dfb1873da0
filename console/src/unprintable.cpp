// A code point is looked up here in the generated table of unprintable ranges,
// which the build checks to be sorted and merged.

#include "unprintable.hpp"

#include <algorithm>
#include <array>

namespace trajet {
namespace {

struct code_point_range {
    char32_t first;
    char32_t last;
};

constexpr auto unprintable_ranges = std::to_array<code_point_range>({
#include "unprintable_ranges.inc"
});

// The binary search below needs ranges in order, and merged ranges keep it
// short: a hand edit that breaks either fails the build.
constexpr bool sorted_and_merged() {
    const bool each_in_order = std::all_of(unprintable_ranges.begin(), unprintable_ranges.end(),
                                           [](const code_point_range& r) { return r.first <= r.last; });
    const bool apart = std::adjacent_find(unprintable_ranges.begin(), unprintable_ranges.end(),
                                          [](const code_point_range& r, const code_point_range& next) {
                                              return r.last + 1 >= next.first;
                                          }) == unprintable_ranges.end();
    return each_in_order && apart && unprintable_ranges.back().last <= 0x10FFFF;
}
static_assert(sorted_and_merged(), "unprintable_ranges.inc is not sorted and merged");

}  // namespace

bool is_unprintable(char32_t point) {
    // The first range that does not end before the point.
    const auto range = std::lower_bound(unprintable_ranges.begin(), unprintable_ranges.end(), point,
                                        [](const code_point_range& r, char32_t p) { return r.last < p; });
    if (range == unprintable_ranges.end()) {
        return false;
    }
    const code_point_range& found = *range;
    return found.first <= point;
}

}  // namespace trajet
