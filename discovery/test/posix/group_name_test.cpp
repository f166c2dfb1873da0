// A group's name from the group database, whatever the size of its entry.
// The C library's files module reads /etc/group at each lookup; here that is
// a file of the test's own, bound over it in the private mount namespace.

#include "posix/group_name.hpp"
#include "private_dev.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace {

using discovery::detail::group_name;

constexpr gid_t large_group = 4242420;

// An /etc/group with root and one group of `members` members, each named
// with ten characters.
std::string group_file(std::size_t members) {
    std::string line = "trajet-large:x:" + std::to_string(large_group) + ":";
    for (std::size_t i = 0; i < members; ++i) {
        const std::string number = std::to_string(i);
        line += (i == 0 ? "m" : ",m") + std::string(9 - number.size(), '0') + number;
    }
    return "root:x:0:\n" + line + "\n";
}

struct entry_case {
    const char* name;
    std::size_t members;
};

class group_entries : public testing::TestWithParam<entry_case> {};

TEST_P(group_entries, are_named_whatever_their_size) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const trajet_test::private_file group("/etc/group", group_file(GetParam().members));
    EXPECT_EQ(group_name(large_group), "trajet-large");
    EXPECT_EQ(group_name(0), "root");
}

// The lookup's buffer starts at the size that sysconf suggests (1024 bytes in
// glibc, NSS_BUFLEN_GROUP), and an entry needs its text and a pointer a
// member: the first row fits at once, the others take more and more tries.
INSTANTIATE_TEST_SUITE_P(getgrgid_r, group_entries,
                         testing::Values(entry_case{"few_members", 3}, entry_case{"over_four_kilobytes", 500},
                                         entry_case{"over_a_megabyte", 100000}),
                         [](const testing::TestParamInfo<entry_case>& row) { return std::string(row.param.name); });

TEST(group_entries, a_group_the_database_lacks_is_its_number) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const trajet_test::private_file group("/etc/group", group_file(3));
    EXPECT_EQ(group_name(large_group + 1), std::to_string(large_group + 1));
}

}  // namespace
