// Reads the kernel's table of file locks, /proc/locks, as its own code
// prints it, with plain system calls: serial_ports reads it at every call.

#include "linux/proc_locks.hpp"

#include "linux/kernel_text.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <tuple>
#include <utility>

#include <fcntl.h>

#include <sys/sysmacros.h>

namespace discovery::detail {
namespace {

// A number spelt exactly as seq_printf() writes it with "%d", "%lu" or
// "%02x" (`width` 2): a minus only before a value below zero, lower-case
// hexadecimal digits, and no leading zero but those that pad to `width`
// digits. Another spelling of the same number is no line of the kernel's.
template <typename number>
bool parse_printed(std::string_view text, number& value, int base, std::size_t width = 1) {
    if (!parse_whole(text, value, base)) {
        return false;
    }
    const bool minus = text.front() == '-';
    const std::string_view digits = text.substr(minus ? 1 : 0);
    return digits.size() >= width && (digits.size() == width || digits.front() != '0') &&
           digits.find_first_of("ABCDEF") == std::string_view::npos && !(minus && value == 0);
}

// "MAJ:MIN:INODE": the device in hexadecimal ("%02x:%02x"), the inode in
// decimal ("%lu").
bool parse_file(std::string_view text, held_lock& lock) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    return parse_printed(text.substr(0, first), lock.device_major, 16, 2) &&
           parse_printed(text.substr(first + 1, second - first - 1), lock.device_minor, 16, 2) &&
           parse_printed(text.substr(second + 1), lock.inode, 10);
}

std::optional<held_lock> parse_lock_line(std::string_view line) {
    const std::vector<std::string_view> field = words(line);
    // "<id>:" kind class access pid file start end; a waiter has "->" after
    // the id, which is "%lld:".
    long long id = 0;
    if (field.size() < 6 || field[0].back() != ':' || !parse_printed(field[0].substr(0, field[0].size() - 1), id, 10)) {
        return std::nullopt;
    }
    held_lock lock;
    if (field[1] == "FLOCK") {
        lock.kind = lock_kind::flock;
    } else if (field[1] == "POSIX") {
        lock.kind = lock_kind::posix;
    } else if (field[1] == "OFDLCK") {
        lock.kind = lock_kind::ofd;
    } else {
        return std::nullopt;
    }
    if (field[2] != "ADVISORY" && field[2] != "MANDATORY") {
        return std::nullopt;
    }
    if (field[3] == "WRITE") {
        lock.exclusive = true;
    } else if (field[3] != "READ") {
        return std::nullopt;
    }
    // The holder is "%d" of an int.
    int pid = 0;
    if (!parse_printed(field[4], pid, 10) || !parse_file(field[5], lock)) {
        return std::nullopt;
    }
    lock.pid = pid;
    return lock;
}

}  // namespace

std::vector<held_lock> parse_proc_locks(std::string_view text) {
    std::vector<held_lock> locks;
    for_each_line(text, [&](std::string_view line) {
        if (const std::optional<held_lock> lock = parse_lock_line(line)) {
            locks.push_back(*lock);
        }
    });
    return locks;
}

std::vector<held_lock> parse_fdinfo_locks(std::string_view text) {
    constexpr std::string_view prefix = "lock:\t";
    std::vector<held_lock> locks;
    for_each_line(text, [&](std::string_view line) {
        if (line.substr(0, prefix.size()) != prefix) {
            return;
        }
        if (const std::optional<held_lock> lock = parse_lock_line(line.substr(prefix.size()))) {
            locks.push_back(*lock);
        }
    });
    return locks;
}

namespace {

auto file_of(const held_lock& lock) {
    return std::tuple(lock.device_major, lock.device_minor, lock.inode);
}

}  // namespace

lock_index::lock_index(std::vector<held_lock> locks) : locks_(std::move(locks)) {
    std::stable_sort(locks_.begin(), locks_.end(),
                     [](const held_lock& a, const held_lock& b) { return file_of(a) < file_of(b); });
}

std::vector<held_lock> lock_index::on_file(std::uint64_t st_dev, std::uint64_t st_ino) const {
    held_lock file;
    file.device_major = ::major(st_dev);
    file.device_minor = ::minor(st_dev);
    file.inode = st_ino;
    const auto [first, last] =
        std::equal_range(locks_.begin(), locks_.end(), file,
                         [](const held_lock& a, const held_lock& b) { return file_of(a) < file_of(b); });
    return {first, last};
}

lock_table_text read_proc_locks(const std::string& proc, std::size_t limit) {
    lock_table_text table;
    const int fd = ::open((proc + "/locks").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        table.error = errno;
        return table;
    }
    // One byte more than the limit tells whether there was more.
    table.text = read_and_close(fd, limit + 1);
    if (!table.text) {
        table.error = EIO;
    } else if (table.text->size() > limit) {
        table.cut = true;
        const std::size_t last_line = table.text->rfind('\n', limit - 1);
        table.text->resize(last_line == std::string::npos ? 0 : last_line + 1);
    }
    return table;
}

}  // namespace discovery::detail
