#pragma once

// The candidate that a name typed by a person stands for, over the platform
// seam, so that tests follow links of a fake.

#include "platform.hpp"

#include <discovery/discovery.hpp>

#include <optional>
#include <string_view>

namespace discovery::detail {

// See discovery::port_named.
[[nodiscard]] std::optional<named_port> port_named(const platform& os, std::string_view typed);

}  // namespace discovery::detail
