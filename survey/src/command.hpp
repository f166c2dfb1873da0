#pragma once

// trajet-survey's command is a function over streams, a survey and a watch, so
// that the tests run it without devices.

#include "table.hpp"

#include <discovery/discovery.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

enum class exit_status : int {
    success = 0,
    discovery_failed = 1,  // the survey itself failed; nothing was written
    usage = 2,             // an unknown option or an argument
    output_failed = 3,     // standard output could not be written
    no_match = 4,          // --match: no port matches (with --wait, none came in time)
    several_match = 5,     // --match: more than one port matches
};

// The survey, of every candidate or of the named ones alone (as
// discovery::port_named spells them).
using report_source = std::function<discovery::survey_result(discovery::probe_mode, const discovery::port_list&)>;

// The candidate that a typed name stands for, or nothing (discovery::port_named).
using candidate_namer = std::function<std::optional<discovery::named_port>(std::string_view)>;

// What a watch gives next.
struct watch_step {
    enum class kind {
        events,         // changes, which came at `time`
        stopped,        // the watch was asked to end (SIGINT, SIGTERM, Ctrl+C)
        output_closed,  // standard output has no reader any more
        timed_out,      // next_until's deadline passed with no change
    };
    kind what = kind::events;
    std::vector<discovery::port_event> events;
    std::chrono::system_clock::time_point time;
    // The devices without a port that came, went or changed with them.
    std::vector<discovery::device_event> devices;
};

// A watch as the command uses it: the survey it started from, then its
// changes as they come.
class watch {
public:
    watch() = default;
    watch(const watch&) = delete;
    watch& operator=(const watch&) = delete;
    virtual ~watch() = default;

    [[nodiscard]] virtual const discovery::survey_result& initial_survey() const = 0;
    [[nodiscard]] virtual std::chrono::system_clock::time_point start_time() const = 0;
    // How the watch learns of changes (port_watcher::method).
    [[nodiscard]] virtual discovery::watch_method method() const = 0;

    // Blocks until there are changes, or the watch is to end; throws what
    // the watcher throws.
    [[nodiscard]] virtual watch_step next() = 0;

    // As next(), but gives a step of kind timed_out once `deadline` has
    // passed with no change. A watch that cannot wait for a time waits as
    // next() does.
    [[nodiscard]] virtual watch_step next_until(std::chrono::steady_clock::time_point /*deadline*/) { return next(); }

protected:
    watch(watch&&) = default;
    watch& operator=(watch&&) = default;
};

using watch_starter = std::function<std::unique_ptr<watch>(discovery::probe_mode, const discovery::port_list&)>;

// The trajet-survey command over streams: `arguments` are those after the
// program's name. Options, as GNU programs take them (a long option may be
// shortened while it stays unambiguous; "--" ends them):
//   --all      the table shows absent candidates and slots with no hardware too
//   --json     every candidate as JSON, for scripts
//   --no-open  open nothing: what is known without opening, "not probed" else
//   --watch    the survey, then one line per change until a signal ends it
//   -h, --help the usage on `out`, then success
//   --version  the version on `out`, then success
//   --match KEY=VALUE[,KEY=VALUE...]  the one port that matches, by name
//              alone on `out` (see run_match in matching.hpp)
//   --wait[=SECONDS]  with --match, wait until one port matches
// Other arguments name ports: those alone are surveyed or watched, in the
// order given (a repeated name once), and shown whatever their state, a name
// typed as a link said so in its row; a name that `name_candidate` takes for
// no candidate is a usage error, with the nearest candidate of a survey that
// opens nothing, before anything is probed. Anything else is a usage error on `err`. `survey` is
// called once, or `start_watch` with --watch, and a failure from either is
// written on `err`, escaped. The table and a watch's lines are laid out for
// `width` columns (table_width). A watch's lines are flushed one by one; it
// ends with success when it is stopped, and with output_failed when `out`
// fails or has no reader.
[[nodiscard]] exit_status run(const std::vector<std::string_view>& arguments, std::ostream& out, std::ostream& err,
                              const report_source& survey, const watch_starter& start_watch = {},
                              const candidate_namer& name_candidate = discovery::port_named,
                              std::size_t width = default_table_width);

// Times as the watch writes them: the local time of day for people
// ("14:03:07"), RFC 3339 in UTC with milliseconds for scripts
// ("2026-12-16T13:03:07.250Z").
[[nodiscard]] std::string local_time_of_day(std::chrono::system_clock::time_point time);
[[nodiscard]] std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace survey
