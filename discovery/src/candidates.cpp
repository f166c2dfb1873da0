#include "candidates.hpp"

#include "pattern.hpp"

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
    const std::string id = os.os_identifier();
    const std::string_view os_id = id;
    if (os_id.starts_with("win")) {
        return {{}, com_ports()};
    }
    if (os_id.starts_with("linux") || os_id.starts_with("cygwin")) {
        return device_entries(os, "tty[A-Za-z]*");
    }
    if (os_id.starts_with("darwin")) {
        return device_entries(os, "tty.*");
    }
    throw unsupported_platform();
}

port_list candidate_ports(const platform& os) {
    return list_candidates(os).names;
}

}  // namespace discovery::detail
