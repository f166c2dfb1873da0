// How the library's own work grows: serial_ports over a fake platform whose
// every candidate opens at once, the wildcard matcher and the trip-number
// reader, each fitted to O(N). (Whole runs against what users compare
// trajet with are reference_bench's.)

#include "notation.hpp"
#include "pattern.hpp"
#include "platform.hpp"
#include "probe.hpp"

#include <discovery/discovery.hpp>

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// A platform whose every candidate opens and closes at once: only the
// library's own work is left.
class instant_platform final : public discovery::detail::platform {
public:
    // Names of one length whatever the count, so that only the count varies.
    explicit instant_platform(int count) {
        // Names are "ttyUSB" and the index padded with zeros to six digits, so each is twelve
        // characters: a count of 3 gives ttyUSB000000, ttyUSB000001 and ttyUSB000002.
        for (int i = 0; i < count; ++i) {
            const std::string number = std::to_string(i);
            entries_.push_back("ttyUSB" + std::string(6 - number.size(), '0') + number);
        }
    }
    [[nodiscard]] std::string os_identifier() const override { return "linux"; }
    // The directory asked for is ignored: every stored name is handed to `visit` in order of
    // creation, and no error is ever returned.
    [[nodiscard]] std::error_code for_each_entry(const std::string&,
                                                 const std::function<void(std::string_view)>& visit) const override {
        for (const std::string& entry : entries_) {
            visit(entry);
        }
        return {};
    }
    // No candidate is turned away before opening, so each one goes on to open_serial.
    [[nodiscard]] std::optional<discovery::detail::refusal> refusal_without_opening(
        const std::string&, const discovery::detail::before_opening&) override {
        return std::nullopt;
    }
    [[nodiscard]] std::vector<discovery::blind_spot> blind_spots() const override { return {}; }
    [[nodiscard]] discovery::detail::node_state read_node_state(const std::string&) override { return {}; }
    // Each open succeeds at once with the same handle value 3, and close_serial never refuses, so
    // no time goes to any driver.
    [[nodiscard]] discovery::detail::open_result open_serial(const std::string&) override {
        return discovery::detail::open_result::opened(3);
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
    // The platform is built before the timed loop, so filling its list of names is not counted in
    // any iteration.
    instant_platform os(static_cast<int>(state.range(0)));
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(discovery::detail::serial_ports(os));
    }
    // N is the number of candidates, the variable that the O(N) fit is made against.
    state.SetComplexityN(state.range(0));
    // Items are candidates, so the rate reported is candidates per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(fake_serial_ports)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

void wildcard_match(benchmark::State& state) {
    // Every character after "tty" is a letter, so the starred class has all N + 3 of them to run
    // over.
    const std::string name = "ttyUSB" + std::string(static_cast<std::size_t>(state.range(0)), 'x');
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(discovery::detail::wildcard_match("tty[A-Za-z]*", name));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// N goes from 16 to 1,048,576 in steps of the library's default multiplier of 8.
BENCHMARK(wildcard_match)->Range(16, 1 << 20)->Complexity(benchmark::oN);

void read_trip_number(benchmark::State& state) {
    // A sign, two leading zeros and blanks around N sevens: N = 16 gives a line of 21 characters.
    const std::string line = " -00" + std::string(static_cast<std::size_t>(state.range(0)), '7') + " ";
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(trajet::read_trip_number(line));
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Up to ten million digits, so times are shown in microseconds rather than nanoseconds.
BENCHMARK(read_trip_number)->Range(16, 10'000'000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; anything left over is reported and the program exits
    // with 1 before running.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
