#include "console.hpp"

#include <csignal>
#include <iostream>

namespace trajet {

console_streams open_console() {
    // A reader that has gone away must give a write error that the dialogue
    // reports, not a silent death by SIGPIPE.
    // Cannot fail for a valid signal number.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    return {std::cout, std::cerr};
}

}  // namespace trajet
