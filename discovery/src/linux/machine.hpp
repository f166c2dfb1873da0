#pragma once

// What Linux tells of the machine around a survey, for the notes that
// explain an empty or short answer.

#include <discovery/discovery.hpp>

#include <string_view>
#include <vector>

namespace discovery::detail {

// The notes that a kernel release tells, as /proc/sys/kernel/osrelease gives
// it: Windows Subsystem for Linux 1, whose release is Windows' own build
// with "Microsoft" ("4.4.0-19041-Microsoft"), and WSL 2, whose kernel is
// Microsoft's own build ("5.15.90.1-microsoft-standard-WSL2"). Their details
// are left to be written.
[[nodiscard]] std::vector<machine_note> notes_of_kernel_release(std::string_view release);

}  // namespace discovery::detail
