// The candidate rules: which names are tried on each operating system, in
// which order.

#include "candidates.hpp"

#include "pattern.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace discovery::detail {
namespace {

constexpr int highest_com_port = 256;

port_list com_ports() {
    port_list names;
    names.reserve(highest_com_port);
    for (int n = 1; n <= highest_com_port; ++n) {
        names.push_back("COM" + std::to_string(n));
    }
    return names;
}

// The entry names taken from /dev on this system; nothing for Windows,
// whose candidates are no entries.
std::optional<std::string_view> entry_pattern_of(const platform& os) {
    const std::string id = os.os_identifier();
    const std::string_view os_id = id;
    if (os_id.starts_with("win")) {
        return std::nullopt;
    }
    if (os_id.starts_with("linux") || os_id.starts_with("cygwin")) {
        return "tty[A-Za-z]*";
    }
    if (os_id.starts_with("darwin")) {
        return "tty.*";
    }
    throw unsupported_platform();
}

candidates device_entries(const platform& os, std::string_view entry_pattern) {
    candidates found;
    found.listing.directory = "/dev";
    found.listing.pattern = entry_pattern;
    found.listing.error = os.for_each_entry(found.listing.directory, [&](std::string_view entry) {
        if (wildcard_match(entry_pattern, entry)) {
            found.names.push_back("/dev/" + std::string(entry));
        }
    });
    return found;
}

}  // namespace

candidates list_candidates(const platform& os) {
    const std::optional<std::string_view> pattern = entry_pattern_of(os);
    return pattern ? device_entries(os, *pattern) : candidates{{}, com_ports()};
}

std::optional<port_name> candidate_of_entry(const platform& os, std::string_view entry) {
    const std::optional<std::string_view> pattern = entry_pattern_of(os);
    if (!pattern || !wildcard_match(*pattern, entry)) {
        return std::nullopt;
    }
    return "/dev/" + std::string(entry);
}

std::optional<port_name> candidate_named(const platform& os, std::string_view name) {
    const std::optional<std::string_view> pattern = entry_pattern_of(os);
    if (!pattern) {
        return com_candidate(name);
    }
    constexpr std::string_view directory = "/dev/";
    if (!name.starts_with(directory) || name.substr(directory.size()).find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return candidate_of_entry(os, name.substr(directory.size()));
}

candidate_listing candidate_rule(const platform& os) {
    const std::optional<std::string_view> pattern = entry_pattern_of(os);
    return pattern ? candidate_listing{"/dev", std::string(*pattern), {}} : candidate_listing{};
}

port_list checked_candidates(const platform& os, const port_list& names) {
    port_list checked;
    for (const port_name& name : names) {
        const std::optional<port_name> candidate = candidate_named(os, name);
        if (!candidate) {
            throw std::invalid_argument(name + ": no candidate on this system");
        }
        checked.push_back(*candidate);
    }
    return checked;
}

std::optional<port_name> com_candidate(std::string_view dos_name) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (dos_name.size() < 4 || dos_name.size() > 6 || upper(dos_name[0]) != 'C' || upper(dos_name[1]) != 'O' ||
        upper(dos_name[2]) != 'M' || dos_name[3] == '0') {
        return std::nullopt;
    }
    int number = 0;
    for (const char digit : dos_name.substr(3)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = number * 10 + (digit - '0');
    }
    if (number > highest_com_port) {
        return std::nullopt;
    }
    return "COM" + std::to_string(number);
}

port_list candidate_ports(const platform& os) {
    return list_candidates(os).names;
}

}  // namespace discovery::detail
