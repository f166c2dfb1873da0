#pragma once

// What a refusal means for a port's state.

#include "platform.hpp"

#include <discovery/discovery.hpp>

#include <cstdint>

namespace discovery::detail {

// What a refusal means for a port, from the operating system's own code:
// an errno value on POSIX, a GetLastError() value on Windows. Both tables are
// built on every system so that each can be checked anywhere.
[[nodiscard]] port_state state_of_errno(int code) noexcept;
[[nodiscard]] port_state state_of_windows_error(std::uint32_t code) noexcept;

// What the serial facility's own failure means for a port.
[[nodiscard]] port_state state_of(serial_error::reason why) noexcept;

// The facility's own reason for a finding.
[[nodiscard]] serial_error::reason reason_of(finding found) noexcept;

// What a finding means for a port: its reason's state, but for a device on
// a nodev mount, which no user may open (the open would answer EACCES), and
// for a number that its driver registered no device for (ENXIO).
[[nodiscard]] port_state state_of(finding found) noexcept;

}  // namespace discovery::detail
