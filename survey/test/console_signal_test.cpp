// The answer of the watch's console handler to each console control signal,
// as Microsoft documents what follows the handler's return.

#include "console_signal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using survey::console_signal_answer;

struct signal_case {
    const char* name;
    unsigned long signal;  // as wincon.h numbers it
    console_signal_answer answer;
};

class console_signals : public testing::TestWithParam<signal_case> {};

TEST_P(console_signals, stop_the_watch_and_hold_where_a_return_would_end_the_process) {
    EXPECT_EQ(survey::answer_to_console_signal(GetParam().signal), GetParam().answer);
}

// "HandlerRoutine callback function": a handler that returns TRUE for
// Ctrl+C or Ctrl+Break keeps the process; "CTRL+CLOSE Signal": for the
// closing of the console, a logoff or a shutdown the system ends the process
// once the handler returns, or when its time-out has passed.
INSTANTIATE_TEST_SUITE_P(documented, console_signals,
                         testing::Values(signal_case{"ctrl_c", 0, console_signal_answer::stop_and_return},
                                         signal_case{"ctrl_break", 1, console_signal_answer::stop_and_return},
                                         signal_case{"close", 2, console_signal_answer::stop_and_hold},
                                         signal_case{"logoff", 5, console_signal_answer::stop_and_hold},
                                         signal_case{"shutdown", 6, console_signal_answer::stop_and_hold},
                                         signal_case{"unknown", 3, console_signal_answer::stop_and_return}),
                         [](const testing::TestParamInfo<signal_case>& row) { return std::string(row.param.name); });

}  // namespace
