// This target checks the survey's table, given any bytes in every text of a
// survey: a line for the header, lines for each port shown (its cells
// wrapped, then its stable names), one that counts those left out, one that
// says why there is no candidate, one that counts the processes not
// inspected; every line valid UTF-8 with no control character and none of
// the code points that the escaping promises to hide (a list written here,
// apart from the generated table behind the escaping); the state column
// straight, in the columns that a terminal gives each character (the table
// of those columns is held to the C library's by its own test); and plain
// names as they are, in order.

#include "columns.hpp"
#include "survey_bytes.hpp"
#include "table.hpp"
#include "utf8_reference.hpp"

#include <discovery/discovery.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using discovery::port_report;
using discovery::port_state;
using fuzz_reference::decode_at;

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

struct code_range {
    char32_t first;
    char32_t last;
};

// Code points that no escaped text may hold raw, by kind, as Unicode 15
// assigns them. Controls (Cc); separators other than the space (Zs, Zl,
// Zp); format characters, the bidirectional controls among them (Cf);
// default-ignorable code points beyond those; private use (Co);
// noncharacters; and planes 4 to 13, none of whose code points is assigned.
constexpr auto never_raw = std::to_array<code_range>({
    {0x0000, 0x001F},   {0x007F, 0x009F},     {0x00A0, 0x00A0},   {0x1680, 0x1680},   {0x2000, 0x200A},
    {0x2028, 0x2029},   {0x202F, 0x202F},     {0x205F, 0x205F},   {0x3000, 0x3000},   {0x00AD, 0x00AD},
    {0x0600, 0x0605},   {0x061C, 0x061C},     {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x180E, 0x180E},     {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},
    {0x2066, 0x206F},   {0xFEFF, 0xFEFF},     {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},   {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0x034F, 0x034F},   {0x115F, 0x1160},     {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFFA0, 0xFFA0},     {0xFFF0, 0xFFF8},   {0xE0000, 0xE0FFF}, {0xE000, 0xF8FF},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}, {0xFDD0, 0xFDEF},   {0x40000, 0xDFFFF},
});

bool may_show(char32_t point) {
    // U+FFFE and U+FFFF of every plane are noncharacters.
    if ((point & 0xFFFEU) == 0xFFFEU) {
        return false;
    }
    return std::none_of(never_raw.begin(), never_raw.end(),
                        [point](const code_range& range) { return range.first <= point && point <= range.last; });
}

// The code points of a line, each one checked.
std::vector<std::string_view> characters_of(std::string_view line) {
    std::vector<std::string_view> characters;
    for (std::size_t at = 0; at < line.size();) {
        const fuzz_reference::decoded sequence = decode_at(line, at);
        require(sequence.length != 0);
        require(may_show(sequence.point));
        characters.push_back(line.substr(at, sequence.length));
        at += sequence.length;
    }
    return characters;
}

std::string joined(const std::vector<std::string_view>& characters, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < std::min(to, characters.size()); ++i) {
        text += characters[i];
    }
    return text;
}

// The character of a line that starts at a terminal's column `column`; the
// line's length when none does (a wide character across it, or a line too
// short).
std::size_t character_at_column(const std::vector<std::string_view>& characters, std::size_t column) {
    std::size_t reached = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (reached == column) {
            return i;
        }
        if (reached > column) {
            break;
        }
        reached += trajet::columns(characters[i]);
    }
    return characters.size();
}

// Printable ASCII, no space and no backslash: the table shows it as it is.
bool plain(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F && c != '\\'; });
}

void check_table(std::string_view output, const discovery::survey_result& survey, bool show_all) {
    require(output.empty() || output.back() == '\n');
    std::vector<std::vector<std::string_view>> lines;
    for (std::string_view rest = output; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(characters_of(rest.substr(0, end)));
        rest.remove_prefix(end + 1);
    }

    std::vector<const port_report*> shown;
    std::size_t absent = 0;
    std::size_t no_hardware = 0;
    for (const port_report& report : survey.ports) {
        if (!show_all && report.state == port_state::absent) {
            ++absent;
        } else if (!show_all && report.state == port_state::no_hardware && !report.identity.vendor_id) {
            // A USB adapter that answers EIO is shown: it is plugged in.
            ++no_hardware;
        } else {
            shown.push_back(&report);
        }
    }
    const bool counted = absent + no_hardware > 0;
    // A row not probed has what that leaves unknown said once under them all.
    const bool not_probed = std::any_of(
        shown.begin(), shown.end(), [](const port_report* report) { return report->state == port_state::not_probed; });
    const bool why_none =
        static_cast<bool>(survey.listing.error) || (survey.ports.empty() && !survey.listing.directory.empty());
    // Hidden rows count too: the processes not inspected are the survey's.
    const bool not_inspected = std::any_of(survey.ports.begin(), survey.ports.end(), [](const port_report& report) {
        return report.holders_not_inspected.value_or(0) > 0;
    });

    // The state column starts at the same column on every line; the
    // header's characters take one column each.
    const std::vector<std::string_view>& header = lines[0];
    require(joined(header, 0, 4) == "PORT");
    std::size_t state_column = 0;
    while (state_column < header.size() && joined(header, state_column, state_column + 4) != "ÉTAT") {
        ++state_column;
    }
    require(state_column < header.size());
    // A row is its first line, the lines of its wrapped cells (blank up to
    // and in the state column), then a line for each stable name.
    const auto continues_row = [&](const std::vector<std::string_view>& line) {
        const std::string start = joined(line, 0, state_column + 1);
        return start.size() == state_column + 1 && start.find_first_not_of(' ') == std::string::npos;
    };
    std::size_t at = 1;
    for (const port_report* report : shown) {
        require(at < lines.size());
        const std::vector<std::string_view>& line = lines[at++];
        const std::string label(discovery::label(report->state));
        const std::size_t label_length = characters_of(label).size();
        const std::size_t state_at = character_at_column(line, state_column);
        require(state_at < line.size());
        require(joined(line, state_at, state_at + label_length) == label);
        if (plain(report->name)) {
            std::string cell = joined(line, 0, state_at);
            cell.erase(cell.find_last_not_of(' ') + 1);
            require(cell == report->name);
        }
        while (at < lines.size() && continues_row(lines[at])) {
            ++at;
        }
        for (const std::string& name : report->identity.by_id) {
            // The line ends with the name: an empty one leaves no space after the label.
            require(at < lines.size() && joined(lines[at], 0, 14) == "  nom stable :");
            if (plain(name)) {
                require(joined(lines[at], 15, lines[at].size()) == name);
            }
            ++at;
        }
    }
    require(lines.size() ==
            at + (not_probed ? 1 : 0) + (counted ? 1 : 0) + (why_none ? 1 : 0) + (not_inspected ? 1 : 0));
    if (not_probed) {
        const std::string_view start = "non essayé : ";
        require(joined(lines[at], 0, characters_of(start).size()) == start);
        ++at;
    }
    if (counted) {
        const std::string count =
            absent > 0 ? std::to_string(absent) + " candidat" : std::to_string(no_hardware) + " emplacement";
        require(joined(lines[at], 0, characters_of(count).size()) == count);
    }
    if (why_none) {
        const std::string_view start = survey.listing.error ? "impossible de lister " : "aucun candidat dans ";
        require(joined(lines[lines.size() - 1 - (not_inspected ? 1 : 0)], 0, start.size()) == start);
    }
    if (not_inspected) {
        const std::string_view end = "les examine)";
        require(lines.back().size() >= end.size() &&
                joined(lines.back(), lines.back().size() - end.size(), lines.back().size()) == end);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const survey_fuzz::fuzz_survey made = survey_fuzz::survey_from_bytes({reinterpret_cast<const char*>(data), size});
    std::ostringstream out;
    // Wide enough that no row is stacked and no line goes on: the layout for
    // a width is held by the table's tests.
    constexpr std::size_t unbounded_width = 1U << 20U;
    // As another user than root runs it, whose line on the processes not
    // inspected ends with what would let it see them.
    survey::write_table(out, made.survey, made.show_all, unbounded_width, {}, survey::inspector::user);
    check_table(out.str(), made.survey, made.show_all);

    // The device column alone, whatever its texts.
    const std::string summary = survey::identity_summary(made.survey.ports.empty() ? discovery::port_identity{}
                                                                                   : made.survey.ports[0].identity);
    require(summary.find('\n') == std::string::npos);
    characters_of(summary);
    return 0;
}
