// The real POSIX layer over a private /dev of pseudo-terminals, under each
// identifier that lists /dev, so the macOS and Cygwin rules meet real
// devices on this machine too.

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

// The machine's own layer, reporting another operating system.
class renamed_platform final : public discovery::detail::platform {
public:
    explicit renamed_platform(std::string os) : os_(std::move(os)) {}

    [[nodiscard]] std::string os_identifier() const override { return os_; }
    [[nodiscard]] std::error_code for_each_entry(const std::string& directory,
                                                 const std::function<void(std::string_view)>& visit) const override {
        return real_->for_each_entry(directory, visit);
    }
    void begin_probes(const discovery::port_list& candidates, discovery::probe_mode mode) override {
        real_->begin_probes(candidates, mode);
    }
    [[nodiscard]] std::vector<discovery::blind_spot> blind_spots() const override { return real_->blind_spots(); }
    [[nodiscard]] std::optional<discovery::detail::refusal> refusal_without_opening(
        const std::string& port_name, const discovery::detail::before_opening& known) override {
        return real_->refusal_without_opening(port_name, known);
    }
    [[nodiscard]] discovery::detail::node_state read_node_state(const std::string& port_name) override {
        return real_->read_node_state(port_name);
    }
    [[nodiscard]] discovery::detail::open_result open_serial(const std::string& port_name) override {
        return real_->open_serial(port_name);
    }
    [[nodiscard]] std::optional<discovery::detail::refusal> close_serial(discovery::detail::port_handle port) override {
        return real_->close_serial(port);
    }
    [[nodiscard]] discovery::port_state refusal_state(const std::error_code& code) const override {
        return real_->refusal_state(code);
    }

private:
    std::string os_;
    std::unique_ptr<discovery::detail::platform> real_ = discovery::detail::native_platform();
};

TEST(private_dev_rows, macos_lists_tty_dot_nodes_only) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    private_dev dev;
    for (const char* name : {"tty.usbserial-A1", "cu.usbserial-A1", "ttys000", "tty.Bluetooth-Modem"}) {
        dev.add_pty(name);
    }
    renamed_platform macos("darwin");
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
    renamed_platform os(GetParam());
    EXPECT_EQ(discovery::detail::serial_ports(os), private_dev::in_listing_order({"ttyS0", "ttyUSB0"}));
}

INSTANTIATE_TEST_SUITE_P(linux_and_cygwin, tty_letter_rows, testing::Values("linux", "cygwin"));

}  // namespace
