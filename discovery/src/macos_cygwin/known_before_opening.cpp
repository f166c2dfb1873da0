// What macOS and Cygwin know of a candidate before opening it: they have
// none of the kernel tables that Linux has, so only stat tells anything, and
// the checks after the open tell a port that another program locked.

#include "hooks.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace discovery::detail {

// What stat tells of each candidate: anything but a character device is no
// terminal, and the survey's facts read its owner, group and mode.
struct candidate_snapshot::tables {
    std::map<std::string, node_seen, std::less<>> nodes;
};

std::shared_ptr<kept_tables> keep_tables() {
    return nullptr;
}

candidate_snapshot candidate_snapshot::read(const port_list& candidates, kept_tables* /*kept*/) {
    auto read = std::make_shared<tables>();
    for (const std::string& name : candidates) {
        struct stat node {};
        if (::stat(name.c_str(), &node) == 0) {
            read->nodes[name] = {S_ISCHR(node.st_mode), static_cast<std::uint64_t>(node.st_rdev), node.st_uid,
                                 node.st_gid, static_cast<std::uint32_t>(node.st_mode & 07777U)};
        }
    }
    candidate_snapshot snapshot;
    snapshot.tables_ = std::move(read);
    return snapshot;
}

before_opening candidate_snapshot::of(const std::string& port_name) const {
    before_opening known;
    const auto found = tables_->nodes.find(port_name);
    if (found != tables_->nodes.end()) {
        known.seen = found->second;
        if (!found->second.character_device) {
            known.node = finding::not_a_character_device;
        }
    }
    return known;
}

// These systems cannot hold a node without opening it: the name is opened.
pinned_candidate candidate_snapshot::pin(const std::string&) const {
    return {};
}

std::vector<blind_spot> candidate_snapshot::blind_spots() const {
    return {};
}

std::optional<std::string> candidate_snapshot::terminal_drivers() const {
    return std::nullopt;
}

// Nothing keeps runs apart here: they read no other process's open files.
// The lock is only noted as held, and no descriptor is opened.
probe_lock::~probe_lock() {
    release();
}

bool probe_lock::hold(bool, std::chrono::milliseconds) {
    held_ = directory_ < 0;
    return held_;
}

void probe_lock::release() noexcept {
    held_ = false;
}

int open_pinned(pinned_candidate&, const std::string& port_name, int flags) {
    return ::open(port_name.c_str(), flags);
}

}  // namespace discovery::detail
