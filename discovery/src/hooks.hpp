#pragma once

// Every hook that a platform family provides, in one list. Each is defined
// once per family, in the family's folder (linux/, macos_cygwin/, windows/,
// with posix/ shared by the first two), in a file of the same name in every
// family, and CMake builds the folders that fit the target. The portable
// core reaches the system through these alone.

#include "platform.hpp"
#include "port_facts.hpp"
#include "watch.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace discovery::detail {

// Every family.

// The platform of the system this library was built for (posix/platform.cpp,
// windows/platform.cpp).
[[nodiscard]] std::unique_ptr<platform> native_platform();

// The facts of the system this library was built for (port_facts.cpp).
[[nodiscard]] std::unique_ptr<port_facts> native_port_facts();

// The source of notices of this system (watch_source.cpp): inotify on Linux
// (a poll where inotify cannot watch /dev), the arrivals and removals of COM
// port interfaces on Windows, a poll of the names every `poll_interval`
// elsewhere.
[[nodiscard]] std::unique_ptr<watch_source> native_watch_source(std::chrono::milliseconds poll_interval);

// The POSIX families (linux/, macos_cygwin/), for posix/platform.cpp.

// A candidate that a probe is about to open: what is known of the node that
// it will open, and that node itself, held where the system can hold a node
// without reaching its driver.
struct pinned_candidate {
    int node = -1;  // Linux: an O_PATH descriptor on the node; -1: none
    int error = 0;  // the errno of a name that could not be reached
    // The pinned node's file system and inode, as its fstat told them.
    std::uint64_t file_system = 0;
    std::uint64_t inode = 0;
    // Linux: a descriptor of this process's /proc/self/fd, found to be
    // proc's, that the node is opened again through (the snapshot owns it);
    // -1 where there is none, and the name is opened again.
    int reopen_directory = -1;
    // The node is not the one that the snapshot read, or one that the
    // drivers kept by a watch may not tell of: what is known of it, decided
    // afresh.
    bool changed = false;
    before_opening known;
    // The open reached another node than the pinned one (only where the
    // name had to be opened again), and closed it untouched.
    bool replaced = false;
};

// What is known of each candidate before any is opened, read once for all
// the candidates of one call. Linux reads what each node is (stat, the
// kernel's tty drivers, sysfs, the mount's flags), the UUCP lock files and,
// for the candidates that these leave undecided, the open files of every
// process that this one may see and, where they can change an answer, the
// kernel's file locks; macOS and Cygwin read what stat tells of each node.
// With `kept`, what a watch keeps of the tables from one call to the next
// serves where it still holds (see platform::keep_between_calls).
struct kept_tables;
class candidate_snapshot {
public:
    [[nodiscard]] static candidate_snapshot read(const port_list& candidates, kept_tables* kept = nullptr);

    // What the snapshot tells of one of its candidates: of any other name,
    // only its lock files.
    [[nodiscard]] before_opening of(const std::string& port_name) const;

    // For a probe that opens: the node that the name leads to now, pinned.
    // A node that is not the one that the snapshot read (replaced since), or
    // one that the drivers kept by a watch may not tell of, is marked
    // changed, with what is known of it read afresh, so that it is
    // never opened on the strength of another's decision (Linux; elsewhere
    // nothing is pinned, and the name is opened).
    [[nodiscard]] pinned_candidate pin(const std::string& port_name) const;

    // What the snapshot could not read.
    [[nodiscard]] std::vector<blind_spot> blind_spots() const;

    // The text of the kernel's list of terminal drivers that the snapshot
    // read (Linux); nothing where it read none.
    [[nodiscard]] std::optional<std::string> terminal_drivers() const;

private:
    struct tables;
    std::shared_ptr<const tables> tables_;
};

// What a watch keeps of the tables between its calls: Linux keeps the lock
// files; elsewhere there is nothing to keep, and this gives nothing.
[[nodiscard]] std::shared_ptr<kept_tables> keep_tables();

// Opens a pinned candidate with `flags`: the pinned node itself (Linux:
// through /proc/self/fd, where that is proc's), else the name, and keeps
// the descriptor only if it is on the pinned node (device and inode).
// Gives the descriptor, or -1 with errno, and `replaced` set where another
// node opened and was closed untouched; the pin's own descriptor is closed.
[[nodiscard]] int open_pinned(pinned_candidate& pin, const std::string& port_name, int flags);

// Keeps the probes of runs at the same time out of each other's sight: a
// probe holds it exclusively from its open to its close, and the reading of
// the processes' open files shared, so that no run sees another's probe as
// a holder of the port, nor the lock that its checks try as a lock (Linux:
// a flock on the lock directory /run/lock, whose descriptor is opened at the
// first hold and kept for the next; elsewhere nothing).
class probe_lock {
public:
    probe_lock() = default;
    probe_lock(const probe_lock&) = delete;
    probe_lock& operator=(const probe_lock&) = delete;
    probe_lock(probe_lock&&) = delete;
    probe_lock& operator=(probe_lock&&) = delete;
    ~probe_lock();

    // Takes the lock, waiting `patience` at most for a holder that never
    // lets go; false with errno where it was not taken (EWOULDBLOCK: the
    // wait was in vain).
    [[nodiscard]] bool hold(bool exclusive, std::chrono::milliseconds patience);
    // Lets it go, keeping the descriptor.
    void release() noexcept;

private:
    int directory_ = -1;
    bool held_ = false;
};

// What the read-only checks after a successful open say of the device.
enum class tty_verdict {
    usable,          // a terminal that nothing holds and that answers
    not_a_terminal,  // a file, a pipe or a device that is no terminal
    no_hardware,     // EIO: a UART slot with no chip, or a line hung up
    exclusive,       // another program set exclusive mode (root opens past it)
    locked,          // another program holds a file lock on it
};

// Checks a descriptor that a probe has just opened, with queries that change
// nothing the close does not undo. A lock that the call could see was
// decided before opening; these checks find the locks of holders it could
// not see.
[[nodiscard]] tty_verdict check_descriptor(int fd);

// Whether the system's device manager has finished setting up a node that
// just appeared, so that a watch reports the node as it will stay. Linux:
// udev, where it runs, gives a new node its owner, group and mode and makes
// its stable names, then writes its database entry; a node that it sets up
// is done once that entry exists. Elsewhere, and for a node that no device
// manager sets up, true.
[[nodiscard]] bool device_manager_done(const std::string& port_name);

// What posix/ offers the POSIX families (posix/watch_poll.cpp).

// A watch source that tells a watch to look at every candidate again at an
// interval, their stable names included, for systems that give no notice of
// changes to /dev (macOS, Cygwin) and for Linux where inotify cannot watch
// it (`refusal`, made by `refused_call`, says why).
[[nodiscard]] std::unique_ptr<watch_source> polling_watch_source(std::chrono::milliseconds interval,
                                                                 std::error_code refusal = {},
                                                                 std::string refused_call = {});

}  // namespace discovery::detail
