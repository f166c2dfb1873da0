// The dialogue's two notations live here, apart from the shared text rules,
// since no other program needs them: the port list, quoted, and the trip
// number.

#include "notation.hpp"

#include "text.hpp"

#include <cstddef>

namespace trajet {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string list_notation(const discovery::port_list& ports) {
    std::string line = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i != 0) {
            line += ", ";
        }
        line += quote(ports[i]);
    }
    line += ']';
    return line;
}

std::optional<std::string> read_trip_number(std::string_view nt) {
    while (!nt.empty() && is_space(nt.front())) {
        nt.remove_prefix(1);
    }
    while (!nt.empty() && is_space(nt.back())) {
        nt.remove_suffix(1);
    }
    bool negative = false;
    if (!nt.empty() && (nt.front() == '+' || nt.front() == '-')) {
        negative = nt.front() == '-';
        nt.remove_prefix(1);
    }
    if (nt.empty()) {
        return std::nullopt;
    }

    std::string digits;
    for (std::size_t i = 0; i < nt.size(); ++i) {
        const char c = nt[i];
        if (c == '_') {
            // Only between two digits: not first, not last, never doubled.
            if (i == 0 || i + 1 == nt.size() || !is_digit(nt[i - 1]) || !is_digit(nt[i + 1])) {
                return std::nullopt;
            }
            continue;
        }
        if (!is_digit(c)) {
            return std::nullopt;
        }
        if (!digits.empty() || c != '0') {
            digits += c;
        }
    }
    if (digits.empty()) {
        return "0";
    }
    return negative ? "-" + digits : digits;
}

}  // namespace trajet
