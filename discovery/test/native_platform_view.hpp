#pragma once

// The machine's own platform layer, seen through a wrapper for the device
// tests: it can report another operating system, records each name that
// the library asked it to open, and runs a step of the test's own once the
// call has read what it reads before its probes.

#include "hooks.hpp"

#include <discovery/discovery.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace trajet_test {

class native_platform_view final : public discovery::detail::platform {
public:
    // The real layer; `os`, where given, is the operating system it says it is.
    explicit native_platform_view(std::optional<std::string> os = std::nullopt) : os_(std::move(os)) {}

    // Runs `step` after each begin_probes, between the call's reading of its
    // tables and its first probe.
    void after_begin(std::function<void()> step) { after_begin_ = std::move(step); }

    // The names that open_serial was asked for, in order.
    [[nodiscard]] const std::vector<std::string>& opened() const { return opened_; }

    [[nodiscard]] std::string os_identifier() const override { return os_.value_or(real_->os_identifier()); }
    [[nodiscard]] std::error_code for_each_entry(const std::string& directory,
                                                 const std::function<void(std::string_view)>& visit) const override {
        return real_->for_each_entry(directory, visit);
    }
    void begin_probes(const discovery::port_list& candidates, discovery::probe_mode mode) override {
        real_->begin_probes(candidates, mode);
        if (after_begin_) {
            after_begin_();
        }
    }
    [[nodiscard]] std::vector<discovery::blind_spot> blind_spots() const override { return real_->blind_spots(); }
    [[nodiscard]] discovery::detail::before_opening known_before_opening(const std::string& name) override {
        return real_->known_before_opening(name);
    }
    [[nodiscard]] std::optional<discovery::detail::refusal> refusal_without_opening(
        const std::string& name, const discovery::detail::before_opening& known) override {
        return real_->refusal_without_opening(name, known);
    }
    void keep_between_calls() override { real_->keep_between_calls(); }
    void begin_node_reads() override { real_->begin_node_reads(); }
    [[nodiscard]] discovery::detail::node_state read_node_state(const std::string& name) override {
        return real_->read_node_state(name);
    }
    [[nodiscard]] bool device_manager_done(const std::string& name) override {
        return real_->device_manager_done(name);
    }
    [[nodiscard]] discovery::detail::open_result open_serial(const std::string& name) override {
        opened_.push_back(name);
        return real_->open_serial(name);
    }
    [[nodiscard]] std::optional<discovery::detail::refusal> close_serial(discovery::detail::port_handle port) override {
        return real_->close_serial(port);
    }
    [[nodiscard]] discovery::port_state refusal_state(const std::error_code& code) const override {
        return real_->refusal_state(code);
    }

private:
    std::optional<std::string> os_;
    std::unique_ptr<discovery::detail::platform> real_ = discovery::detail::native_platform();
    std::function<void()> after_begin_;
    std::vector<std::string> opened_;
};

}  // namespace trajet_test
