#pragma once

// What the POSIX platform (posix/platform.cpp) asks of the system it runs on:
// each of these is defined once per family, in linux/ or in macos_cygwin/,
// and CMake builds the one folder that fits. Beside them, the fallback that
// posix/ offers every family.

#include "platform.hpp"
#include "watch.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace discovery::detail {

// What is known of each candidate before any is opened, read once for all
// the candidates of one call. Linux reads the kernel's tty drivers, its
// table of file locks, the UUCP lock files, the node of each candidate and,
// when one of them is a device, the open files of every process that this
// one may see; macOS and Cygwin read nothing, and every candidate is tried.
class holding_snapshot {
public:
    [[nodiscard]] static holding_snapshot read(const port_list& candidates);

    // What the snapshot tells of one of its candidates: of any other name,
    // only its lock files.
    [[nodiscard]] before_opening of(const std::string& port_name) const;

private:
    struct tables;
    std::shared_ptr<const tables> tables_;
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

// A watch source that tells a watch to look at every candidate again at an
// interval, for systems that give no notice of changes to /dev (macOS,
// Cygwin) and for Linux where inotify cannot watch it.
[[nodiscard]] std::unique_ptr<watch_source> polling_watch_source(std::chrono::milliseconds interval);

}  // namespace discovery::detail
