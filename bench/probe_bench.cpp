// Port discovery against the system-call floor, over real pseudo-terminals in
// a private /dev among sleeping processes whose open files every call reads,
// and how its own work grows with a fake platform.

#include "floor_probe.h"
#include "notation.hpp"
#include "pattern.hpp"
#include "platform.hpp"
#include "private_dev.hpp"
#include "probe.hpp"
#include "sleepers.hpp"

#include <discovery/discovery.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// The machine of the current benchmark: a /dev of `ptys` pseudo-terminals
// named ttyUSB<n> and `others` plain entries that no rule matches, and
// `sleepers` sleeping processes holding `descriptors` descriptors each,
// none of them on a candidate.
struct machine_shape {
    int ptys;
    int others;
    int sleepers;
    int descriptors;
    bool operator==(const machine_shape&) const = default;
};

std::unique_ptr<trajet_bench::sleeping_processes> current_sleepers;
std::unique_ptr<trajet_test::private_dev> current_dev;
machine_shape current_shape{-1, -1, -1, -1};

bool use_machine(benchmark::State& state) {
    if (const auto why = trajet_test::private_dev_unavailable()) {
        state.SkipWithError(why->c_str());
        return false;
    }
    const machine_shape shape{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                              static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
    if (!(current_shape == shape)) {
        // The sleepers hold a terminal of the private /dev: they go first.
        current_sleepers.reset();
        current_dev.reset();
        current_dev = std::make_unique<trajet_test::private_dev>();
        for (int i = 0; i < shape.ptys; ++i) {
            current_dev->add_pty("ttyUSB" + std::to_string(i));
        }
        for (int i = 0; i < shape.others; ++i) {
            const std::string path = "/dev/node" + std::to_string(i);
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        current_sleepers = std::make_unique<trajet_bench::sleeping_processes>(shape.sleepers, shape.descriptors);
        current_shape = shape;
    }
    // Every process is scanned: those of the machine too, unless the
    // benchmark runs in a PID namespace of its own (bench/run).
    state.counters["processes"] = trajet_bench::visible_processes();
    return true;
}

// The floor: exactly the system calls a probe needs, with no library: list
// /dev, keep "tty" and a letter, read the tables and the holders, then
// open, query, close where nothing decided before.
int floor_scan() {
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
    std::vector<const char*> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        paths.push_back(name.c_str());
    }
    floor_prepare(paths.data(), static_cast<int>(paths.size()));
    int available = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        available += floor_usable(static_cast<int>(i));
    }
    return available;
}

// The processor time of this process (in user space and in the kernel for
// it), which a loaded machine disturbs less than the wall clock, and the
// wall clock, in microseconds.
struct instant {
    double processor = 0;
    double wall = 0;
};

instant now() {
    timespec processor{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &processor);
    const auto wall = std::chrono::steady_clock::now().time_since_epoch();
    constexpr double microseconds_per_second = 1e6;
    constexpr double microseconds_per_nanosecond = 1e-3;
    return {static_cast<double>(processor.tv_sec) * microseconds_per_second +
                static_cast<double>(processor.tv_nsec) * microseconds_per_nanosecond,
            std::chrono::duration<double, std::micro>(wall).count()};
}

template <typename call>
instant time_of(const call& run) {
    const instant start = now();
    benchmark::DoNotOptimize(run());
    const instant end = now();
    return {end.processor - start.processor, end.wall - start.wall};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The floor, serial_ports and survey over one machine, in turns within each
// iteration (the floor and serial_ports in alternating order), so that a
// change of the machine's load strikes all three alike: the medians of each,
// and the median of the ratios of serial_ports to the floor, pair by pair.
void floor_and_library(benchmark::State& state) {
    if (!use_machine(state)) {
        return;
    }
    std::vector<double> floor_times;
    std::vector<double> library_times;
    std::vector<double> survey_times;
    std::vector<double> ratios;
    std::vector<double> wall_ratios;
    bool floor_first = true;
    while (state.KeepRunning()) {
        instant floor;
        instant library;
        if (floor_first) {
            floor = time_of(floor_scan);
            library = time_of(discovery::serial_ports);
        } else {
            library = time_of(discovery::serial_ports);
            floor = time_of(floor_scan);
        }
        floor_first = !floor_first;
        const instant survey = time_of(discovery::survey);
        floor_times.push_back(floor.processor);
        library_times.push_back(library.processor);
        survey_times.push_back(survey.processor);
        ratios.push_back(library.processor / floor.processor);
        wall_ratios.push_back(library.wall / floor.wall);
    }
    state.counters["floor_us"] = median(floor_times);
    state.counters["serial_ports_us"] = median(library_times);
    state.counters["survey_us"] = median(survey_times);
    state.counters["ratio"] = median(ratios);
    state.counters["wall_ratio"] = median(wall_ratios);
}

// Shape by shape, so that each machine is made once: shapes of /dev among
// 100 sleeping processes of 20 descriptors, then the processes alone: none
// but the benchmark, 100 and 2,000 of 20 descriptors, and 100 of 400.
void register_machine_shapes() {
    const std::vector<std::vector<std::int64_t>> shapes{
        {1, 0, 100, 20}, {64, 0, 100, 20}, {500, 0, 100, 20}, {8, 10000, 100, 20},
        {8, 0, 0, 20},   {8, 0, 100, 20},  {8, 0, 2000, 20},  {8, 0, 100, 400}};
    constexpr double seconds_per_shape = 4;
    for (const std::vector<std::int64_t>& shape : shapes) {
        benchmark::RegisterBenchmark("floor_and_library", floor_and_library)
            ->Args(shape)
            ->ArgNames({"ptys", "others", "sleepers", "descriptors"})
            ->MinWarmUpTime(0.1)
            ->MinTime(seconds_per_shape)
            ->Repetitions(1)
            ->Unit(benchmark::kMicrosecond);
    }
}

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
    [[nodiscard]] std::optional<discovery::detail::refusal>
    refusal_without_opening(const std::string&, const discovery::detail::before_opening&) override {
        return std::nullopt;
    }
    [[nodiscard]] discovery::detail::node_state read_node_state(const std::string&) override { return {}; }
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

int main(int argc, char** argv) {
    register_machine_shapes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
