#pragma once

#include <discovery/discovery.hpp>

#include <functional>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace survey {

enum class exit_status : int {
    success = 0,
    discovery_failed = 1,  // the survey itself failed; nothing was written
    usage = 2,             // an unknown option or an argument
    output_failed = 3,     // standard output could not be written
};

using report_source = std::function<discovery::survey_result()>;

// The trajet-survey command over streams: `arguments` are those after the
// program's name. Options, as GNU programs take them (a long option may be
// shortened while it stays unambiguous; "--" ends them):
//   --all      the table shows absent candidates and slots with no hardware too
//   --json     every candidate as JSON, for scripts
//   --help     the usage on `out`, then success
//   --version  the version on `out`, then success
// Anything else is a usage error on `err`. `survey` is called once, and a
// failure from it is written on `err`, escaped.
[[nodiscard]] exit_status run(const std::vector<std::string_view>& arguments, std::ostream& out, std::ostream& err,
                              const report_source& survey);

}  // namespace survey
