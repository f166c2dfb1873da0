#pragma once

// The names of a node's group and owner, from the group and user databases.

#include "port_facts.hpp"

#include <map>
#include <optional>
#include <string>

#include <sys/types.h>

namespace discovery::detail {

// The name of the group `gid` in the group database (getgrgid_r), however
// many members its entry lists; its number where the database has no such
// group or cannot be read.
[[nodiscard]] std::string group_name(gid_t gid);

// The names of the groups and owners of nodes, as one run looks them up: each
// id is looked up in its database once, however many nodes share it. As a
// user, the C library's files module reopens and reads /etc/group (or
// /etc/passwd) at each lookup, and a directory service answers over the
// network: a survey of thirty nodes of dialout would read it sixty times. A
// run is short, so what the database said at its first lookup holds for all
// of it; a watch takes a new one for each round of probes.
class name_lookups {
public:
    // group_name(gid), looked up once a run.
    [[nodiscard]] const std::string& group(gid_t gid);

    // The owner of a node of `owner` and `mode` (its st_uid and st_mode)
    // when the mode lets the owner alone open it: it grants neither the
    // group nor the others reading and writing. Nothing otherwise.
    [[nodiscard]] std::optional<owner_alone> owner_alone_of(uid_t owner, mode_t mode);

private:
    std::map<gid_t, std::string> groups_;
    std::map<uid_t, std::string> users_;
};

}  // namespace discovery::detail
