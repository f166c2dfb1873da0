// A group's name from the group database, whatever the size of its entry,
// and looked up once a run. The C library's files module reads /etc/group at
// each lookup; here that is a file of the test's own, bound over it in the
// private mount namespace.

#include "posix/group_name.hpp"
#include "private_dev.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using discovery::detail::group_name;
using discovery::detail::name_lookups;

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

// How many times /etc/group is opened while `lookups` runs, as inotify tells
// (IN_OPEN on the file, whoever opens it). Closes are watched too: inotify
// merges an event with the last one queued when they are alike, so two opens
// in a row would count once.
template <typename Lookups>
int group_file_opens(Lookups lookups) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, "/etc/group", IN_OPEN | IN_CLOSE), 0);
    lookups();
    int opens = 0;
    alignas(inotify_event) std::array<char, 4096> events{};
    for (ssize_t got = 0; (got = ::read(watch, events.data(), events.size())) > 0;) {
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            opens += (event.mask & IN_OPEN) != 0 ? 1 : 0;
            at += sizeof event + event.len;
        }
    }
    ::close(watch);
    return opens;
}

TEST(group_entries, a_run_looks_each_group_up_once_however_many_nodes_it_owns) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const trajet_test::private_file group("/etc/group", group_file(3));
    // The plain lookup reads the file each time.
    EXPECT_EQ(group_file_opens([] {
                  EXPECT_EQ(group_name(large_group), "trajet-large");
                  EXPECT_EQ(group_name(large_group), "trajet-large");
              }),
              2);
    // Three nodes of one group and one of root's: each group once.
    name_lookups run;
    EXPECT_EQ(group_file_opens([&] {
                  for (const gid_t node_group : {large_group, large_group, gid_t{0}, large_group}) {
                      EXPECT_EQ(run.group(node_group), node_group == 0 ? "root" : "trajet-large");
                  }
              }),
              2);
}

}  // namespace
