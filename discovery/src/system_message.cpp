// Puts a system's text for an error on one line, without its full stop.

#include "system_message.hpp"

#include <algorithm>
#include <cstddef>

namespace discovery::detail {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string one_line_message(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.back() == '.') {
        text = trimmed(text.substr(0, text.size() - 1));
    }
    std::string line;
    line.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (!is_space(text[at])) {
            line += text[at++];
            continue;
        }
        // A run of white space: one space if it holds a line break, as it is
        // otherwise.
        const std::size_t end = std::min(text.find_first_not_of(" \t\r\n", at), text.size());
        const std::string_view run = text.substr(at, end - at);
        if (run.find_first_of("\r\n") == std::string_view::npos) {
            line += run;
        } else {
            line += ' ';
        }
        at = end;
    }
    return line;
}

}  // namespace discovery::detail
