// The watch on macOS and Cygwin looks at /dev again at an interval.

#include "hooks.hpp"

#include <chrono>
#include <memory>

namespace discovery::detail {

// kqueue (macOS) tells of changes only to what a descriptor is open on: on
// /dev itself it would tell that entries came or went, but a node's mode or
// owner changing only to a descriptor open on the node, and opening a serial
// node is what a watch must never do. Each look costs one listing of /dev and
// an lstat and a faccessat per candidate, and opens nothing.
std::unique_ptr<watch_source> native_watch_source(std::chrono::milliseconds poll_interval) {
    return polling_watch_source(poll_interval);
}

}  // namespace discovery::detail
