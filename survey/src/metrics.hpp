#pragma once

// The survey in Prometheus' text exposition format, for node_exporter's
// textfile collector (and windows_exporter's, which reads the same format):
// one series per port and state, the devices without a port and the blind
// spots, and the time of the survey.

#include <discovery/discovery.hpp>

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

// `text` as a label value between its double quotes: a backslash, a double
// quote and a line feed escaped as the exposition format asks ("\\", "\"",
// "\n"), every other byte as it is.
[[nodiscard]] std::string metrics_label_value(std::string_view text);

// The survey as metrics taken at `time`; the series are listed in
// man/trajet-survey(1), METRICS. Texts from the system pass through
// trajet::printable first, so that a label is valid UTF-8 and holds no
// control character whatever bytes a device reports.
void write_metrics(std::ostream& out, const discovery::survey_result& survey,
                   std::chrono::system_clock::time_point time);

// The survey that a watch's changes make of `current`: an added port is put
// last, a changed one replaced where it stands and a removed one taken out;
// devices without a port likewise, by their `device`.
void apply_changes(discovery::survey_result& current, const std::vector<discovery::port_event>& ports,
                   const std::vector<discovery::device_event>& devices);

// Replaces the file `path` with `text` at once, as the textfile collector
// asks: written first to `path` followed by ".tmp", beside it (on the same
// file system, and with a name that the collector does not read), then
// renamed over it. Throws std::system_error with the path when any step
// fails, and then removes what it wrote.
void replace_file(const std::string& path, std::string_view text);

}  // namespace survey
