#pragma once

// Reading what the kernel writes as text in /proc and /sys: small files read
// with plain system calls, lines and words, and device numbers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace discovery::detail {

// Up to `limit` bytes from `fd`, which it closes; nothing when it cannot be
// read.
[[nodiscard]] std::optional<std::string> read_and_close(int fd, std::size_t limit);

// Up to `limit` bytes of the file at `path`, opened without becoming a
// controlling terminal and without waiting; nothing when it cannot be read.
// Only for files of the kernel's own (procfs, sysfs), where no one else can
// put a link or a device.
[[nodiscard]] std::optional<std::string> read_text_file(const std::string& path, std::size_t limit);

// A sysfs attribute's value, without the line feed that the kernel writes
// after it; nothing when the device has no such attribute. An attribute
// holds one page at most.
[[nodiscard]] std::optional<std::string> read_attribute(const std::string& path);

// Calls `visit` with each line of `text`, without its line feed; a last line
// without one counts too.
template <typename visitor>
void for_each_line(std::string_view text, const visitor& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        visit(text.substr(at, end - at));
        at = end + 1;
    }
}

// The words of a line, as the kernel separates its columns: by spaces and
// tabs.
[[nodiscard]] std::vector<std::string_view> words(std::string_view line);

// A device number as the kernel prints it, "188:0" (major and minor in
// decimal, as format_dev_t and dev_show in drivers/base/core.c write them);
// nothing for any other text.
[[nodiscard]] std::optional<dev_t> parse_device_number(std::string_view text);

// The same number as the kernel prints it.
[[nodiscard]] std::string device_number_text(dev_t device);

// Whether `device` is a Unix 98 pseudo-terminal slave (/dev/pts/N): majors
// 136 to 143, UNIX98_PTY_SLAVE_MAJOR and the UNIX98_PTY_MAJOR_COUNT that
// follow it in include/linux/major.h and the kernel's devices.txt. Such a
// number is unique only within its devpts instance, and sysfs knows none of
// them: unix98_pty_init in drivers/tty/pty.c registers the slave driver with
// TTY_DRIVER_DYNAMIC_DEV and never calls tty_register_device for a slave,
// whose node devpts_pty_new in fs/devpts/inode.c makes alone.
[[nodiscard]] bool is_pty_slave(dev_t device);

// The directory of the character device `device` in sysfs:
// "<sysfs>/dev/char/188:0", a link to the device's own directory.
[[nodiscard]] std::string char_device_path(std::string_view sysfs, dev_t device);

}  // namespace discovery::detail
