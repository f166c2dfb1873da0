#pragma once

// A watch of the candidates: the portable part (which names to look at
// again, when their changes have settled, which of them a probe must look
// at, and the events) over the platform and a source of notices that each
// system gives its own way.

#include "platform.hpp"
#include "port_facts.hpp"

#include <discovery/discovery.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace discovery::detail {

using watch_clock = std::chrono::steady_clock;

// What a source of notices tells: where something may have changed.
struct watch_notices {
    // Entries of /dev that were made, removed, renamed or changed (their
    // bare names, "ttyUSB0").
    std::vector<std::string> entries;
    // Something in /dev/serial changed, or may have: the stable names. With
    // `everything`, a look at them that tells nothing of its own.
    bool stable_names = false;
    // Every candidate is to be looked at again: a poll, or notices lost.
    bool everything = false;
    // interrupt() was called, or a signal came.
    bool interrupted = false;
    // A USB device came or went (Linux: /dev/bus/usb): the devices without
    // a port are to be read again.
    bool usb_devices = false;
};

// How a system tells a watch that /dev (or its DOS device names) changed:
// inotify on Linux, a poll at an interval elsewhere.
class watch_source {
public:
    watch_source() = default;
    watch_source(const watch_source&) = delete;
    watch_source& operator=(const watch_source&) = delete;
    virtual ~watch_source() = default;

    // Waits until the system tells of a change, `timeout` passes
    // (milliseconds::max(): no limit) or interrupt() is called, and gives
    // what came (nothing after a time-out). Throws std::system_error when
    // the system fails the wait.
    [[nodiscard]] virtual watch_notices wait(std::chrono::milliseconds timeout) = 0;

    // Makes descriptor() readable from `when` on as well as when notices
    // come (nothing: only when they come), for a caller that polls it.
    virtual void wake_at(std::optional<watch_clock::time_point> when) = 0;

    // A descriptor that is readable when wait() has something to give; -1
    // where there is none.
    [[nodiscard]] virtual int descriptor() const noexcept = 0;

    // Makes the wait in progress, or the next one, give `interrupted` at
    // once. Safe in a signal handler and from another thread.
    virtual void interrupt() noexcept = 0;

    // Tells of changes to the node under `name` (a path) itself from now
    // on, as entries of its directory: for a node mounted over its entry,
    // whose changes its directory does not tell. True when it does, or
    // where a source needs nothing of the kind (one that looks at every
    // name at each interval); false where it cannot.
    [[nodiscard]] virtual bool follow_node(const std::string& /*name*/) { return true; }

    // Whether it listens or looks, and why.
    [[nodiscard]] virtual watch_method method() const = 0;

protected:
    watch_source(watch_source&&) = default;
    watch_source& operator=(watch_source&&) = default;
};

// When a source that polls tells its watch to look at everything again:
// every `interval`, the first an interval after it starts.
class look_schedule {
public:
    explicit look_schedule(std::chrono::milliseconds interval)
        : interval_(interval), next_(watch_clock::now() + interval) {}

    // How long a wait of at most `timeout` may sleep before the next look.
    [[nodiscard]] std::chrono::milliseconds wait_for(std::chrono::milliseconds timeout) const {
        const auto now = watch_clock::now();
        const auto to_look =
            next_ > now ? std::chrono::ceil<std::chrono::milliseconds>(next_ - now) : std::chrono::milliseconds(0);
        return std::min(timeout, to_look);
    }

    // When the next look is.
    [[nodiscard]] watch_clock::time_point next() const { return next_; }

    // Whether the look is due now; when it is, the next one is an interval on.
    [[nodiscard]] bool due() {
        if (watch_clock::now() < next_) {
            return false;
        }
        next_ = watch_clock::now() + interval_;
        return true;
    }

private:
    std::chrono::milliseconds interval_;
    watch_clock::time_point next_;
};

// When a source that the system tells of device arrivals and removals looks
// at every name again: at once after each notice, and once more `settle`
// after the last one (a driver may define the port's DOS name a moment after
// it enables the interface that was told of); never without a notice, so an
// idle watch makes no look at all.
class notified_looks {
public:
    explicit notified_looks(std::chrono::milliseconds settle) : settle_(settle) {}

    // A notice came at `now`.
    void notified(watch_clock::time_point now) {
        look_now_ = true;
        follow_up_ = now + settle_;
    }

    // How long a wait of at most `timeout` may sleep before a look is due.
    [[nodiscard]] std::chrono::milliseconds wait_for(std::chrono::milliseconds timeout,
                                                     watch_clock::time_point now) const {
        if (look_now_) {
            return std::chrono::milliseconds(0);
        }
        if (!follow_up_) {
            return timeout;
        }
        const auto to_look = *follow_up_ > now ? std::chrono::ceil<std::chrono::milliseconds>(*follow_up_ - now)
                                               : std::chrono::milliseconds(0);
        return std::min(timeout, to_look);
    }

    // Whether a look is due at `now`; each is given once.
    [[nodiscard]] bool due(watch_clock::time_point now) {
        if (look_now_) {
            look_now_ = false;
            return true;
        }
        if (follow_up_ && now >= *follow_up_) {
            follow_up_.reset();
            return true;
        }
        return false;
    }

private:
    std::chrono::milliseconds settle_;
    bool look_now_ = false;
    std::optional<watch_clock::time_point> follow_up_;
};

// The candidates, watched: starts from a survey, then turns notices into
// events. A name is probed when it appears and when its node state changes
// (never otherwise), reported without a probe as soon as it goes, and its
// identity is read again when the stable names change.
class watch_core {
public:
    using facts_maker = std::function<std::unique_ptr<port_facts>()>;
    using clock_reader = std::function<watch_clock::time_point()>;

    // Takes the survey of the moment: the candidates' node states first,
    // then their probes, so that a change during the probes is seen after.
    // `source` must have been started before, so that it tells of every
    // change after the listing. `facts` gives fresh facts for each round of
    // probes (what they read, such as the group database, may have changed).
    // With `only` (names that list_candidates need not give; see
    // watch_options::names), those candidates alone are watched.
    watch_core(platform& os, facts_maker facts, watch_source& source, probe_mode mode,
               std::chrono::milliseconds quiet_time, clock_reader now = watch_clock::now, const port_list& only = {});

    [[nodiscard]] const survey_result& initial_survey() const noexcept { return initial_; }

    // As port_watcher::wait.
    [[nodiscard]] std::vector<port_event> wait(std::chrono::milliseconds timeout);

    // As port_watcher::device_events.
    [[nodiscard]] const std::vector<device_event>& device_events() const noexcept { return device_events_; }

private:
    struct known_port {
        port_report report;
        node_state state;
        // Its changes are told without a look at it: not a link, and not a
        // node mounted over its entry that the source could not follow.
        bool told = true;
    };
    struct pending_name {
        port_name name;
        node_state seen;  // as last read; changes must stop before it is acted on
    };
    // What has been seen since the last report and is still to be told.
    struct burst {
        // What is to be looked at, in the order in which it was first told.
        std::vector<pending_name> names;
        // The stable names changed: every identity is to be read again.
        bool identities = false;
        // An entry that is no candidate changed (a link's target, say):
        // every candidate's node is to be read again.
        bool other_entries = false;
        // The devices without a port are to be read again: a USB device came
        // or went, an entry that is no candidate changed, or every name was
        // looked at.
        bool devices = false;
        watch_clock::time_point first_activity;
        watch_clock::time_point due;
    };
    // One change to tell: an event ready as it is (a removal), or one that a
    // probe of `name` is to complete.
    struct change {
        std::optional<port_event> ready;
        std::optional<port_change> probed_as;
        port_name name;
        node_state state;
    };

    // Notes what the notices tell, and gives the removals that need no wait.
    [[nodiscard]] std::vector<port_event> take(const watch_notices& notices, watch_clock::time_point now);
    [[nodiscard]] std::vector<port_event> gone_at_once(const port_list& told);
    void remember(const port_name& name, port_report report, node_state state);
    void note(const port_name& name, const node_state& state, watch_clock::time_point now);
    void note_activity(watch_clock::time_point now);
    void look_at_everything(watch_clock::time_point now, bool identities);
    [[nodiscard]] bool settled(watch_clock::time_point now);
    [[nodiscard]] std::vector<port_event> report_changes();
    void add_unnoticed_changes();
    [[nodiscard]] std::vector<change> find_changes();
    [[nodiscard]] std::vector<port_event> probe_changes(std::vector<change> changes, const port_list& to_probe,
                                                        const port_facts& facts);
    void find_device_changes(const port_facts& facts);
    void refresh_identities(const port_facts& facts, const port_list& probed, std::vector<port_event>& events);
    [[nodiscard]] node_state reference_state(const port_name& name) const;
    [[nodiscard]] std::optional<watch_clock::time_point> due() const;
    // The candidates to look at now: those listed, or the named ones.
    [[nodiscard]] port_list watched_names() const;
    [[nodiscard]] bool watched(const port_name& name) const;

    platform& os_;
    facts_maker facts_;
    watch_source& source_;
    probe_mode mode_;
    std::chrono::milliseconds quiet_time_;
    clock_reader now_;
    // The candidates named to watch alone; empty for every candidate.
    port_list only_;
    survey_result initial_;
    // The candidates that exist, as last reported.
    std::map<port_name, known_port> known_;
    // Changes seen and not yet reported; nothing while all is quiet.
    std::optional<burst> burst_;
    // The devices without a port as last reported, by their `device`, and
    // the changes that the last wait found.
    std::map<std::string, device_without_port> known_devices_;
    std::vector<device_event> device_events_;
};

}  // namespace discovery::detail
