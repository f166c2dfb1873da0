// Example: every candidate serial port with the outcome of its probe, as a
// table, so that a port that is plugged in but not listed can be explained.
// Uses only the public discovery library.

#include <discovery/discovery.hpp>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Control bytes in a name are shown as \xNN, never sent to the terminal.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr std::string_view digits = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4U];
            out += digits[byte & 0x0FU];
        } else {
            out += c;
        }
    }
    return out;
}

// Characters on screen, not bytes: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

// One table row; the last column is not padded.
void row(std::ostream& out, std::string_view name, std::size_t name_width, std::string_view state,
         std::size_t state_width, std::string_view detail) {
    std::string line(name);
    line.append(name_width - std::min(name_width, columns(name)) + 2, ' ');
    line += state;
    line.append(state_width - std::min(state_width, columns(state)) + 2, ' ');
    line += detail;
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
}

}  // namespace

int main() {
    try {
        const std::vector<discovery::port_report> reports = discovery::survey();
        std::size_t name_width = columns("PORT");
        std::size_t state_width = columns("ÉTAT");
        for (const discovery::port_report& report : reports) {
            name_width = std::max(name_width, columns(shown(report.name)));
            state_width = std::max(state_width, columns(discovery::label(report.state)));
        }
        row(std::cout, "PORT", name_width, "ÉTAT", state_width, "DÉTAIL");
        for (const discovery::port_report& report : reports) {
            row(std::cout, shown(report.name), name_width, discovery::label(report.state), state_width,
                shown(report.detail));
        }
        std::cout << std::flush;
        return std::cout ? 0 : 3;
    } catch (const std::exception& failure) {
        std::cerr << "trajet_survey: " << shown(failure.what()) << '\n';
        return 1;
    }
}
