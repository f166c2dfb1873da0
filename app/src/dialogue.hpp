#pragma once

// trajet's dialogue is a function over a console and a port source, so that
// the tests hold it without a terminal or devices.

#include "console.hpp"

#include <discovery/discovery.hpp>

#include <chrono>
#include <functional>

namespace trajet {

// The exit statuses of a run.
enum class exit_status : int {
    done = 0,              // the whole dialogue took place
    discovery_failed = 1,  // port discovery failed; nothing was shown
    no_trip_number = 2,    // the input ended, or its line is no trip number
    output_failed = 3,     // standard output could not be written
    input_failed = 4,      // standard input could not be read
    internal_failure = 5,  // out of memory, or a failure of no known kind
};

// Where the dialogue gets its port list (discovery::serial_ports in the
// program) and how it waits (a real sleep in the program).
using port_source = std::function<discovery::port_list()>;
using pause_function = std::function<void(std::chrono::milliseconds)>;

// Holds the whole dialogue on `io`: the port list in list notation, the line
// inviting the user to quit, one line read as a trip number, its echo, a
// pause of one second. Calls `ports` exactly once. Each failure ends the
// dialogue where it arises, with one line on standard error and the matching
// status; nothing is retried. Throws only what `ports` throws beyond
// std::exception, or what `pause` throws.
[[nodiscard]] exit_status run_dialogue(console& io, const port_source& ports, const pause_function& pause);

// Ends a run that failed outside the dialogue: one line on standard error,
// "trajet: " and `message`, which is shown as it stands.
[[nodiscard]] exit_status report_failure(console& io, exit_status status, std::string_view message) noexcept;

}  // namespace trajet
