// The real POSIX layer over a private /dev of pseudo-terminals, under each
// identifier that lists /dev, so the macOS and Cygwin rules meet real
// devices on this machine too.

#include "case_name.hpp"
#include "native_platform_view.hpp"
#include "platform.hpp"
#include "private_dev.hpp"
#include "probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using trajet_test::private_dev;

TEST(private_dev_rows, macos_lists_tty_dot_nodes_only) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    for (const char* name : {"tty.usbserial-A1", "cu.usbserial-A1", "ttys000", "tty.Bluetooth-Modem"}) {
        dev.add_pty(name);
    }
    trajet_test::native_platform_view macos("darwin");
    EXPECT_EQ(discovery::detail::serial_ports(macos),
              private_dev::in_listing_order({"tty.usbserial-A1", "tty.Bluetooth-Modem"}));
}

class tty_letter_rows : public testing::TestWithParam<std::string> {};

TEST_P(tty_letter_rows, list_tty_and_a_letter_only) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    for (const char* name : {"ttyS0", "tty0", "TTYS0", "ttyUSB0", "tty", "tty.usbserial-A1"}) {
        dev.add_pty(name);
    }
    trajet_test::native_platform_view os(GetParam());
    EXPECT_EQ(discovery::detail::serial_ports(os), private_dev::in_listing_order({"ttyS0", "ttyUSB0"}));
}

INSTANTIATE_TEST_SUITE_P(linux_and_cygwin, tty_letter_rows, testing::Values("linux", "cygwin"),
                         [](const auto& row) { return trajet_test::case_name(row.index, {row.param}); });

}  // namespace
