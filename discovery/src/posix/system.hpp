#pragma once

// POSIX systems: what is known of each candidate before any is opened, read
// once for all the candidates of one call.

#include "platform.hpp"

#include <memory>
#include <string>

namespace discovery::detail {

// Linux reads the kernel's tty drivers, its table of file locks, the UUCP
// lock files, the node of each candidate and, when one of them is a device,
// the open files of every process that this one may see; macOS and Cygwin
// read nothing, and every candidate is tried.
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

}  // namespace discovery::detail
