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

// The owner of a node of `owner` and `mode` (its st_uid and st_mode) when
// the mode lets the owner alone open it: it grants neither the group nor
// the others reading and writing. Nothing otherwise.
[[nodiscard]] std::optional<owner_alone> owner_alone_of(uid_t owner, mode_t mode);

}  // namespace discovery::detail
