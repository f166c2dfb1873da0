#pragma once

// Linux: the small text files of /proc and /sys that discovery reads, with
// plain system calls.

#include <cstddef>
#include <optional>
#include <string>

namespace discovery::detail {

// Up to `limit` bytes from `fd`, which it closes; nothing when it cannot be
// read.
[[nodiscard]] std::optional<std::string> read_and_close(int fd, std::size_t limit);

// Up to `limit` bytes of the file at `path`, opened without becoming a
// controlling terminal and without waiting; nothing when it cannot be read.
// Only for files of the kernel's own (procfs, sysfs), where no one else can
// put a link or a device.
[[nodiscard]] std::optional<std::string> read_text_file(const std::string& path, std::size_t limit);

}  // namespace discovery::detail
