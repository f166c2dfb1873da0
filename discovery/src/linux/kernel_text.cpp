#include "linux/kernel_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace discovery::detail {

std::optional<std::string> read_and_close(int fd, std::size_t limit) {
    std::string content;
    std::array<char, 4096> piece{};
    while (content.size() < limit) {
        const ssize_t count = ::read(fd, piece.data(), std::min(piece.size(), limit - content.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        content.append(piece.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    return read_and_close(fd, limit);
}

}  // namespace discovery::detail
