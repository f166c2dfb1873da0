// trajet's main wires the real console, port discovery and clock to the
// dialogue; command-line arguments are ignored.

#include "console.hpp"
#include "dialogue.hpp"
#include "failure_messages.hpp"

#include <discovery/discovery.hpp>

#include <exception>
#include <new>
#include <string>
#include <thread>

int main() {
    trajet::console& io = trajet::standard_console();
    try {
        return static_cast<int>(trajet::run_dialogue(
            io, [] { return discovery::serial_ports(); },
            [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }));
    } catch (const std::bad_alloc&) {
        return static_cast<int>(
            trajet::report_failure(io, trajet::exit_status::internal_failure, trajet::out_of_memory_message));
    } catch (const std::exception& failure) {
        return static_cast<int>(trajet::report_failure(io, trajet::exit_status::internal_failure,
                                                       trajet::unexpected_failure_message(failure)));
    } catch (...) {
        return static_cast<int>(
            trajet::report_failure(io, trajet::exit_status::internal_failure, trajet::unknown_failure_message));
    }
}
