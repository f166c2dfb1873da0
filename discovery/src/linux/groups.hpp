#pragma once

// Why a user may not open a node that its group may open. The rules are
// POSIX, but macOS declares getgrouplist() over int: they are built where
// they are tested, on Linux.

#include "port_facts.hpp"

#include <string>
#include <vector>

#include <sys/types.h>

namespace discovery::detail {

// What to tell a user refused a node owned by `node_group`, which the
// group may open when `group_may_open` (its mode grants the group read and
// write). `session_groups` are this process's groups (getgroups() and the
// effective group), `member_groups` the user's groups in the group database
// (getgrouplist()): a user added to a group keeps the old list until the
// next login.
[[nodiscard]] group_advice advise_on_group(gid_t node_group, bool group_may_open,
                                           const std::vector<gid_t>& session_groups,
                                           const std::vector<gid_t>& member_groups);

// The lists that advise_on_group compares, for the user that this process
// runs as.
struct group_lists {
    std::string user;  // the user's name, or its number where it has none
    std::vector<gid_t> session;
    std::vector<gid_t> members;
};
[[nodiscard]] group_lists read_group_lists();

}  // namespace discovery::detail
