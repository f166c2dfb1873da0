#pragma once

#include <discovery/discovery.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>

namespace trajet {

// The exit statuses of a run.
enum class exit_status : int {
    done = 0,              // the whole dialogue took place
    discovery_failed = 1,  // port discovery failed; nothing was shown
    no_trip_number = 2,    // the input ended, or its line is no trip number
    output_failed = 3,     // standard output could not be written
};

// Where the dialogue gets its port list (discovery::serial_ports in the
// program) and how it waits (a real sleep in the program).
using port_source = std::function<discovery::port_list()>;
using pause_function = std::function<void(std::chrono::milliseconds)>;

// Holds the whole dialogue: the port list on `out` in list notation, the
// line inviting the user to quit, one line read from `in` as a trip number,
// its echo, a pause of one second. Calls `ports` exactly once. Each failure
// ends the dialogue where it arises, with one line on `err` and the matching
// status; nothing is retried. Throws only what the streams or `pause` throw.
[[nodiscard]] exit_status run_dialogue(std::istream& in, std::ostream& out, std::ostream& err,
                                       const port_source& ports, const pause_function& pause);

}  // namespace trajet
