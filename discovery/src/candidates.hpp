#pragma once

// The candidate rules: the names that a call probes on each operating
// system, and the candidate that a changed entry of /dev or a DOS device
// name is, for a watch.

#include "platform.hpp"

#include <discovery/discovery.hpp>

#include <optional>
#include <string_view>

namespace discovery::detail {

// The candidates and where they came from.
struct candidates {
    candidate_listing listing;
    port_list names;  // in probing order
};

// The names to probe on the platform's operating system, in probing order,
// with the directory listed and its refusal, if any. Throws
// unsupported_platform, before listing anything, when the system is none of
// Windows, Linux, Cygwin and macOS.
[[nodiscard]] candidates list_candidates(const platform& os);

// list_candidates(os).names.
[[nodiscard]] port_list candidate_ports(const platform& os);

// The candidate that an entry of /dev is on this platform ("/dev/ttyUSB0"
// for "ttyUSB0" on Linux), or nothing when the entry is none; for a watch
// that is told of entries one by one. Throws unsupported_platform as
// list_candidates does.
[[nodiscard]] std::optional<port_name> candidate_of_entry(const platform& os, std::string_view entry);

// The candidate that a name typed by a person is on this platform (see
// discovery::candidate_name), or nothing. Throws unsupported_platform as
// list_candidates does.
[[nodiscard]] std::optional<port_name> candidate_named(const platform& os, std::string_view name);

// Where the candidates of this platform come from, without listing anything:
// the directory and the rule, and no error.
[[nodiscard]] candidate_listing candidate_rule(const platform& os);

// The names, each checked with candidate_named and spelt as it spells them;
// throws std::invalid_argument for one that is no candidate.
[[nodiscard]] port_list checked_candidates(const platform& os, const port_list& names);

// The candidate that a Windows DOS device name is, as the candidates are
// spelt ("COM7" for "COM7" or "com7"), or nothing when it is no COM name
// from COM1 to COM256.
[[nodiscard]] std::optional<port_name> com_candidate(std::string_view dos_name);

}  // namespace discovery::detail
