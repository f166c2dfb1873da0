#pragma once

// The watch of this machine for trajet-survey: the library's watcher, ended
// by SIGINT or SIGTERM (Ctrl+C or closing the console on Windows), and, where
// the system can tell while waiting, by standard output losing its reader.

#include "command.hpp"

#include <discovery/discovery.hpp>

#include <chrono>
#include <memory>

namespace survey {

// How long a watch waits at most before it looks again at what the system
// tells only when asked (whether standard output still has a reader), and
// how often it reads /dev or the DOS devices again where the system gives no
// notice of changes.
inline constexpr std::chrono::milliseconds watch_poll_interval{1000};

[[nodiscard]] inline discovery::watch_options watch_options_for(discovery::probe_mode mode) {
    discovery::watch_options chosen;
    chosen.probing = mode;
    chosen.poll_interval = watch_poll_interval;
    return chosen;
}

[[nodiscard]] std::unique_ptr<watch> start_system_watch(discovery::probe_mode mode);

}  // namespace survey
