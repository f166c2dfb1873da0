// The public watcher: the system's own platform, facts and source of
// notices, behind the portable watch.

#include "hooks.hpp"
#include "platform.hpp"
#include "port_facts.hpp"
#include "watch.hpp"

#include <discovery/discovery.hpp>

#include <memory>
#include <utility>

namespace discovery {

class port_watcher::state {
public:
    explicit state(const watch_options& options)
        : os_(detail::native_platform()), source_(detail::native_watch_source(options.poll_interval)),
          core_(*os_, detail::native_port_facts, *source_, options.probing, options.quiet_time,
                detail::watch_clock::now, options.names) {}

    [[nodiscard]] detail::watch_core& core() noexcept { return core_; }
    [[nodiscard]] const detail::watch_core& core() const noexcept { return core_; }
    [[nodiscard]] detail::watch_source& source() const noexcept { return *source_; }

private:
    // The watch's source is started before the survey that the core takes.
    std::unique_ptr<detail::platform> os_;
    std::unique_ptr<detail::watch_source> source_;
    detail::watch_core core_;
};

port_watcher::port_watcher(const watch_options& options) : state_(std::make_unique<state>(options)) {}
port_watcher::~port_watcher() = default;
port_watcher::port_watcher(port_watcher&& other) noexcept = default;
port_watcher& port_watcher::operator=(port_watcher&& other) noexcept = default;

const survey_result& port_watcher::initial_survey() const noexcept {
    return state_->core().initial_survey();
}

std::vector<port_event> port_watcher::wait(std::chrono::milliseconds timeout) {
    return state_->core().wait(timeout);
}

const std::vector<device_event>& port_watcher::device_events() const noexcept {
    return state_->core().device_events();
}

int port_watcher::descriptor() const noexcept {
    return state_->source().descriptor();
}

void port_watcher::interrupt() noexcept {
    state_->source().interrupt();
}

watch_method port_watcher::method() const {
    return state_->source().method();
}

}  // namespace discovery
