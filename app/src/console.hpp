#pragma once

#include <iosfwd>

namespace trajet {

// The program's standard output and error, ready for UTF-8 text.
struct console_streams {
    std::ostream& out;
    std::ostream& err;
};

// Sets up the process's standard streams once, at start-up.
[[nodiscard]] console_streams open_console();

}  // namespace trajet
