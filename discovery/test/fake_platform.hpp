#pragma once

// A fake platform for the tests of the portable code: a table of devices
// that answers as the real layers do, and a record of every call.

#include "platform.hpp"
#include "port_facts.hpp"
#include "states.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace trajet_test {

// A platform whose devices are a table, and which records every call in the
// order it came: "list /dev", "open /dev/ttyS0", "close /dev/ttyS0".
class fake_platform final : public discovery::detail::platform, public discovery::detail::port_facts {
public:
    using failure = std::function<void()>;

    explicit fake_platform(std::string os, std::vector<std::string> dev_entries = {})
        : os_(std::move(os)), dev_entries_(std::move(dev_entries)) {}

    // The open or close of `name` gives `refused`, as the real layers report
    // a refusal.
    void refuse_open(const std::string& name, discovery::detail::refusal refused) { open_refusals_[name] = refused; }
    void refuse_close(const std::string& name, discovery::detail::refusal refused) { close_refusals_[name] = refused; }

    // The open or close of `name` runs `thrower` (which throws) instead.
    void fail_open(const std::string& name, failure thrower) { open_failures_[name] = std::move(thrower); }
    void fail_close(const std::string& name, failure thrower) { close_failures_[name] = std::move(thrower); }

    // Listing /dev ends with `error` once its entries are given, as readdir
    // fails after some entries (or opendir before any, with no entries).
    void refuse_listing(std::error_code error) { listing_error_ = error; }

    // What is known of `name` before opening it.
    void set_known(const std::string& name, discovery::detail::before_opening known) {
        known_[name] = std::move(known);
    }

    // The first open of `name` finds another node under it than the one
    // decided on, of which `known` is known; a later open opens it.
    void replace_node(const std::string& name, discovery::detail::before_opening known) {
        replaced_[name] = std::move(known);
    }

    // What a survey that opens nothing finds out from `name`'s node.
    void refuse_without_opening(const std::string& name, discovery::detail::refusal refused) {
        examined_refusals_[name] = refused;
    }

    // The entries of /dev change, as devices come and go: a new entry's node
    // is "node of NAME" until set_node says otherwise.
    void add_entry(const std::string& entry) { dev_entries_.push_back(entry); }
    void remove_entry(const std::string& entry) { std::erase(dev_entries_, entry); }
    void set_node(const std::string& name, std::string node, std::string answer = {}) {
        nodes_[name] = {std::move(node), std::move(answer)};
    }

    // `name` is a symbolic link that leads, once followed to its end, to
    // `target` (an absolute path without links).
    void set_link(const std::string& name, std::string target) { links_[name] = std::move(target); }
    [[nodiscard]] std::optional<std::string> resolved_path(const std::string& name) const override {
        calls_.push_back("resolve " + name);
        const auto it = links_.find(name);
        return it == links_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    // Whether the device manager is still setting up the node `name`.
    void set_setting_up(const std::string& name, bool setting_up) { setting_up_[name] = setting_up; }

    // The device behind `name`, as of_candidate and read_identity give it.
    void set_identity(const std::string& name, discovery::port_identity identity) {
        identities_[name] = std::move(identity);
    }

    // The devices without a port that the facts tell of.
    void set_devices_without_port(std::vector<discovery::device_without_port> devices) {
        devices_ = std::move(devices);
    }
    [[nodiscard]] std::vector<discovery::device_without_port> devices_without_port() const override {
        ++device_reads_;
        return devices_;
    }

    // The serial lines that the facts tell of, whatever their names, and
    // the notes that the family's facts give of the machine.
    void set_serial_lines(std::vector<discovery::serial_line_outside> lines) { lines_ = std::move(lines); }
    void set_machine_notes(std::vector<discovery::machine_note> notes) { notes_ = std::move(notes); }
    [[nodiscard]] discovery::detail::machine_facts machine(const std::optional<std::string>&) const override {
        return {lines_, notes_};
    }

    // What the probes could not see.
    void set_blind_spots(std::vector<discovery::blind_spot> spots) { blind_spots_ = std::move(spots); }
    [[nodiscard]] std::vector<discovery::blind_spot> blind_spots() const override { return blind_spots_; }

    // The name of a process that holds a lock, for the facts.
    void set_command(long pid, std::string command) { commands_[pid] = std::move(command); }
    [[nodiscard]] std::string process_command(long pid) const override {
        const auto it = commands_.find(pid);
        return it == commands_.end() ? std::string() : it->second;
    }

    // The group that owns the node `name`, for permission refusals.
    void set_group(const std::string& name, std::string group) { groups_[name] = std::move(group); }

    // The owner of the node `name`, for a mode that lets its owner alone
    // open it.
    void set_owner_alone(const std::string& name, discovery::detail::owner_alone owner) {
        owners_alone_[name] = std::move(owner);
    }

    [[nodiscard]] const std::vector<std::string>& calls() const { return calls_; }

    // What a watch read besides the calls: the names whose node it read, in
    // order, and how many times it read the devices without a port.
    [[nodiscard]] const std::vector<std::string>& node_reads() const { return node_reads_; }
    [[nodiscard]] int device_reads() const { return device_reads_; }

    [[nodiscard]] std::string os_identifier() const override { return os_; }

    [[nodiscard]] std::error_code for_each_entry(const std::string& directory,
                                                 const std::function<void(std::string_view)>& visit) const override {
        calls_.push_back("list " + directory);
        if (directory == "/dev") {
            for (const std::string& entry : dev_entries_) {
                visit(entry);
            }
        }
        return listing_error_;
    }

    [[nodiscard]] discovery::detail::before_opening known_before_opening(const std::string& port_name) override {
        const auto it = known_.find(port_name);
        return it == known_.end() ? discovery::detail::before_opening{} : it->second;
    }

    [[nodiscard]] std::optional<discovery::detail::refusal> refusal_without_opening(
        const std::string& port_name, const discovery::detail::before_opening&) override {
        calls_.push_back("examine " + port_name);
        const auto it = examined_refusals_.find(port_name);
        return it == examined_refusals_.end() ? std::nullopt : std::optional<discovery::detail::refusal>(it->second);
    }

    // A name exists while it is an entry of /dev, or, on Windows, while
    // set_node has given it a node; the real layers answer ENOENT and
    // ERROR_FILE_NOT_FOUND otherwise.
    [[nodiscard]] discovery::detail::node_state read_node_state(const std::string& port_name) override {
        node_reads_.push_back(port_name);
        discovery::detail::node_state state;
        const bool in_dev = port_name.starts_with("/dev/");
        const bool listed =
            in_dev && std::find(dev_entries_.begin(), dev_entries_.end(), port_name.substr(5)) != dev_entries_.end();
        const auto node = nodes_.find(port_name);
        if (!listed && (in_dev || node == nodes_.end())) {
            state.error = std::error_code(ENOENT, std::generic_category());
            state.call = "lstat";
            return state;
        }
        state.exists = true;
        state.node = node != nodes_.end() ? node->second.first : "node of " + port_name;
        state.answer = node != nodes_.end() ? node->second.second : "";
        return state;
    }

    [[nodiscard]] bool device_manager_done(const std::string& port_name) override {
        const auto it = setting_up_.find(port_name);
        return it == setting_up_.end() || !it->second;
    }

    [[nodiscard]] discovery::detail::open_result open_serial(const std::string& port_name) override {
        calls_.push_back("open " + port_name);
        if (const auto it = open_failures_.find(port_name); it != open_failures_.end()) {
            it->second();
        }
        if (const auto it = replaced_.find(port_name); it != replaced_.end()) {
            discovery::detail::before_opening known = std::move(it->second);
            replaced_.erase(it);
            return discovery::detail::open_result::changed(std::move(known));
        }
        if (const auto it = open_refusals_.find(port_name); it != open_refusals_.end()) {
            return discovery::detail::open_result::refusing(it->second);
        }
        open_names_.push_back(port_name);
        return discovery::detail::open_result::opened(
            static_cast<discovery::detail::port_handle>(open_names_.size() - 1));
    }

    [[nodiscard]] std::optional<discovery::detail::refusal> close_serial(discovery::detail::port_handle port) override {
        const std::string& name = open_names_.at(static_cast<std::size_t>(port));
        calls_.push_back("close " + name);
        if (const auto it = close_failures_.find(name); it != close_failures_.end()) {
            it->second();
        }
        if (const auto it = close_refusals_.find(name); it != close_refusals_.end()) {
            return it->second;
        }
        return std::nullopt;
    }

    [[nodiscard]] discovery::port_state refusal_state(const std::error_code& code) const override {
        return discovery::detail::state_of_errno(code.value());
    }

    // What the fake knows of a candidate beyond its probe: its identity and,
    // for a refusal by its mode, its group or its owner alone (a look-up
    // that is recorded).
    [[nodiscard]] discovery::detail::candidate_facts of_candidate(const std::string& port_name,
                                                                  const std::optional<discovery::detail::node_seen>&,
                                                                  discovery::port_state,
                                                                  bool refused_by_mode) const override {
        discovery::detail::candidate_facts facts;
        facts.identity = identity_of(port_name);
        if (refused_by_mode) {
            calls_.push_back("group " + port_name);
            const auto owner = owners_alone_.find(port_name);
            facts.owner = owner == owners_alone_.end() ? std::nullopt : std::optional(owner->second);
            const auto group = groups_.find(port_name);
            facts.owning_group = group == groups_.end() ? std::string() : group->second;
        }
        return facts;
    }

    // Recorded, since a watch reads identities of its own accord.
    [[nodiscard]] discovery::port_identity read_identity(const std::string& port_name) const override {
        calls_.push_back("identity " + port_name);
        return identity_of(port_name);
    }

private:
    [[nodiscard]] discovery::port_identity identity_of(const std::string& port_name) const {
        const auto it = identities_.find(port_name);
        return it == identities_.end() ? discovery::port_identity() : it->second;
    }

    std::string os_;
    std::vector<discovery::device_without_port> devices_;
    std::vector<discovery::serial_line_outside> lines_;
    std::vector<discovery::machine_note> notes_;
    std::vector<discovery::blind_spot> blind_spots_;
    std::map<long, std::string> commands_;
    std::vector<std::string> dev_entries_;
    std::error_code listing_error_;
    std::map<std::string, discovery::detail::refusal> open_refusals_;
    std::map<std::string, discovery::detail::refusal> close_refusals_;
    std::map<std::string, failure> open_failures_;
    std::map<std::string, failure> close_failures_;
    std::map<std::string, std::string> groups_;
    std::map<std::string, discovery::detail::owner_alone> owners_alone_;
    std::map<std::string, discovery::detail::before_opening> known_;
    std::map<std::string, discovery::detail::before_opening> replaced_;
    std::map<std::string, discovery::detail::refusal> examined_refusals_;
    std::map<std::string, std::pair<std::string, std::string>> nodes_;
    std::map<std::string, discovery::port_identity> identities_;
    std::map<std::string, bool> setting_up_;
    std::map<std::string, std::string> links_;
    std::vector<std::string> open_names_;
    mutable std::vector<std::string> calls_;
    std::vector<std::string> node_reads_;
    mutable int device_reads_ = 0;
};

// The facts of a fake platform, as a watch makes fresh facts for each
// round of probes.
class facts_view final : public discovery::detail::port_facts {
public:
    explicit facts_view(const fake_platform& os) : os_(os) {}
    [[nodiscard]] discovery::detail::candidate_facts of_candidate(
        const std::string& name, const std::optional<discovery::detail::node_seen>& seen, discovery::port_state state,
        bool refused_by_mode) const override {
        return os_.of_candidate(name, seen, state, refused_by_mode);
    }
    [[nodiscard]] discovery::port_identity read_identity(const std::string& name) const override {
        return os_.read_identity(name);
    }
    [[nodiscard]] std::string process_command(long pid) const override { return os_.process_command(pid); }
    [[nodiscard]] std::vector<discovery::device_without_port> devices_without_port() const override {
        return os_.devices_without_port();
    }
    [[nodiscard]] discovery::detail::machine_facts machine(
        const std::optional<std::string>& terminal_drivers) const override {
        return os_.machine(terminal_drivers);
    }

private:
    const fake_platform& os_;
};

}  // namespace trajet_test
