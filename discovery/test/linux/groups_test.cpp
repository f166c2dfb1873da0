// What to tell a user refused a node for want of its group: the process's
// groups against the user's groups in the database.

#include "linux/groups.hpp"
#include "words.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

using discovery::detail::advice_text;
using discovery::detail::advise_on_group;
using discovery::detail::group_advice;
using discovery::detail::read_group_lists;
using testing::Contains;

constexpr gid_t dialout = 20;
constexpr gid_t users = 100;

struct advice_case {
    const char* name;
    bool group_may_open;
    std::vector<gid_t> session;
    std::vector<gid_t> members;
    group_advice advice;
};

class advice_table : public testing::TestWithParam<advice_case> {};

TEST_P(advice_table, compares_session_and_database) {
    const advice_case& c = GetParam();
    EXPECT_EQ(advise_on_group(dialout, c.group_may_open, c.session, c.members), c.advice);
}

INSTANTIATE_TEST_SUITE_P(
    groups, advice_table,
    testing::Values(advice_case{"not_a_member", true, {users}, {users}, group_advice::join_group},
                    // usermod -aG dialout, without logging in again.
                    advice_case{"added_since_login", true, {users}, {users, dialout}, group_advice::log_in_again},
                    // The refusal has another cause: the group may open it.
                    advice_case{"in_the_session", true, {users, dialout}, {users, dialout}, group_advice::none},
                    // A node of mode 0600: no group would help.
                    advice_case{"group_may_not_open", false, {users}, {users}, group_advice::none},
                    // No member list, as read_group_lists gives when
                    // getpwuid_r finds no entry for the user or getgrouplist
                    // fails twice: nothing tells of a membership.
                    advice_case{"no_database", true, {users}, {}, group_advice::join_group}),
    [](const testing::TestParamInfo<advice_case>& row) { return std::string(row.param.name); });

TEST(group_advice, is_said_in_french) {
    EXPECT_EQ(advice_text({group_advice::join_group, "alice", "dialout"}),
              "alice n'est pas membre du groupe dialout : l'y ajouter, puis ouvrir une nouvelle session");
    EXPECT_EQ(advice_text({group_advice::log_in_again, "alice", "dialout"}),
              "alice est membre du groupe dialout, mais pas cette session : ouvrir une nouvelle session");
    EXPECT_EQ(advice_text({group_advice::none, "alice", "dialout"}), "");
}

TEST(group_lists, hold_the_effective_group_and_the_primary_one) {
    const auto lists = read_group_lists();
    EXPECT_FALSE(lists.user.empty());
    EXPECT_THAT(lists.session, Contains(::getegid()));
    EXPECT_THAT(lists.members, Contains(::getgid()));
}

}  // namespace
