// macOS and Cygwin, which have none of the kernel tables that Linux has:
// before its open only stat tells anything of a candidate, the survey knows
// only the group that owns a node, no device manager sets up a new node, and
// the watch looks at /dev again at an interval.

#include "platform.hpp"
#include "port_facts.hpp"
#include "posix/group_name.hpp"
#include "hooks.hpp"
#include "watch.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>


namespace discovery::detail {

// What stat tells of each candidate: anything but a character device is no
// terminal. The checks after the open tell a port that another program
// locked.
struct holding_snapshot::tables {
    std::map<std::string, bool, std::less<>> character_devices;
};

holding_snapshot holding_snapshot::read(const port_list& candidates) {
    auto read = std::make_shared<tables>();
    for (const std::string& name : candidates) {
        struct stat node {};
        if (::stat(name.c_str(), &node) == 0) {
            read->character_devices[name] = S_ISCHR(node.st_mode);
        }
    }
    holding_snapshot snapshot;
    snapshot.tables_ = std::move(read);
    return snapshot;
}

before_opening holding_snapshot::of(const std::string& port_name) const {
    before_opening known;
    const auto found = tables_->character_devices.find(port_name);
    if (found != tables_->character_devices.end() && !found->second) {
        known.node = finding::not_a_character_device;
    }
    return known;
}

// These systems cannot hold a node without opening it: the name is opened.
pinned_candidate holding_snapshot::pin(const std::string&) const {
    return {};
}

std::vector<blind_spot> holding_snapshot::blind_spots() const {
    return {};
}

int open_pinned(pinned_candidate&, const std::string& port_name, int flags) {
    return ::open(port_name.c_str(), flags);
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

    [[nodiscard]] std::optional<owner_alone> owner_alone_of(const std::string& port_name) const override {
        return owner_alone_at(port_name);
    }

    void add_facts(port_report&) const override {}

    [[nodiscard]] port_identity read_identity(const std::string&) const override { return {}; }
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<posix_port_facts>();
}

}  // namespace discovery::detail
