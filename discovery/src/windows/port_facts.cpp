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
    // Windows grants COM ports to any user: it has no group or owner to
    // tell, and no node to have seen.
    [[nodiscard]] candidate_facts of_candidate(const port_name& name, const std::optional<node_seen>&, port_state,
                                               bool) const override {
        return {read_identity(name), std::nullopt, {}, {}};
    }

    [[nodiscard]] port_identity read_identity(const port_name& name) const override {
        if (!ports_) {
            ports_ = read_com_port_identities();
        }
        const auto found = std::find_if(ports_->begin(), ports_->end(),
                                        [&](const com_port_identity& port) { return same_name(port.name, name); });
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

    // No process's open files are read on Windows: no lock's holder to name.
    [[nodiscard]] std::string process_command(long) const override { return {}; }

    // Nothing that Windows tells here explains an empty answer.
    [[nodiscard]] machine_facts machine(const std::optional<std::string>&) const override { return {}; }

private:
    mutable std::optional<std::vector<com_port_identity>> ports_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<windows_port_facts>();
}

}  // namespace discovery::detail
