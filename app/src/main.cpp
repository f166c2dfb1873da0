// The program's entry: wires the real console, port discovery and clock to
// the dialogue. Command-line arguments are ignored.

#include "console.hpp"
#include "dialogue.hpp"
#include "text.hpp"

#include <discovery/discovery.hpp>

#include <exception>
#include <iostream>
#include <thread>

int main() {
    try {
        std::ios::sync_with_stdio(false);
        const trajet::console_streams console = trajet::open_console();
        const trajet::exit_status status = trajet::run_dialogue(
            std::cin, console.out, console.err, [] { return discovery::serial_ports(); },
            [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
        return static_cast<int>(status);
    } catch (const std::exception& failure) {
        std::cerr << "trajet: " << trajet::printable(failure.what()) << '\n';
    } catch (...) {
        std::cerr << "trajet: erreur inconnue\n";
    }
    return 1;
}
