// trajet-survey shows every candidate serial port with the outcome of its
// probe, for people (a table) and scripts (JSON), once or as a watch; its
// main wires the real console, the real discovery and the watch of this
// machine to the command.

#include "command.hpp"
#include "console.hpp"
#include "console_stream.hpp"
#include "failure_messages.hpp"
#include "system_watch.hpp"
#include "table.hpp"

#include <discovery/discovery.hpp>

#include <cstdlib>
#include <exception>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    trajet::console& io = trajet::standard_console();
    // The command writes into memory, and each flush hands the text whole to
    // the console (as UTF-16 to a Windows console): at the end of a survey,
    // after each line of a watch.
    survey::console_buffer out_buffer([&io](std::string_view text) { return io.write_out(text); });
    std::ostream out(&out_buffer);
    std::ostringstream err;
    auto status = survey::exit_status::discovery_failed;
    try {
        const std::vector<std::string> given = trajet::program_arguments(argc, argv);
        const std::vector<std::string_view> arguments(given.begin(), given.end());
        status = survey::run(
            arguments, out, err,
            [](discovery::probe_mode mode, const discovery::port_list& names) {
                return names.empty() ? discovery::survey_with_listing(mode) : discovery::survey_of(names, mode);
            },
            survey::start_system_watch, discovery::port_named,
            survey::table_width(std::getenv("COLUMNS"), trajet::output_line_columns()));
    } catch (const std::bad_alloc&) {
        err << "trajet-survey: " << trajet::out_of_memory_message << '\n';
    } catch (const std::exception& failure) {
        err << "trajet-survey: " << trajet::unexpected_failure_message(failure) << '\n';
    } catch (...) {
        err << "trajet-survey: " << trajet::unknown_failure_message << '\n';
    }
    out.flush();
    // Standard output that failed is said so, unless the command has told
    // already which output failed (the file of --metrics-file).
    if ((status == survey::exit_status::output_failed && (out_buffer.error() || err.tellp() == 0)) ||
        (out_buffer.error() && status == survey::exit_status::success)) {
        err << "trajet-survey: " << trajet::output_failure_message << '\n';
        status = survey::exit_status::output_failed;
    }
    static_cast<void>(io.write_err(err.str()));
    return static_cast<int>(status);
}
