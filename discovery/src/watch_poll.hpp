#pragma once

// POSIX: a watch source that tells a watch to look at every candidate again
// at an interval, for systems that give no notice of changes to /dev
// (macOS, Cygwin) and for Linux where inotify cannot watch it.

#include "watch.hpp"

#include <chrono>
#include <memory>

namespace discovery::detail {

[[nodiscard]] std::unique_ptr<watch_source> polling_watch_source(std::chrono::milliseconds interval);

}  // namespace discovery::detail
