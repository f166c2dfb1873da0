// Port discovery against the system-call floor, over real pseudo-terminals in
// a private /dev, and how its own work grows with a fake platform.

#include "floor_probe.h"
#include "pattern.hpp"
#include "platform.hpp"
#include "private_dev.hpp"
#include "probe.hpp"
#include "text.hpp"

#include <discovery/discovery.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The /dev of the current benchmark: `ptys` pseudo-terminals named ttyUSB<n>
// and `others` plain entries that no rule matches.
struct dev_shape {
    int ptys;
    int others;
    bool operator==(const dev_shape&) const = default;
};

std::unique_ptr<trajet_test::private_dev> current_dev;
dev_shape current_shape{-1, -1};

bool use_dev(benchmark::State& state, dev_shape shape) {
    if (const auto why = trajet_test::private_dev_unavailable()) {
        state.SkipWithError(why->c_str());
        return false;
    }
    if (!(current_shape == shape)) {
        current_dev.reset();
        current_dev = std::make_unique<trajet_test::private_dev>();
        for (int i = 0; i < shape.ptys; ++i) {
            current_dev->add_pty("ttyUSB" + std::to_string(i));
        }
        for (int i = 0; i < shape.others; ++i) {
            const std::string path = "/dev/node" + std::to_string(i);
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        current_shape = shape;
    }
    return true;
}

dev_shape shape_of(const benchmark::State& state) {
    return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

// The floor: exactly the system calls a probe needs, with no library: read
// the lock tables, list /dev, keep "tty" and a letter, then open, query,
// close.
int floor_scan() {
    floor_read_locks();
    std::vector<std::string> names;
    DIR* dir = ::opendir("/dev");
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (name.size() > 3 && name.substr(0, 3) == "tty" &&
            ((name[3] >= 'A' && name[3] <= 'Z') || (name[3] >= 'a' && name[3] <= 'z'))) {
            names.push_back("/dev/" + std::string(name));
        }
    }
    ::closedir(dir);
    int available = 0;
    for (const std::string& name : names) {
        available += floor_usable(name.c_str());
    }
    return available;
}

void floor_probe(benchmark::State& state) {
    if (!use_dev(state, shape_of(state))) {
        return;
    }
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(floor_scan());
    }
}

void library_probe(benchmark::State& state) {
    if (!use_dev(state, shape_of(state))) {
        return;
    }
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(discovery::serial_ports());
    }
}

// survey over the same /dev: the probes, and what it reads besides them.
void library_survey(benchmark::State& state) {
    if (!use_dev(state, shape_of(state))) {
        return;
    }
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(discovery::survey());
    }
}

// Floor and library side by side, for each shape of /dev.
void dev_shapes(benchmark::internal::Benchmark* b) {
    b->Args({1, 0})->Args({64, 0})->Args({500, 0})->Args({8, 10000})->ArgNames({"ptys", "others"});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(floor_probe)->Apply(dev_shapes);
BENCHMARK(library_probe)->Apply(dev_shapes);
BENCHMARK(library_survey)->Apply(dev_shapes);

// A platform whose every candidate opens and closes at once: only the
// library's own work is left.
class instant_platform final : public discovery::detail::platform {
public:
    // Names of one length whatever the count, so that only the count varies.
    explicit instant_platform(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string number = std::to_string(i);
            entries_.push_back("ttyUSB" + std::string(6 - number.size(), '0') + number);
        }
    }
    [[nodiscard]] std::string os_identifier() const override { return "linux"; }
    [[nodiscard]] std::error_code for_each_entry(const std::string&,
                                                 const std::function<void(std::string_view)>& visit) const override {
        for (const std::string& entry : entries_) {
            visit(entry);
        }
        return {};
    }
    [[nodiscard]] discovery::detail::open_result open_serial(const std::string&) override {
        return {3, std::nullopt};
    }
    [[nodiscard]] std::optional<discovery::detail::refusal> close_serial(discovery::detail::port_handle) override {
        return std::nullopt;
    }
    [[nodiscard]] discovery::port_state refusal_state(const std::error_code&) const override {
        return discovery::port_state::other_error;
    }

private:
    std::vector<std::string> entries_;
};

void fake_serial_ports(benchmark::State& state) {
    instant_platform os(static_cast<int>(state.range(0)));
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(discovery::detail::serial_ports(os));
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(fake_serial_ports)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

void wildcard_match(benchmark::State& state) {
    const std::string name = "ttyUSB" + std::string(static_cast<std::size_t>(state.range(0)), 'x');
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(discovery::detail::wildcard_match("tty[A-Za-z]*", name));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(wildcard_match)->Range(16, 1 << 20)->Complexity(benchmark::oN);

void read_trip_number(benchmark::State& state) {
    const std::string line = " -00" + std::string(static_cast<std::size_t>(state.range(0)), '7') + " ";
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(trajet::read_trip_number(line));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(read_trip_number)->Range(16, 10'000'000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
