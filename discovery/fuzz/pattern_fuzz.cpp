// The wildcard matcher against plain references: the two device rules
// written out by hand, and a naive recursive matcher for any pattern.

#include "pattern.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "tty[A-Za-z]*": "tty", one ASCII letter, then anything.
bool linux_rule(std::string_view name) {
    return name.size() >= 4 && name.substr(0, 3) == "tty" && ascii_letter(name[3]);
}

// "tty.*": "tty.", then anything.
bool macos_rule(std::string_view name) {
    return name.size() >= 4 && name.substr(0, 4) == "tty.";
}

// One bracketed class "[...]" at the start of `pattern`, as "a", "a-z" items;
// "[" with no "]" after at least one item stands for itself.
bool class_holds(std::string_view items, char c) {
    const auto byte = static_cast<unsigned char>(c);
    for (std::size_t i = 0; i < items.size();) {
        if (i + 2 < items.size() && items[i + 1] == '-') {
            if (static_cast<unsigned char>(items[i]) <= byte && byte <= static_cast<unsigned char>(items[i + 2])) {
                return true;
            }
            i += 3;
        } else {
            if (static_cast<unsigned char>(items[i]) == byte) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

bool naive_match(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    if (pattern[0] == '*') {
        return naive_match(pattern.substr(1), text) || (!text.empty() && naive_match(pattern, text.substr(1)));
    }
    if (text.empty()) {
        return false;
    }
    if (pattern[0] == '[') {
        const std::size_t close = pattern.find(']', 2);
        if (close != std::string_view::npos && pattern[1] != ']') {
            return class_holds(pattern.substr(1, close - 1), text[0]) &&
                   naive_match(pattern.substr(close + 1), text.substr(1));
        }
    }
    return pattern[0] == text[0] && naive_match(pattern.substr(1), text.substr(1));
}

}  // namespace

// The first byte chooses what is checked; the rest is the name, or a
// pattern and a name separated by the first NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    using discovery::detail::wildcard_match;
    switch (data[0] % 3) {
    case 0: require(wildcard_match("tty[A-Za-z]*", input) == linux_rule(input)); break;
    case 1: require(wildcard_match("tty.*", input) == macos_rule(input)); break;
    default: {
        const std::size_t split = input.find('\0');
        if (split == std::string_view::npos) {
            return 0;
        }
        const std::string_view pattern = input.substr(0, split);
        const std::string_view text = input.substr(split + 1);
        // The naive matcher is exponential in the stars: keep it quick.
        if (std::count(pattern.begin(), pattern.end(), '*') > 4) {
            return 0;
        }
        require(wildcard_match(pattern, text) == naive_match(pattern, text));
    }
    }
    return 0;
}
