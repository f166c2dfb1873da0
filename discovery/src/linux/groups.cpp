// Compares the session's groups with the user's groups in the database, to
// tell a refused user what the node's group would change.

#include "linux/groups.hpp"

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

bool contains(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

group_advice advise_on_group(gid_t node_group, bool group_may_open, const std::vector<gid_t>& session_groups,
                             const std::vector<gid_t>& member_groups) {
    if (!group_may_open || contains(session_groups, node_group)) {
        return group_advice::none;
    }
    return contains(member_groups, node_group) ? group_advice::log_in_again : group_advice::join_group;
}

group_lists read_group_lists() {
    group_lists lists;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        lists.session.resize(static_cast<std::size_t>(count));
        const int listed = ::getgroups(count, lists.session.data());
        lists.session.resize(listed > 0 ? static_cast<std::size_t>(listed) : 0);
    }
    // getgroups() need not list the effective group.
    lists.session.push_back(::getegid());

    const uid_t uid = ::getuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        lists.user = std::to_string(uid);
        return lists;
    }
    lists.user = found->pw_name;
    // getgrouplist() says how many groups there are when the list is short.
    int members = 64;
    for (int attempt = 0; attempt < 2; ++attempt) {
        lists.members.resize(static_cast<std::size_t>(members));
        if (::getgrouplist(found->pw_name, found->pw_gid, lists.members.data(), &members) >= 0) {
            lists.members.resize(static_cast<std::size_t>(members));
            return lists;
        }
    }
    lists.members.clear();
    return lists;
}

}  // namespace discovery::detail
