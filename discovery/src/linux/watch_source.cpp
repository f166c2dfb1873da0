// The kernel tells of changes to /dev and to /dev/serial through
// inotify, so an idle watch sleeps in epoll_wait and is never woken. The
// watch's descriptor is that epoll set: the inotify descriptor, a timer for
// the moment when settled changes are due, and an eventfd for interrupt().

#include "posix/file_descriptor.hpp"
#include "hooks.hpp"
#include "watch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

[[noreturn]] void throw_errno(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

// Entries made, removed or renamed, and a change of their attributes (mode,
// owner, group: chmod and chown, which udev makes on a new node). Not
// IN_MODIFY, IN_ACCESS, IN_OPEN or IN_CLOSE: a write to any terminal in /dev
// gives IN_MODIFY (vfs_write calls fsnotify_modify), and a probe's own open
// and close would wake the watch. A terminal's time stamps, which reads and
// writes move (tty_update_time in drivers/tty/tty_io.c), are set without
// notify_change, so they give no IN_ATTRIB.
constexpr std::uint32_t dev_events =
    IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// udev makes a stable name as a link under a temporary name, then renames it
// into place.
constexpr std::uint32_t link_events =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Large enough for many events at once; an event is at most
// sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr std::size_t event_buffer_size = std::size_t{16} * 1024;

// A node followed itself: its mode, owner and group changed, or it went.
constexpr std::uint32_t node_events = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// A USB device's node made or removed.
constexpr std::uint32_t usb_events = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class inotify_watch_source final : public watch_source {
public:
    explicit inotify_watch_source(std::chrono::milliseconds poll_interval)
        : poll_interval_(poll_interval), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC), "inotify_init1"),
          timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create"),
          wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd"),
          epoll_(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1"),
          dev_(::inotify_add_watch(inotify_.get(), "/dev", dev_events)) {
        if (dev_ < 0) {
            throw_errno("inotify_add_watch /dev");
        }
        watch_stable_names();
        watch_usb_devices();
        for (const int fd : {inotify_.get(), timer_.get(), wake_.get()}) {
            epoll_event interest{};
            interest.events = EPOLLIN;
            interest.data.fd = fd;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &interest) != 0) {
                throw_errno("epoll_ctl");
            }
        }
    }

    [[nodiscard]] watch_notices wait(std::chrono::milliseconds timeout) override {
        watch_notices notices;
        if (stable_name_looks_) {
            timeout = stable_name_looks_->wait_for(timeout);
        }
        const int wait_ms = timeout == std::chrono::milliseconds::max() ? -1
                            : timeout.count() > INT_MAX                 ? INT_MAX
                                                                        : static_cast<int>(timeout.count());
        std::array<epoll_event, 3> ready{};
        const int count_ready = ::epoll_wait(epoll_.get(), ready.data(), static_cast<int>(ready.size()), wait_ms);
        if (count_ready < 0 && errno != EINTR) {
            throw_errno("epoll_wait");
        }
        // Each descriptor that epoll named is drained (they are non-blocking,
        // and a caller that polls the set must find it quiet), and only those:
        // one that was not ready has nothing to read, and one that became
        // ready since is read at the next wait, which it makes return at
        // once. After a signal, all are.
        const auto named = ready.begin() + std::max(count_ready, 0);
        const auto drain = [&](int fd) {
            return count_ready < 0 ||
                   std::any_of(ready.begin(), named, [fd](const epoll_event& event) { return event.data.fd == fd; });
        };
        if (count_ready < 0) {
            notices.interrupted = true;
        }
        std::uint64_t count = 0;
        if (drain(wake_.get()) && ::read(wake_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
            notices.interrupted = true;
        }
        // The timer's count is of no use: its expiry only ends the wait, and
        // a timer that has not expired answers EAGAIN (timerfd_read in
        // fs/timerfd.c, the descriptor being non-blocking).
        if (drain(timer_.get()) && ::read(timer_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
            armed_.reset();  // a timer that expired is disarmed (one expiry, no interval)
        }
        if (drain(inotify_.get())) {
            read_events(notices);
        }
        if (stable_name_looks_ && stable_name_looks_->due()) {
            notices.stable_names = true;
        }
        return notices;
    }

    void wake_at(std::optional<watch_clock::time_point> when) override {
        // steady_clock is CLOCK_MONOTONIC (libstdc++ and libc++ on Linux);
        // an instant already past makes the timer expire at once.
        itimerspec setting{};
        if (stable_name_looks_) {
            when = std::min(when.value_or(watch_clock::time_point::max()), stable_name_looks_->next());
        }
        // Most waits end with the timer as it is (disarmed, for a watch that
        // tells each change as it comes): it is set only when that changes.
        if (when == armed_) {
            return;
        }
        if (when) {
            const auto since_boot = std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch());
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
            setting.it_value.tv_sec = static_cast<time_t>(seconds.count());
            setting.it_value.tv_nsec = static_cast<long>((since_boot - seconds).count());
            if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0) {
                setting.it_value.tv_nsec = 1;  // zero would disarm the timer
            }
        }
        if (::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
            throw_errno("timerfd_settime");
        }
        armed_ = when;
    }

    [[nodiscard]] bool follow_node(const std::string& name) override {
        // The watch is on the node's inode, wherever it is reached from, so a
        // chmod through any path is told; a name removed, or mounted over
        // again, is an entry of /dev, told there.
        const int watch = ::inotify_add_watch(inotify_.get(), name.c_str(), node_events);
        if (watch < 0) {
            return false;
        }
        std::vector<std::string>& names = followed_[watch];
        const std::string entry = name.substr(name.rfind('/') + 1);
        if (std::find(names.begin(), names.end(), entry) == names.end()) {
            names.push_back(entry);
        }
        return true;
    }

    [[nodiscard]] int descriptor() const noexcept override { return epoll_.get(); }

    [[nodiscard]] watch_method method() const override { return method_; }

    void interrupt() noexcept override {
        // A write can fail only when the counter is full (EAGAIN from
        // eventfd_write in fs/eventfd.c, the descriptor being non-blocking),
        // and a full counter already wakes the wait.
        const std::uint64_t one = 1;
        const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        static_cast<void>(written);
    }

private:
    // /dev/serial and its two directories, where they exist now. A directory
    // made after a look is watched once its creation is told; links made in
    // it before that are read with the identity anyway, once things settle.
    // A directory that inotify will not watch (no watch left to this user,
    // ENOSPC from inotify_add_watch when max_user_watches is reached) has its
    // links read at every poll interval instead; one that does not exist
    // yet is watched once its creation is told.
    void watch_stable_names() {
        serial_ = add_link_watch("/dev/serial");
        if (serial_ < 0) {
            return;
        }
        by_id_ = add_link_watch("/dev/serial/by-id");
        by_path_ = add_link_watch("/dev/serial/by-path");
    }

    // /dev/bus/usb and its bus directories, where devtmpfs makes a node for
    // every USB device (usb_devnode in drivers/usb/core/usb.c): a device that
    // no driver takes shows nowhere else in /dev. Only entries made and
    // removed count; nothing there is opened. A directory that inotify will
    // not watch leaves its devices to be seen at the next change in /dev.
    void watch_usb_devices() {
        if (usb_root_ < 0) {
            usb_root_ = ::inotify_add_watch(inotify_.get(), "/dev/bus/usb", usb_events);
        }
        if (usb_root_ < 0) {
            return;
        }
        std::error_code failed;
        for (std::filesystem::directory_iterator entry("/dev/bus/usb", failed), end; !failed && entry != end;
             entry.increment(failed)) {
            watch_usb_bus(entry->path().string());
        }
    }

    void watch_usb_bus(const std::string& directory) {
        const int watch = ::inotify_add_watch(inotify_.get(), directory.c_str(), usb_events);
        if (watch >= 0) {
            usb_buses_.insert(watch);
        }
    }

    // Whether the event is one of /dev/bus/usb's, taken.
    bool take_usb(const inotify_event& event, std::string_view name, watch_notices& notices) {
        if (event.wd != usb_root_ && usb_buses_.count(event.wd) == 0) {
            return false;
        }
        notices.usb_devices = true;
        if ((event.mask & IN_IGNORED) != 0) {
            usb_root_ = usb_root_ == event.wd ? -1 : usb_root_;
            usb_buses_.erase(event.wd);
        } else if (event.wd == usb_root_ && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !name.empty()) {
            watch_usb_bus("/dev/bus/usb/" + std::string(name));
        }
        return true;
    }

    int add_link_watch(const char* directory) {
        const int watch = ::inotify_add_watch(inotify_.get(), directory, link_events);
        if (watch < 0 && errno != ENOENT && errno != ENOTDIR && !stable_name_looks_) {
            method_.looks_at_stable_names = true;
            method_.refusal = std::error_code(errno, std::generic_category());
            method_.refused_call = std::string("inotify_add_watch ") + directory;
            stable_name_looks_.emplace(poll_interval_);
        }
        return watch;
    }

    void read_events(watch_notices& notices) {
        // Each event is copied out of the buffer, which needs no alignment.
        std::array<char, event_buffer_size>& buffer = *events_;
        for (;;) {
            const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR) {
                continue;
            }
            if (length < 0 && errno == EAGAIN) {
                return;
            }
            if (length <= 0) {
                throw_errno("read inotify");
            }
            // A read that left room for the largest event took all that was
            // queued then; what comes after makes the next wait return.
            const bool all_taken =
                static_cast<std::size_t>(length) + sizeof(inotify_event) + NAME_MAX + 1 <= buffer.size();
            for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name_start = buffer.data() + at + sizeof event;
                take(
                    event,
                    event.len > 0 ? std::string_view(name_start, ::strnlen(name_start, event.len)) : std::string_view(),
                    notices);
                at += sizeof event + event.len;
            }
            if (all_taken) {
                return;
            }
        }
    }

    void take(const inotify_event& event, std::string_view name, watch_notices& notices) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            // Events were lost: everything may have changed.
            notices.everything = true;
            notices.stable_names = true;
            return;
        }
        if (event.wd == dev_) {
            if ((event.mask & IN_IGNORED) != 0) {
                // /dev itself went (removed, or unmounted): nothing more
                // will come from this watch; look again wherever it is now.
                dev_ = ::inotify_add_watch(inotify_.get(), "/dev", dev_events);
                notices.everything = true;
                notices.stable_names = true;
            } else if (name == "serial") {
                watch_stable_names();
                notices.stable_names = true;
            } else if (name == "bus") {
                watch_usb_devices();
                notices.usb_devices = true;
            } else if (!name.empty()) {
                notices.entries.emplace_back(name);
            }
            return;
        }
        if (take_usb(event, name, notices)) {
            return;
        }
        if (const auto followed = followed_.find(event.wd); followed != followed_.end()) {
            notices.entries.insert(notices.entries.end(), followed->second.begin(), followed->second.end());
            if ((event.mask & IN_IGNORED) != 0) {
                followed_.erase(followed);
            }
            return;
        }
        if (event.wd == serial_ && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            watch_stable_names();
        }
        if ((event.mask & IN_IGNORED) != 0) {
            for (int* watch : {&serial_, &by_id_, &by_path_}) {
                *watch = *watch == event.wd ? -1 : *watch;
            }
        }
        notices.stable_names = true;
    }

    std::chrono::milliseconds poll_interval_;
    watch_method method_{true, false, {}, {}};
    std::optional<look_schedule> stable_name_looks_;
    // When the timer is set to expire; nothing while it is disarmed.
    std::optional<watch_clock::time_point> armed_;
    file_descriptor inotify_;
    file_descriptor timer_;
    file_descriptor wake_;
    file_descriptor epoll_;
    int dev_ = -1;
    int serial_ = -1;
    int by_id_ = -1;
    int by_path_ = -1;
    int usb_root_ = -1;
    std::set<int> usb_buses_;
    // The nodes followed, by their watch: the names (in /dev) that lead to
    // each node.
    std::map<int, std::vector<std::string>> followed_;
    // Where inotify's events are read: made once, not cleared at each wait.
    std::unique_ptr<std::array<char, event_buffer_size>> events_ =
        std::make_unique<std::array<char, event_buffer_size>>();
};

}  // namespace

std::unique_ptr<watch_source> native_watch_source(std::chrono::milliseconds poll_interval) {
    try {
        return std::make_unique<inotify_watch_source>(poll_interval);
    } catch (const std::system_error& refused) {
        // No inotify here (no instance left, or /dev may not be watched by
        // this user): the names are read again at an interval, as elsewhere,
        // and the watch says why.
        const std::string call = refused.what();
        return polling_watch_source(poll_interval, refused.code(), call.substr(0, call.find(':')));
    }
}

}  // namespace discovery::detail
