// The lock-file reader against a plain reference of the two forms, and
// against files written in each form as their writers write them: the HDB
// UUCP text "%10d\n" and the native binary int.

#include "linux/lock_files.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using discovery::detail::parse_lock_file_pid;

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

// PID_MAX_LIMIT in include/linux/threads.h on 64-bit kernels.
constexpr long long pid_max_limit = 4194304;

std::optional<long> if_a_process(long long value) {
    if (value < 1 || value > pid_max_limit) {
        return std::nullopt;
    }
    return static_cast<long>(value);
}

// Read from the forms alone. A binary int below 2^24, as every process id
// is, holds a NUL byte whatever the byte order, and text never does: four
// bytes with a NUL are the binary form. Anything else is text: spaces, one
// to ten decimal digits, then the end, or a space, tab or line feed and
// anything after it.
std::optional<long> reference_pid(std::string_view content) {
    if (content.size() == 4 && content.find('\0') != std::string_view::npos) {
        std::int32_t binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return if_a_process(binary);
    }
    std::size_t at = 0;
    while (at < content.size() && content[at] == ' ') {
        ++at;
    }
    long long value = 0;
    std::size_t digits = 0;
    for (; at < content.size() && content[at] >= '0' && content[at] <= '9'; ++at) {
        if (++digits > 10) {
            return std::nullopt;
        }
        value = value * 10 + (content[at] - '0');
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (at < content.size() && content[at] != ' ' && content[at] != '\t' && content[at] != '\n') {
        return std::nullopt;
    }
    return if_a_process(value);
}

std::string hdb_text(std::int32_t pid) {
    std::array<char, 16> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%10d\n", pid);
    require(length > 0 && static_cast<std::size_t>(length) < buffer.size());
    return buffer.data();
}

std::string native_binary(std::int32_t pid) {
    std::string bytes(sizeof pid, '\0');
    std::memcpy(bytes.data(), &pid, sizeof pid);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    require(parse_lock_file_pid(content) == reference_pid(content));

    // The first four bytes as a process id, written in each form.
    if (size >= 4) {
        std::int32_t pid = 0;
        std::memcpy(&pid, data, sizeof pid);
        const std::optional<long> expected = if_a_process(pid);
        if (expected) {
            require(parse_lock_file_pid(hdb_text(pid)) == expected);
            require(parse_lock_file_pid(native_binary(pid)) == expected);
        }
    }
    return 0;
}
