// What survey reads on Windows besides the probes: the devices that SetupAPI
// lists for the COM port interface, read once per call.

#include "hooks.hpp"
#include "windows/identity.hpp"
#include "port_facts.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace discovery::detail {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
    });
}

class windows_port_facts final : public port_facts {
public:
    // Windows grants COM ports to any user; it has no group to tell.
    [[nodiscard]] std::string owning_group(const std::string&) const override { return {}; }

    void add_facts(port_report& report) const override { report.identity = read_identity(report.name); }

    [[nodiscard]] port_identity read_identity(const std::string& port_name) const override {
        if (!ports_) {
            ports_ = read_com_port_identities();
        }
        const auto found = std::find_if(ports_->begin(), ports_->end(),
                                        [&](const com_port_identity& port) { return same_name(port.name, port_name); });
        return found != ports_->end() ? found->identity : port_identity();
    }

    // The devices that should have been ports but whose driver is missing
    // or failed: they have no COM name, so no candidate tells of them.
    [[nodiscard]] std::vector<device_without_port> devices_without_port() const override {
        std::vector<device_without_port> devices;
        for (const problem_device_record& record : read_problem_devices()) {
            if (std::optional<device_without_port> device = device_without_port_of(record)) {
                devices.push_back(std::move(*device));
            }
        }
        return devices;
    }

private:
    mutable std::optional<std::vector<com_port_identity>> ports_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<windows_port_facts>();
}

}  // namespace discovery::detail
