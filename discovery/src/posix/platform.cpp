// Linux, Cygwin and macOS: /dev is listed with readdir, and a port is a file
// descriptor on a terminal device.

#include "hooks.hpp"
#include "platform.hpp"
#include "states.hpp"

#include <discovery/discovery.hpp>

#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

std::string build_target_identifier() {
#if defined(__CYGWIN__)
    return "cygwin";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
    // Any other system goes by its own name, which no candidate rule knows.
    utsname names{};
    if (::uname(&names) != 0) {
        return "unknown";
    }
    std::string id = names.sysname;
    for (char& c : id) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return id;
#endif
}

refusal refused_by_system(std::string_view call) {
    return refusal::by_system(std::error_code(errno, std::generic_category()), call);
}

// The facility's own refusal of a device that opened, from the checks'
// verdict; nothing when the device can serve as a serial port now.
std::optional<refusal> refusal_of(tty_verdict verdict) {
    switch (verdict) {
    case tty_verdict::usable: return std::nullopt;
    case tty_verdict::not_a_terminal: return refusal::because(finding::not_a_terminal);
    case tty_verdict::no_hardware: return refusal::because(finding::no_hardware);
    case tty_verdict::exclusive: return refusal::because(finding::exclusive);
    case tty_verdict::locked: return refusal::because(finding::locked_out_of_sight);
    }
    return refusal::because(finding::not_a_terminal);
}

// What a node is, for a watch: its kind, its file system and inode, and
// the device it stands for; a node made anew under the same name differs.
std::string node_text(const struct stat& node) {
    return std::to_string(node.st_mode & S_IFMT) + " " + std::to_string(node.st_dev) + " " +
           std::to_string(node.st_ino) + " " + std::to_string(node.st_rdev);
}

class posix_platform final : public platform {
public:
    posix_platform() = default;
    posix_platform(const posix_platform&) = delete;
    posix_platform& operator=(const posix_platform&) = delete;
    posix_platform(posix_platform&&) = delete;
    posix_platform& operator=(posix_platform&&) = delete;
    ~posix_platform() override { release_pin(); }

    [[nodiscard]] std::string os_identifier() const override { return build_target_identifier(); }

    [[nodiscard]] std::error_code for_each_entry(const std::string& directory,
                                                 const std::function<void(std::string_view)>& visit) const override {
        DIR* dir = ::opendir(directory.c_str());
        if (dir == nullptr) {
            return {errno, std::generic_category()};
        }
        // Closed however the visit ends.
        const std::unique_ptr<DIR, int (*)(DIR*)> open_dir(dir, ::closedir);
        for (;;) {
            // readdir gives null both at the end and on failure; only a
            // failure sets errno (POSIX readdir).
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                return errno == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
            }
            visit(static_cast<const char*>(entry->d_name));
        }
    }

    // realpath(3) follows every link with lstat and readlink, which open
    // nothing; the buffer that it allocates is freed here.
    [[nodiscard]] std::optional<std::string> resolved_path(const std::string& name) const override {
        const std::unique_ptr<char, void (*)(void*)> resolved(::realpath(name.c_str(), nullptr), std::free);
        if (resolved == nullptr) {
            return std::nullopt;
        }
        return std::string(resolved.get());
    }

    void begin_probes(const port_list& candidates, probe_mode mode) override {
        // Read once a call, for all its candidates, when there is one.
        snapshot_.reset();
        release_pin();
        mode_ = mode;
        if (!candidates.empty()) {
            snapshot_ = candidate_snapshot::read(candidates, kept_.get());
        }
    }

    [[nodiscard]] std::optional<std::string> terminal_drivers() const override {
        return snapshot_ ? snapshot_->terminal_drivers() : std::nullopt;
    }

    [[nodiscard]] std::vector<blind_spot> blind_spots() const override {
        return snapshot_ ? snapshot_->blind_spots() : std::vector<blind_spot>();
    }

    [[nodiscard]] before_opening known_before_opening(const std::string& port_name) override {
        return snapshot_ ? snapshot_->of(port_name) : before_opening{};
    }

    [[nodiscard]] std::optional<refusal> refusal_without_opening(const std::string& port_name,
                                                                 const before_opening&) override {
        if (struct stat node{}; ::stat(port_name.c_str(), &node) != 0) {
            return refused_by_system("stat");
        }
        // The kernel's own permission check for an open for reading and
        // writing, with the effective ids as an open uses them; nothing is
        // opened.
        if (::faccessat(AT_FDCWD, port_name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
            return refused_by_system("faccessat");
        }
        return std::nullopt;
    }

    [[nodiscard]] node_state read_node_state(const std::string& port_name) override {
        node_state state;
        struct stat entry {};
        if (::lstat(port_name.c_str(), &entry) != 0) {
            state.error = {errno, std::generic_category()};
            state.call = "lstat";
            return state;
        }
        state.exists = true;
        state.node = node_text(entry);
        state.link = S_ISLNK(entry.st_mode);
        state.mounted_over = !state.link && entry.st_dev != directory_device(port_name);
        if (S_ISLNK(entry.st_mode)) {
            struct stat target {};
            state.answer =
                ::stat(port_name.c_str(), &target) == 0 ? node_text(target) : "error " + std::to_string(errno);
        }
        const int access = ::faccessat(AT_FDCWD, port_name.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
        state.answer += " access " + std::to_string(access);
        return state;
    }

    [[nodiscard]] bool device_manager_done(const std::string& port_name) override {
        return detail::device_manager_done(port_name);
    }

    void keep_between_calls() override { kept_ = keep_tables(); }

    void begin_node_reads() override { directories_.clear(); }

    [[nodiscard]] open_result open_serial(const std::string& port_name) override {
        // O_NONBLOCK: a serial line without carrier detect would otherwise
        // keep open() waiting. No line setting is applied, now or later.
        // What is opened is the node that was decided on: pinned first,
        // then opened itself, or, where it is another node than the call
        // read, given back to be decided.
        constexpr int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        if (!(pinned_ && pinned_name_ == port_name)) {
            release_pin();
            if (snapshot_) {
                pinned_ = snapshot_->pin(port_name);
                pinned_name_ = port_name;
                if (pinned_->changed) {
                    return open_result::changed(pinned_->known);
                }
            }
        }
        // Held from the open to the close, where something is opened (a pin
        // that found no node opens nothing). A run that once waited in vain
        // (something holds the lock and never lets go) does not wait again.
        probe_lock_.release();
        if (!probe_lock_given_up_ && !(pinned_ && pinned_->node < 0)) {
            constexpr std::chrono::milliseconds patience{2000};
            probe_lock_given_up_ = !probe_lock_.hold(true, patience) && errno == EWOULDBLOCK;
        }
        const int fd = pinned_ ? open_pinned(*pinned_, port_name, flags) : ::open(port_name.c_str(), flags);
        const bool replaced = pinned_ && pinned_->replaced;
        const int open_error = errno;
        pinned_.reset();
        if (replaced || fd < 0) {
            probe_lock_.release();
            errno = open_error;
            return open_result::refusing(replaced ? refusal::because(finding::node_replaced)
                                                  : refused_by_system("open"));
        }
        if (std::optional<refusal> refused = refusal_of(check_descriptor(fd))) {
            ::close(fd);
            probe_lock_.release();
            return open_result::refusing(*refused);
        }
        return open_result::opened(fd);
    }

    [[nodiscard]] std::optional<refusal> close_serial(port_handle port) override {
        // Never retried: after EINTR the descriptor is already gone on Linux,
        // and a retry could close one that another thread just opened.
        const int closed = ::close(static_cast<int>(port));
        const int error = errno;
        probe_lock_.release();
        if (closed != 0) {
            errno = error;
            return refused_by_system("close");
        }
        return std::nullopt;
    }

    [[nodiscard]] port_state refusal_state(const std::error_code& code) const override {
        return state_of_errno(code.value());
    }

private:
    // A pin that no open took (the prober decided without opening).
    void release_pin() noexcept {
        if (pinned_ && pinned_->node >= 0) {
            ::close(pinned_->node);
        }
        pinned_.reset();
    }

    // The file system of the directory that holds `port_name` (/dev), read
    // once a round of node reads; a node on another one is mounted over its
    // entry.
    dev_t directory_device(const std::string& port_name) {
        const std::string directory = port_name.substr(0, port_name.rfind('/') + 1);
        const auto known = directories_.find(directory);
        if (known != directories_.end()) {
            return known->second;
        }
        struct stat node {};
        const dev_t device = ::stat(directory.c_str(), &node) == 0 ? node.st_dev : dev_t{};
        directories_.emplace(directory, device);
        return device;
    }

    std::optional<candidate_snapshot> snapshot_;
    std::shared_ptr<kept_tables> kept_;  // for a watch: see keep_between_calls
    std::map<std::string, dev_t> directories_;
    probe_mode mode_ = probe_mode::open;
    std::optional<pinned_candidate> pinned_;
    std::string pinned_name_;
    probe_lock probe_lock_;
    bool probe_lock_given_up_ = false;
};

}  // namespace

std::unique_ptr<platform> native_platform() {
    return std::make_unique<posix_platform>();
}

}  // namespace discovery::detail
