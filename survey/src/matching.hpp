#pragma once

// trajet-survey --match: the one port that a script asks for by what it is,
// now or as it comes, and for a person why no port or several answer.

#include "command.hpp"

#include <discovery/discovery.hpp>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace survey {

// What --match, --wait and the options beside them asked for.
struct match_request {
    discovery::port_match wanted;
    std::string typed;  // the match as typed, for the messages
    bool json = false;
    discovery::probe_mode mode = discovery::probe_mode::open;
    bool wait = false;
    // With `wait`: how long at most; nothing to wait until stopped.
    std::optional<std::chrono::seconds> limit;
};

// Writes the name of the one port that matches, alone on its line (with
// --json, the matching reports as a survey document), and says on `err`
// why no port or several match: the ports that came nearest and what
// differed, and the devices without a port that match; or what tells the
// ports apart. With `wait`, watches without opening until exactly one port
// matches, each candidate whose identity matches probed as `mode` says.
[[nodiscard]] exit_status run_match(const match_request& request, std::ostream& out, std::ostream& err,
                                    const report_source& survey, const watch_starter& start_watch);

// The name nearest to `typed` among the candidates of `seen` that are
// there and their stable names, as a person mistypes one (a letter or two
// of difference, whatever the case), or empty.
[[nodiscard]] std::string nearest_name(std::string_view typed, const discovery::survey_result& seen);

}  // namespace survey
