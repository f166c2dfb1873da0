// macOS and Cygwin, which have no kernel tables that Linux has: nothing is
// known of a candidate before its open, the survey knows only the group that
// owns a node, no device manager sets up a new node, and the watch looks at
// /dev again at an interval.

#include "platform.hpp"
#include "port_facts.hpp"
#include "posix/group_name.hpp"
#include "posix/system.hpp"
#include "watch.hpp"

#include <chrono>
#include <memory>
#include <string>


namespace discovery::detail {

// The checks after the open tell a port that another program locked.
struct holding_snapshot::tables {};

holding_snapshot holding_snapshot::read(const port_list&) {
    holding_snapshot snapshot;
    snapshot.tables_ = std::make_shared<tables>();
    return snapshot;
}

before_opening holding_snapshot::of(const std::string&) const {
    return {};
}

// A node in /dev is whole when it appears.
bool device_manager_done(const std::string&) {
    return true;
}

// kqueue (macOS) tells of changes only to what a descriptor is open on: on
// /dev itself it would tell that entries came or went, but a node's mode or
// owner changing only to a descriptor open on the node, and opening a serial
// node is what a watch must never do. Each look costs one listing of /dev and
// an lstat and a faccessat per candidate, and opens nothing.
std::unique_ptr<watch_source> native_watch_source(std::chrono::milliseconds poll_interval) {
    return polling_watch_source(poll_interval);
}

namespace {

class posix_port_facts final : public port_facts {
public:
    [[nodiscard]] std::string owning_group(const std::string& port_name) const override {
        return owning_group_name(port_name);
    }

    void add_facts(port_report&) const override {}

    [[nodiscard]] port_identity read_identity(const std::string&) const override { return {}; }
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<posix_port_facts>();
}

}  // namespace discovery::detail
