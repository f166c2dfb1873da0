#pragma once

// The watch: the survey of the moment, then each port and each device without
// a port that comes, goes or changes.

#include <discovery/export.hpp>
#include <discovery/survey.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace discovery {

// What happened to a candidate while a port_watcher watched.
enum class port_change {
    added,    // a name appeared, or another node took its place; probed once
    removed,  // a name went away, or its node gave way to another (whose
              // added event follows); reported without any probe
    changed,  // its node changed in a way that can change its state, and a new
              // probe told otherwise than the last; or its identity changed
};

// A short French label for a change: "ajouté", "retiré" or "modifié".
[[nodiscard]] DISCOVERY_EXPORT std::string_view label(port_change change) noexcept;

// One change and the candidate's report after it. For a removed candidate
// the report is its last one with the state absent, the system's word that
// the name is gone (error and detail; for a node that another replaced, no
// error and a detail that says so), no locks and no holders, and the
// identity that it had, so that a caller can tell which device went away.
struct port_event {
    port_change change = port_change::added;
    port_report report;
};

// A device without a port that appeared, went away or changed (another
// problem, driver or holder) while a port_watcher watched; for one that
// went, the device as it was last.
struct device_event {
    port_change change = port_change::added;
    device_without_port device;
};

// How a port_watcher watches.
struct watch_options {
    // How each candidate that appears or changes is probed.
    probe_mode probing = probe_mode::open;
    // Changes are reported once the candidates' nodes have stayed as they
    // are for this long (udev gives a new node its group, mode and stable
    // names a few milliseconds after the kernel makes it), and at the latest
    // ten quiet times after the first change that is still to report; a
    // name that the system tells gone (Linux) is reported at once. On
    // Linux a new node that udev sets up is reported once udev is done with
    // it (its database entry in /run/udev/data is written, after the node's
    // mode and links), looked for after each quiet time, and at the latest
    // fifty quiet times after it came.
    std::chrono::milliseconds quiet_time{200};
    // Where the system gives no notice of changes to /dev (macOS, Cygwin) or
    // of COM port interfaces (Windows before 8, Wine), how often the names
    // are read again; on Windows with notices, how long after the last one
    // the names are read once more. Reading them opens nothing.
    std::chrono::milliseconds poll_interval{1000};
    // Only these candidates are watched and probed, reported in this order
    // at first, each as candidate_name() spells it; a name that is absent at
    // first may appear later. Empty: every candidate. The watcher throws
    // std::invalid_argument for a name that is no candidate.
    port_list names;
};

// How a port_watcher learns of changes.
struct watch_method {
    // Told of changes as they come (Linux: inotify on /dev; Windows: the
    // arrivals and removals of COM port interfaces); otherwise every
    // candidate is looked at again every poll_interval.
    bool listens = false;
    // Linux: told of changes to /dev, but not to /dev/serial, which inotify
    // would not watch: the stable names are read again every poll_interval.
    bool looks_at_stable_names = false;
    // Why it looks where it could have listened: inotify's refusal (no
    // instance or watch left to this user, /proc/sys/fs/inotify), and the
    // call that was refused ("inotify_init1", "inotify_add_watch /dev").
    std::error_code refusal;
    std::string refused_call;
};

// Watches the candidates come and go. It starts from the survey of the
// moment, then reports changes, each as an event with the candidate's new
// report. A candidate is probed once when it appears and again only when its
// node changes in a way that can change the answer (another node under the
// name, another device behind a link, this user's right to open it, as its
// mode, owner, group and ACL give it); a candidate that goes away is reported
// without any probe; the identity and stable names of every candidate are
// read again, without opening anything, when /dev/serial changes (Linux). So
// a candidate that stays as it is is never opened again, and a port that
// becomes busy or free in place is not seen: only a probe could see that.
// - Linux: inotify on /dev, and on /dev/serial, /dev/serial/by-id and
//   /dev/serial/by-path once they exist. An idle watch blocks in the kernel
//   and costs nothing. Where inotify cannot watch /dev, the names in /dev
//   are read again every poll_interval, as on macOS.
// - macOS and Cygwin: the names in /dev and their nodes (lstat, stat,
//   faccessat) are read again every poll_interval.
// - Windows: the DOS device names (QueryDosDeviceW) are read again when the
//   system tells of a COM port interface that arrives or goes
//   (CM_Register_Notification), and once more poll_interval after; an idle
//   watch reads nothing. Where that call is missing (before Windows 8, Wine)
//   or refused, they are read every poll_interval. A COM name that appears
//   is probed, one that goes away is reported removed. Only names that
//   Windows defines as DOS devices are seen (every COM port that a driver
//   offers is one).
// A watcher is used from one thread; interrupt() alone may be called from
// another thread or from a signal handler. A watcher that was moved from may
// only be destroyed or assigned to.
class DISCOVERY_EXPORT port_watcher {
public:
    // Starts the watch, then takes the survey of the moment (so that no change
    // after it is missed), made as `options.probing` says. Throws
    // unsupported_platform on another system, std::system_error when the
    // system refuses what the watch needs, and passes on what survey()
    // passes on.
    explicit port_watcher(const watch_options& options = watch_options());
    ~port_watcher();
    port_watcher(port_watcher&& other) noexcept;
    port_watcher& operator=(port_watcher&& other) noexcept;
    port_watcher(const port_watcher&) = delete;
    port_watcher& operator=(const port_watcher&) = delete;

    // The survey that the watch started from, as survey_with_listing() gives
    // it.
    [[nodiscard]] const survey_result& initial_survey() const noexcept;

    // Waits at most `timeout` (std::chrono::milliseconds::max(): with no
    // limit) for changes, and returns the events that came, in the order in
    // which the changes were seen. Returns as soon as there is some event,
    // and with none when the time-out passes, when interrupt() is called, or
    // when a signal interrupts the wait. Probes what appeared or changed, as
    // the survey does; passes on what the survey passes on, and throws
    // std::system_error when the system fails the wait.
    [[nodiscard]] std::vector<port_event> wait(std::chrono::milliseconds timeout);

    // The devices without a port that appeared, went away or changed, as
    // the last wait() found them, in the order of their `device`; empty when
    // none did. They are read again, opening nothing, whenever the watch
    // reports the changes it saw (Linux: also when a USB device comes or
    // goes, in /dev/bus/usb, and when a driver is bound or unbound, as its
    // ports come and go). wait() returns when there is one, even with no
    // port event.
    [[nodiscard]] const std::vector<device_event>& device_events() const noexcept;

    // Linux: a descriptor that becomes readable when wait() has work to do (a
    // change was seen, or changes are due to be reported), for a program with
    // a poll loop of its own: it polls the descriptor with its own, and calls
    // wait with a time-out of zero when it is readable. Valid as long as the
    // watcher. -1 elsewhere, and on Linux where inotify could not watch /dev:
    // there, call wait at least every poll_interval.
    [[nodiscard]] int descriptor() const noexcept;

    // Makes the wait in progress, or else the next one, return at once with
    // no event. Safe in a signal handler (POSIX) and from another thread.
    void interrupt() noexcept;

    // How this watch learns of changes: whether it listens or looks, and why
    // it looks where it could have listened.
    [[nodiscard]] watch_method method() const;

private:
    class state;
    std::unique_ptr<state> state_;
};

}  // namespace discovery
