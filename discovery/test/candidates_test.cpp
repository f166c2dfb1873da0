// The candidates of each system, from a fake /dev: COM1 to COM256 on
// Windows, tty and a letter on Linux and Cygwin, tty.* on macOS, and no
// listing at all for an unsupported system.

#include "case_name.hpp"
#include "candidates.hpp"

#include "fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace {

using discovery::port_list;
using discovery::detail::candidate_ports;
using discovery::detail::candidates;
using discovery::detail::list_candidates;
using testing::ElementsAre;
using testing::IsEmpty;
using trajet_test::fake_platform;

// Both identifiers give the 256 COM names, built rather than read from the fake /dev (which holds
// only ttyS0); index 9 being COM10 shows numeric order, where text order would put COM10 right
// after COM1.
TEST(candidate_ports, windows_gives_com1_to_com256_in_numeric_order_without_listing) {
    for (const char* os : {"win32", "windows"}) {
        const fake_platform windows(os, {"ttyS0"});
        const port_list names = candidate_ports(windows);
        ASSERT_EQ(names.size(), 256U) << os;
        EXPECT_EQ(names.front(), "COM1");
        EXPECT_EQ(names[1], "COM2");
        EXPECT_EQ(names[9], "COM10");
        EXPECT_EQ(names[99], "COM100");
        EXPECT_EQ(names.back(), "COM256");
        // calls() records what was asked of the platform; empty means nothing was listed.
        EXPECT_THAT(windows.calls(), IsEmpty());
    }
}

// The parameter is the system identifier handed to fake_platform.
class unix_like_test : public testing::TestWithParam<std::string> {};

TEST_P(unix_like_test, keeps_tty_and_a_letter_in_directory_order) {
    // Only "tty" followed by a letter is kept: "tty" (nothing after), "tty0" (a digit), "TTYS0"
    // (upper case), "tty.usbserial-A1" (a dot), "." and "console" are dropped, and the kept ones
    // stay in the listing's order.
    const fake_platform os(GetParam(), {"ttyUSB0", "tty", "tty0", "ttyS0", ".", "TTYS0", "console", "ttyACM0", "tty1",
                                        "tty.usbserial-A1"});
    EXPECT_THAT(candidate_ports(os), ElementsAre("/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"));
    // One listing of /dev and nothing else.
    EXPECT_THAT(os.calls(), ElementsAre("list /dev"));
}

// Each case's test name comes from case_name, built from its index and the system identifier.
INSTANTIATE_TEST_SUITE_P(linux_and_cygwin, unix_like_test, testing::Values("linux", "cygwin"),
                         [](const auto& row) { return trajet_test::case_name(row.index, {row.param}); });

TEST(candidate_ports, macos_keeps_tty_dot_names_in_directory_order) {
    // Of the five entries only the tty.* ones are kept; "cu.usbserial-A1", "ttys000" and "ttyS0"
    // are dropped on this system.
    const fake_platform macos("darwin", {"ttys000", "tty.usbserial-A1", "cu.usbserial-A1", "tty.Bluetooth", "ttyS0"});
    EXPECT_THAT(candidate_ports(macos), ElementsAre("/dev/tty.usbserial-A1", "/dev/tty.Bluetooth"));
}

// Where the candidates came from, as a survey explains an empty list.
struct listing_case {
    // Used as the test's name in the instantiation below.
    const char* name;
    const char* os;
    const char* directory;
    const char* pattern;
};

class listing_table : public testing::TestWithParam<listing_case> {};

// Windows lists nothing, so its directory and pattern are both empty strings, while the others
// name /dev and the pattern they match.
TEST_P(listing_table, names_the_directory_and_the_names_looked_for) {
    const fake_platform os(GetParam().os, {"ttyS0"});
    const candidates found = list_candidates(os);
    EXPECT_EQ(found.listing.directory, GetParam().directory);
    EXPECT_EQ(found.listing.pattern, GetParam().pattern);
    EXPECT_FALSE(found.listing.error);
}

INSTANTIATE_TEST_SUITE_P(systems, listing_table,
                         testing::Values(listing_case{"linux", "linux", "/dev", "tty[A-Za-z]*"},
                                         listing_case{"cygwin", "cygwin", "/dev", "tty[A-Za-z]*"},
                                         listing_case{"macos", "darwin", "/dev", "tty.*"},
                                         listing_case{"windows", "win32", "", ""}),
                         [](const testing::TestParamInfo<listing_case>& row) { return std::string(row.param.name); });

// None of ".", "..", "null" and "pts" matches tty[A-Za-z]*, so the list is empty and no error is
// set, which keeps it apart from a refused listing.
TEST(candidate_ports, empty_dev_gives_no_candidate_and_no_error) {
    const fake_platform os("linux", {".", "..", "null", "pts"});
    const candidates found = list_candidates(os);
    EXPECT_THAT(found.names, IsEmpty());
    EXPECT_FALSE(found.listing.error);
}

// opendir refuses before any entry (EACCES for a /dev of mode 0711); readdir
// can fail after some (EIO on a damaged file system, POSIX readdir): the
// entries read before are kept, and the refusal is passed on.
TEST(candidate_ports, unlistable_dev_gives_the_entries_read_and_the_refusal) {
    // A refusal set with no entries: nothing is read before the error.
    fake_platform refused("linux");
    refused.refuse_listing(std::error_code(EACCES, std::generic_category()));
    const candidates none = list_candidates(refused);
    EXPECT_THAT(none.names, IsEmpty());
    EXPECT_EQ(none.listing.error, std::error_code(EACCES, std::generic_category()));
    // candidate_ports gives the empty list and does not throw, though the listing failed.
    EXPECT_THAT(candidate_ports(refused), IsEmpty()) << "no failure for serial_ports";

    // Here the error comes after the entries: "null" is dropped by the rule, and the two tty names
    // read before the error are kept alongside the error.
    fake_platform cut("linux", {"ttyS0", "null", "ttyUSB0"});
    cut.refuse_listing(std::error_code(EIO, std::generic_category()));
    const candidates some = list_candidates(cut);
    EXPECT_THAT(some.names, ElementsAre("/dev/ttyS0", "/dev/ttyUSB0"));
    EXPECT_EQ(some.listing.error, std::error_code(EIO, std::generic_category()));
}

// One entry at a time, as a watch is told of them: the same rule as the
// listing's.
TEST(candidate_of_entry, takes_an_entry_as_the_listing_would) {
    // candidate_of_entry takes a bare entry name and gives the full path or nullopt.
    const fake_platform linux_os("linux");
    EXPECT_EQ(discovery::detail::candidate_of_entry(linux_os, "ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(discovery::detail::candidate_of_entry(linux_os, "tty0"), std::nullopt);
    EXPECT_EQ(discovery::detail::candidate_of_entry(linux_os, "serial"), std::nullopt);
    const fake_platform macos("darwin");
    EXPECT_EQ(discovery::detail::candidate_of_entry(macos, "tty.usbserial-A1"), "/dev/tty.usbserial-A1");
    EXPECT_EQ(discovery::detail::candidate_of_entry(macos, "cu.usbserial-A1"), std::nullopt);
    const fake_platform windows("win32");
    // Windows takes no /dev entry at all, even one that Linux would take.
    EXPECT_EQ(discovery::detail::candidate_of_entry(windows, "ttyUSB0"), std::nullopt);
    const fake_platform haiku("haiku");
    // The (void) cast drops the nodiscard result; the call is expected to throw before giving one.
    EXPECT_THROW((void)discovery::detail::candidate_of_entry(haiku, "ttyS0"), discovery::unsupported_platform);
}

// DOS device names as QueryDosDeviceW lists them: COM ports among drives,
// other devices and names of every case.
struct com_case {
    // The name as the table gives it; candidate is the upper-case COM name it should give, or
    // nullopt.
    const char* dos_name;
    std::optional<std::string> candidate;
};

class com_candidate_table : public testing::TestWithParam<com_case> {};

TEST_P(com_candidate_table, takes_com1_to_com256_only) {
    EXPECT_EQ(discovery::detail::com_candidate(GetParam().dos_name), GetParam().candidate) << GetParam().dos_name;
}

// The cases pin the rule: any case folds to upper ("com7" gives "COM7"), the number runs from 1 to
// 256, and a leading zero ("COM007"), trailing letters ("COM3A"), no digits ("COM") or a number
// beyond the range ("COM1000000") is refused.
INSTANTIATE_TEST_SUITE_P(names, com_candidate_table,
                         testing::Values(com_case{"COM1", "COM1"}, com_case{"com7", "COM7"},
                                         com_case{"COM256", "COM256"}, com_case{"COM257", std::nullopt},
                                         com_case{"COM0", std::nullopt}, com_case{"COM007", std::nullopt},
                                         com_case{"COM", std::nullopt}, com_case{"COM3A", std::nullopt},
                                         com_case{"C:", std::nullopt}, com_case{"LPT1", std::nullopt},
                                         com_case{"Global", std::nullopt}, com_case{"COM1000000", std::nullopt}),
                         [](const auto& row) { return trajet_test::case_name(row.index, {row.param.dos_name}); });

// The parameter is an identifier that no supported system's rule accepts.
class unsupported_test : public testing::TestWithParam<std::string> {};

TEST_P(unsupported_test, fails_with_fixed_message_before_listing) {
    const fake_platform os(GetParam(), {"ttyS0"});
    // Reaching the next line means no exception was thrown, which fails the case.
    try {
        (void)candidate_ports(os);
        FAIL() << "no failure for " << GetParam();
    } catch (const std::system_error& failure) {
        // The message is checked exactly.
        EXPECT_STREQ(failure.what(), "Unsupported platform");
        // The exception must also be of type unsupported_platform, not merely a system_error.
        EXPECT_NE(dynamic_cast<const discovery::unsupported_platform*>(&failure), nullptr);
    }
    // The failure comes before any listing of /dev.
    EXPECT_THAT(os.calls(), IsEmpty());
}

// An identifier must begin with the row's name: "mingw-win" or "gnulinux" are other systems.
INSTANTIATE_TEST_SUITE_P(other_systems, unsupported_test,
                         testing::Values("freebsd14", "sunos5", "", "mingw-win", "gnulinux", "Linux"),
                         [](const auto& row) {
                             // The empty identifier is named "empty" so that its test name has
                             // text.
                             return trajet_test::case_name(row.index, {row.param.empty() ? "empty" : row.param});
                         });

// Names that a person types: on Windows a COM name in any case, spelt as
// the candidates are; elsewhere a full path whose entry the rule takes,
// whether or not it exists. Nothing is listed for it.
struct typed_case {
    const char* os;
    const char* typed;
    std::optional<std::string> candidate;
};

class typed_name_table : public testing::TestWithParam<typed_case> {};

// The platform is never asked: a typed name is judged by the rule alone.
TEST_P(typed_name_table, takes_what_the_rule_takes) {
    const fake_platform os(GetParam().os, {"ttyS0"});
    EXPECT_EQ(discovery::detail::candidate_named(os, GetParam().typed), GetParam().candidate);
    EXPECT_THAT(os.calls(), testing::IsEmpty());
}

// "/dev/ttyS9" is taken though the fake /dev holds only ttyS0, so existence is not checked;
// "ttyUSB0" without /dev, "/dev/../dev/ttyS0" and a by-id path are refused, so the text must be
// /dev/ followed directly by an entry the rule takes.
INSTANTIATE_TEST_SUITE_P(names, typed_name_table,
                         testing::Values(typed_case{"linux", "/dev/ttyUSB0", "/dev/ttyUSB0"},
                                         typed_case{"linux", "/dev/ttyS9", "/dev/ttyS9"},
                                         typed_case{"linux", "/dev/tty0", std::nullopt},
                                         typed_case{"linux", "ttyUSB0", std::nullopt},
                                         typed_case{"linux", "/dev/serial/by-id/usb-x", std::nullopt},
                                         typed_case{"linux", "/dev/../dev/ttyS0", std::nullopt},
                                         typed_case{"cygwin", "/dev/ttyS0", "/dev/ttyS0"},
                                         typed_case{"darwin", "/dev/tty.usbserial-A1", "/dev/tty.usbserial-A1"},
                                         typed_case{"darwin", "/dev/cu.usbserial-A1", std::nullopt},
                                         typed_case{"win32", "com3", "COM3"}, typed_case{"win32", "COM256", "COM256"},
                                         typed_case{"win32", "COM257", std::nullopt},
                                         typed_case{"win32", "/dev/ttyS0", std::nullopt}),
                         [](const auto& row) {
                             // Both the system and the typed name go into the test name, since one
                             // typed name can appear under several systems.
                             return trajet_test::case_name(row.index, {row.param.os, row.param.typed});
                         });

}  // namespace
