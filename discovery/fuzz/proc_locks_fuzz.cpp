// The /proc/locks reader against the kernel's own printing: every lock it
// returns comes from one line of the text, and its fields, printed with
// lock_get_status()'s formats from fs/locks.c, are that line's words; and a
// table that those formats print from any locks gives back exactly the locks
// that are held (no waiter, lease, delegation, access check or lock without
// an inode).

#include "linux/proc_locks.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using discovery::detail::held_lock;
using discovery::detail::lock_kind;
using discovery::detail::parse_proc_locks;
using namespace std::string_view_literals;

void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

// The kernel's formats, through the C library's printf. -Wformat=2 wants
// literal formats, hence one function each.
std::string printed_pid(int pid) {
    std::array<char, 16> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%d", pid);
    require(length > 0 && static_cast<std::size_t>(length) < buffer.size());
    return buffer.data();
}

std::string printed_file(unsigned major, unsigned minor, unsigned long long inode) {
    std::array<char, 48> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%02x:%02x:%llu", major, minor, inode);
    require(length > 0 && static_cast<std::size_t>(length) < buffer.size());
    return buffer.data();
}

std::string printed_id(long long id) {
    std::array<char, 32> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%lld:", id);
    require(length > 0 && static_cast<std::size_t>(length) < buffer.size());
    return buffer.data();
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

const char* kind_word(lock_kind kind) {
    switch (kind) {
    case lock_kind::flock: return "FLOCK";
    case lock_kind::posix: return "POSIX";
    case lock_kind::ofd: return "OFDLCK";
    }
    return "";
}

// The line's first word is the kernel's "%lld:" of some id.
bool is_printed_id(const std::string& word) {
    errno = 0;
    char* end = nullptr;
    const long long id = std::strtoll(word.c_str(), &end, 10);
    return errno == 0 && printed_id(id) == word;
}

void check_printed_back(const held_lock& lock, std::string_view line) {
    const std::vector<std::string> word = words_of(line);
    require(word.size() >= 6);
    require(is_printed_id(word[0]));
    require(word[1] == kind_word(lock.kind));
    require(word[2] == "ADVISORY" || word[2] == "MANDATORY");
    require(word[3] == (lock.exclusive ? "WRITE" : "READ"));
    // The kernel prints the holder with "%d".
    require(lock.pid >= INT_MIN && lock.pid <= INT_MAX);
    require(word[4] == printed_pid(static_cast<int>(lock.pid)));
    require(word[5] == printed_file(lock.device_major, lock.device_minor, lock.inode));
}

// Any text: the whole gives what its lines give one by one, at most one lock
// a line, and each prints back to its line.
void check_text(std::string_view text) {
    std::vector<held_lock> from_lines;
    for (const std::string_view line : lines_of(text)) {
        const std::vector<held_lock> locks = parse_proc_locks(line);
        require(locks.size() <= 1);
        if (!locks.empty()) {
            check_printed_back(locks[0], line);
            from_lines.push_back(locks[0]);
        }
    }
    require(parse_proc_locks(text) == from_lines);
}

// What lock_get_status() prints for one lock, and whether a reader of the
// locks held should keep it.
struct kernel_line {
    std::string text;
    std::optional<held_lock> held;
};

class byte_source {
public:
    explicit byte_source(std::string_view bytes) : bytes_(bytes) {}

    [[nodiscard]] bool empty() const { return at_ == bytes_.size(); }

    std::uint64_t next(std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : 0U;
            value = (value << 8U) | byte;
        }
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The same steps as lock_get_status(): "%lld: ", the waiter's "-> " indented
// by its depth, the kind and class in their padded forms, "%s " for the
// type, "%d %02x:%02x:%lu " or "%d <none>:0 ", then the range.
kernel_line print_like_the_kernel(long long id, byte_source& in) {
    enum { posix, ofd, access, flock, lease, deleg, unknown, kinds };
    const auto kind = static_cast<int>(in.next(1) % kinds);
    const std::uint64_t flags = in.next(1);
    const auto depth = static_cast<int>(flags % 3);         // 0: a holder; more: a waiter
    const auto type = static_cast<int>((flags >> 2U) % 3);  // F_WRLCK, F_RDLCK, F_UNLCK
    const bool no_inode = (flags & 0x10U) != 0;
    const bool mandatory = (flags & 0x20U) != 0;  // kernels before 5.15
    const bool to_end = (flags & 0x40U) != 0;
    const auto pid = static_cast<int>(static_cast<std::uint32_t>(in.next(4)));
    const auto device = static_cast<std::uint32_t>(in.next(4));
    const unsigned major = device >> 20U;  // MINORBITS is 20
    const unsigned minor = device & 0xFFFFFU;
    const std::uint64_t inode = in.next(8);
    const auto start = static_cast<long long>(in.next(2));

    kernel_line line;
    line.text = printed_id(id) + " ";
    if (depth > 0) {
        line.text += std::string(static_cast<std::size_t>(depth - 1), ' ') + "-> ";
    }
    const bool posix_family = kind == posix || kind == ofd || kind == access;
    if (posix_family) {
        line.text += kind == access ? "ACCESS"sv : kind == ofd ? "OFDLCK"sv : "POSIX "sv;
        line.text += no_inode ? " *NOINODE* "sv : mandatory ? " MANDATORY "sv : " ADVISORY  "sv;
    } else if (kind == flock) {
        line.text += "FLOCK  ADVISORY  ";
    } else if (kind == lease || kind == deleg) {
        line.text += kind == deleg ? "DELEG  "sv : "LEASE  "sv;
        line.text += (flags & 0x80U) != 0 ? "BREAKING  "sv : "ACTIVE    "sv;
    } else {
        line.text += "UNKNOWN UNKNOWN  ";
    }
    line.text += type == 0 ? "WRITE "sv : type == 1 ? "READ "sv : "UNLCK "sv;
    if (no_inode) {
        line.text += printed_pid(pid) + " <none>:0 ";
    } else {
        line.text += printed_pid(pid) + " " + printed_file(major, minor, inode) + " ";
    }
    if (posix_family) {
        line.text += std::to_string(start) + (to_end ? " EOF" : " " + std::to_string(start + 99));
    } else {
        line.text += "0 EOF";
    }
    line.text += '\n';

    if (depth == 0 && type != 2 && !no_inode && (kind == posix || kind == ofd || kind == flock)) {
        held_lock lock;
        lock.kind = kind == flock ? lock_kind::flock : kind == ofd ? lock_kind::ofd : lock_kind::posix;
        lock.exclusive = type == 0;
        lock.pid = pid;
        lock.device_major = major;
        lock.device_minor = minor;
        lock.inode = inode;
        line.held = lock;
    }
    return line;
}

// A table printed from locks that the bytes describe, 20 bytes a lock.
void check_kernel_table(std::string_view bytes) {
    byte_source in(bytes);
    std::string table;
    std::vector<held_lock> held;
    for (long long id = 1; !in.empty(); ++id) {
        const kernel_line line = print_like_the_kernel(id, in);
        table += line.text;
        if (line.held) {
            held.push_back(*line.held);
        }
    }
    require(parse_proc_locks(table) == held);
    check_text(table);
}

}  // namespace

// The first byte chooses: the rest as text, or as locks to print.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        check_text(input);
    } else {
        check_kernel_table(input);
    }
    return 0;
}
