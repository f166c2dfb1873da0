// The wildcard matcher for entry names: "*", a bracketed class of letters,
// and every other character for itself.

#include "pattern.hpp"

#include <cstddef>
#include <optional>

namespace discovery::detail {
namespace {

// cppcheck does not follow the members' reads through std::optional.
struct class_match {
    // cppcheck-suppress unusedStructMember
    bool matched;
    // cppcheck-suppress unusedStructMember
    std::size_t next;  // the pattern position after the closing bracket
};

// Matches one character against the bracketed class that opens at `open`.
// An unterminated bracket is no class: the caller takes "[" literally.
std::optional<class_match> match_class(std::string_view pattern, std::size_t open, char c) noexcept {
    const std::size_t close = pattern.find(']', open + 1);
    if (close == std::string_view::npos || close == open + 1) {
        return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(c);
    bool matched = false;
    for (std::size_t i = open + 1; i < close; ++i) {
        const auto low = static_cast<unsigned char>(pattern[i]);
        if (i + 2 < close && pattern[i + 1] == '-') {
            const auto high = static_cast<unsigned char>(pattern[i + 2]);
            matched = matched || (low <= byte && byte <= high);
            i += 2;
        } else {
            matched = matched || low == byte;
        }
    }
    return class_match{matched, close + 1};
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) noexcept {
    std::size_t p = 0;
    std::size_t t = 0;
    // Where to resume after the last "*": its pattern position and the text
    // position it currently swallows up to.
    std::optional<std::size_t> star_p;
    std::size_t star_t = 0;

    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            if (pattern[p] == '[') {
                if (const auto m = match_class(pattern, p, text[t])) {
                    if (m->matched) {
                        p = m->next;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pattern[p] == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (!star_p) {
            return false;
        }
        p = *star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace discovery::detail
