#pragma once

// The names of a node's group and owner, from the group and user databases.

#include "port_facts.hpp"

#include <optional>
#include <string>

#include <sys/types.h>

namespace discovery::detail {

// The name of the group `gid` in the group database (getgrgid_r), however
// many members its entry lists; its number where the database has no such
// group or cannot be read.
[[nodiscard]] std::string group_name(gid_t gid);

// The name of the group that owns the node at `path` (stat follows a link);
// empty when the node cannot be read.
[[nodiscard]] std::string owning_group_name(const std::string& path);

// The owner of the node at `path` (stat follows a link) when its mode lets
// the owner alone open it; nothing otherwise, or when the node cannot be
// read.
[[nodiscard]] std::optional<owner_alone> owner_alone_at(const std::string& path);

}  // namespace discovery::detail
