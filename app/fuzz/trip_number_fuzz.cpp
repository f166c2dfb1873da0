// This target checks the trip-number reader against the grammar written as a
// regular expression: it accepts exactly the lines the expression matches,
// and its answer is the number's digits in canonical form, which reads back
// as itself.

#include "notation.hpp"

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

namespace {

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value the line stands for, from its digits and sign alone.
std::string expected_canonical(const std::string& line) {
    std::string digits;
    for (const char c : line) {
        if (is_digit(c) && !(digits.empty() && c == '0')) {
            digits += c;
        }
    }
    if (digits.empty()) {
        return "0";
    }
    return line.find('-') != std::string::npos ? "-" + digits : digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::regex grammar("[ \t\n\v\f\r]*[+-]?[0-9](_?[0-9])*[ \t\n\v\f\r]*");
    static const std::regex canonical_form("0|-?[1-9][0-9]*");

    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto canonical = trajet::read_trip_number(line);
    require(canonical.has_value() == std::regex_match(line, grammar));
    if (canonical) {
        require(std::regex_match(*canonical, canonical_form));
        require(*canonical == expected_canonical(line));
        require(trajet::read_trip_number(*canonical) == canonical);
    }
    return 0;
}
