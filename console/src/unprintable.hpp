#pragma once

// The escaping asks here which code points it must never show raw.

namespace trajet {

// Whether a Unicode scalar value is not printable: a control, a format
// character (the bidirectional controls among them), a separator other than
// the space U+0020, a surrogate, private use, unassigned (noncharacters
// included), or default-ignorable (shows nothing though its category is
// printable, such as U+034F or the variation selectors). The table behind it
// is generated from the Unicode Character Database by
// tools/unprintable_ranges.py.
[[nodiscard]] bool is_unprintable(char32_t point);

}  // namespace trajet
