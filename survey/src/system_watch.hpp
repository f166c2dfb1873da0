#pragma once

// The watch of this machine for trajet-survey: the library's watcher, ended
// by SIGINT or SIGTERM (Ctrl+C or closing the console on Windows), and, where
// the system can tell while waiting, by standard output losing its reader.

#include "command.hpp"

#include <discovery/discovery.hpp>

#include <memory>

namespace survey {

[[nodiscard]] std::unique_ptr<watch> start_system_watch(discovery::probe_mode mode);

}  // namespace survey
