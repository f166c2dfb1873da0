#pragma once

// Scripts get the survey in JSON from these functions: one document for a
// survey, one line for each event of a watch.

#include <discovery/discovery.hpp>

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

// Whether `text` is valid UTF-8 (no stray, overlong or surrogate sequence,
// nothing beyond U+10FFFF).
[[nodiscard]] bool is_utf8(std::string_view text);

// `text` as a JSON string, quotes included, in pure ASCII: printable ASCII
// stays as it is but for '"' and '\'; every other character of valid UTF-8
// is escaped ("\n", "\u00e9", and beyond U+FFFF a surrogate pair such as
// "\ud83d\ude00"), so the decoded string is exactly `text`. A byte that is
// not part of valid UTF-8 is written as "\u00XX" (the character of that
// number), so the output is always valid JSON; the decoded string then
// differs from the bytes.
[[nodiscard]] std::string json_string(std::string_view text);

// The names that scripts read for a port's state ("in_use"), a device's
// problem ("driver_not_loaded") and a blind spot ("processes_hidden"): the
// JSON document's and the metrics' alike.
[[nodiscard]] std::string_view state_key(discovery::port_state state);
[[nodiscard]] std::string_view problem_key(discovery::device_without_port::kind problem);
[[nodiscard]] std::string_view blind_spot_key(discovery::blind_spot::kind kind);

// The survey as a JSON document: {"listing": {...}, "blind_spots": [...],
// "serial_lines_outside": [...], "machine_notes": [...], "ports": [...],
// "devices_without_port": [...]}, the listing, the blind spots, the serial
// lines outside the candidates and the notes on the machine on a line each, then one port per line in the order given, then one
// device without a port per line; the schema is in man/trajet-survey.1
// (JSON DOCUMENT).
void write_json(std::ostream& out, const discovery::survey_result& survey);

// For a watch, one JSON object per line, without its line break: the survey
// it started from, {"event": "survey", "time": ..., "watch": {...},
// "listing": {...}, "blind_spots": [...], "ports": [...],
// "devices_without_port": [...], "serial_lines_outside": [...],
// "machine_notes": [...]}, where "watch"
// tells how the watch learns of changes, then each change, {"event":
// "added", "time": ..., "port": {...}}, with "removed" or "changed" for the
// others; `time` is RFC 3339 text. Ports are as in write_json.
[[nodiscard]] std::string survey_line(const discovery::survey_result& survey, std::string_view time,
                                      const discovery::watch_method& method);
[[nodiscard]] std::string event_line(const discovery::port_event& event, std::string_view time);

// For a watch, a device without a port that came, went or changed, on one
// line: {"event": "added", "time": ..., "device_without_port": {...}}, the
// device as in write_json.
[[nodiscard]] std::string device_event_line(const discovery::device_event& event, std::string_view time);

}  // namespace survey
