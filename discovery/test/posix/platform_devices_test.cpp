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

#include <filesystem>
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

// udev's links (60-serial.rules: by-id and by-path lead to ../../ttyUSB0),
// one of the user's own in /dev, and links that lead nowhere or to no
// candidate, as this machine's realpath(3) follows them.
TEST(private_dev_rows, typed_links_stand_for_the_candidate_they_lead_to) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    dev.add_pty("ttyUSB0");
    namespace fs = std::filesystem;
    fs::create_directories("/dev/serial/by-id");
    fs::create_directories("/dev/serial/by-path");
    fs::create_symlink("../../ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    fs::create_symlink("../../ttyUSB0", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    fs::create_symlink("ttyUSB0", "/dev/modem");
    fs::create_symlink("modem", "/dev/modem-again");
    fs::create_symlink("../../ttyUSB9", "/dev/serial/by-id/usb-gone-if00-port0");
    fs::create_symlink("pts", "/dev/terminals");
    using discovery::named_port;
    for (const char* link :
         {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
          "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "/dev/modem", "/dev/modem-again"}) {
        EXPECT_EQ(discovery::port_named(link), (named_port{"/dev/ttyUSB0", link})) << link;
    }
    EXPECT_EQ(discovery::port_named("ttyUSB0"), (named_port{"/dev/ttyUSB0", ""}));
    EXPECT_EQ(discovery::port_named("/dev/serial/by-id/usb-gone-if00-port0"), std::nullopt);
    EXPECT_EQ(discovery::port_named("/dev/terminals"), std::nullopt);
    EXPECT_EQ(discovery::port_named("/dev/serial/by-id/no-such-link"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(linux_and_cygwin, tty_letter_rows, testing::Values("linux", "cygwin"),
                         [](const auto& row) { return trajet_test::case_name(row.index, {row.param}); });

}  // namespace
