#include "candidates.hpp"

#include "fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

using discovery::port_list;
using discovery::detail::candidate_ports;
using discovery::test::fake_platform;
using testing::ElementsAre;
using testing::IsEmpty;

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
        EXPECT_THAT(windows.calls(), IsEmpty());
    }
}

class unix_like_test : public testing::TestWithParam<std::string> {};

TEST_P(unix_like_test, keeps_tty_and_a_letter_in_directory_order) {
    const fake_platform os(GetParam(), {"ttyUSB0", "tty", "tty0", "ttyS0", ".", "TTYS0", "console", "ttyACM0",
                                        "tty1", "tty.usbserial-A1"});
    EXPECT_THAT(candidate_ports(os), ElementsAre("/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM0"));
    EXPECT_THAT(os.calls(), ElementsAre("list /dev"));
}

INSTANTIATE_TEST_SUITE_P(linux_and_cygwin, unix_like_test, testing::Values("linux", "cygwin"));

TEST(candidate_ports, macos_keeps_tty_dot_names_in_directory_order) {
    const fake_platform macos("darwin", {"ttys000", "tty.usbserial-A1", "cu.usbserial-A1", "tty.Bluetooth", "ttyS0"});
    EXPECT_THAT(candidate_ports(macos), ElementsAre("/dev/tty.usbserial-A1", "/dev/tty.Bluetooth"));
}

TEST(candidate_ports, unlistable_dev_gives_no_candidate) {
    const fake_platform os("linux");
    EXPECT_THAT(candidate_ports(os), IsEmpty());
}

class unsupported_test : public testing::TestWithParam<std::string> {};

TEST_P(unsupported_test, fails_with_fixed_message_before_listing) {
    const fake_platform os(GetParam(), {"ttyS0"});
    try {
        (void)candidate_ports(os);
        FAIL() << "no failure for " << GetParam();
    } catch (const std::system_error& failure) {
        EXPECT_STREQ(failure.what(), "Unsupported platform");
        EXPECT_NE(dynamic_cast<const discovery::unsupported_platform*>(&failure), nullptr);
    }
    EXPECT_THAT(os.calls(), IsEmpty());
}

// An identifier must begin with the row's name: "mingw-win" or "gnulinux" are other systems.
INSTANTIATE_TEST_SUITE_P(other_systems, unsupported_test,
                         testing::Values("freebsd14", "sunos5", "", "mingw-win", "gnulinux", "Linux"));

}  // namespace
