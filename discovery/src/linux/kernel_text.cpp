// Reads the small text files of /proc and /sys with plain system calls, and
// cuts what the kernel writes into lines, words and device numbers.

#include "linux/kernel_text.hpp"

#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace discovery::detail {

std::optional<std::string> read_and_close(int fd, std::size_t limit) {
    std::string content;
    std::array<char, 4096> piece{};
    while (content.size() < limit) {
        // Each read asks for at most what is left under `limit`, so the result never grows past
        // it; with a limit of 10000 the reads ask for 4096, 4096, then 1808 bytes.
        const ssize_t count = ::read(fd, piece.data(), std::min(piece.size(), limit - content.size()));
        // An interrupted read is tried again rather than taken as a failure.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // The descriptor is closed on this failure path as well as at the end, so every return
        // leaves it closed.
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // End of file stops the loop before the limit is reached.
        if (count == 0) {
            break;
        }
        content.append(piece.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting, and O_NOCTTY keeps it from taking a controlling
    // terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    return read_and_close(fd, limit);
}

std::optional<std::string> read_attribute(const std::string& path) {
    constexpr std::size_t page = 4096;
    std::optional<std::string> value = read_text_file(path, page);
    // Only one trailing line feed is dropped, and an empty value is returned as it is.
    if (value && !value->empty() && value->back() == '\n') {
        value->pop_back();
    }
    return value;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        // At the last word find_first_of gives npos, which min clamps to the line's end; "188
        // 0\tx" gives "188", "0" and "x".
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        found.push_back(line.substr(at, end - at));
        at = end;
    }
    return found;
}

std::optional<dev_t> parse_device_number(std::string_view text) {
    const std::size_t colon = text.find(':');
    unsigned major = 0;
    unsigned minor = 0;
    // "188:0" becomes makedev(188, 0); text with no colon, or a half that parse_whole rejects,
    // gives nothing.
    if (colon == std::string_view::npos || !parse_whole(text.substr(0, colon), major, 10) ||
        !parse_whole(text.substr(colon + 1), minor, 10)) {
        return std::nullopt;
    }
    return ::makedev(major, minor);
}

std::string device_number_text(dev_t device) {
    return std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
}

bool is_pty_slave(dev_t device) {
    constexpr unsigned first_pty_slave_major = 136;
    constexpr unsigned last_pty_slave_major = 143;
    const unsigned major = ::major(device);
    // Both bounds are inclusive.
    return major >= first_pty_slave_major && major <= last_pty_slave_major;
}

std::string char_device_path(std::string_view sysfs, dev_t device) {
    // For "/sys" and 188:0 this gives "/sys/dev/char/188:0".
    return std::string(sysfs) + "/dev/char/" + device_number_text(device);
}

}  // namespace discovery::detail
