#pragma once

// What the watch's console handler on Windows does with each console control
// signal, in the numbers that wincon.h gives them, so that the rule is read
// and tested on any system.

namespace survey {

enum class console_signal_answer {
    stop_and_return,  // ask the watch to stop; the process goes on
    stop_and_hold,    // ask it to stop, and never return: main ends the process
};

// Ctrl+C (0) and Ctrl+Break (1): the handler returns TRUE and the process
// goes on ("HandlerRoutine callback function"). The closing of the console
// (2), a logoff (5) and a shutdown (6) end the process as soon as the handler
// returns, whatever it returns ("CTRL+CLOSE Signal"): the handler holds while
// main ends the watch in order. Any other number is answered as Ctrl+C.
[[nodiscard]] constexpr console_signal_answer answer_to_console_signal(unsigned long signal) {
    constexpr unsigned long close = 2;
    constexpr unsigned long logoff = 5;
    constexpr unsigned long shutdown = 6;
    return signal == close || signal == logoff || signal == shutdown ? console_signal_answer::stop_and_hold
                                                                     : console_signal_answer::stop_and_return;
}

}  // namespace survey
