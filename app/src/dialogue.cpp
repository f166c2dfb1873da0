// trajet's dialogue runs here, from the port list to the echo of the trip
// number, and each way it can fail ends it with one line on standard error and
// one status.

#include "dialogue.hpp"

#include "failure_messages.hpp"
#include "notation.hpp"
#include "text.hpp"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace trajet {
namespace {

constexpr std::string_view prompt_line = "Pour quitter le programme appuyer sur une touche du clavier";
constexpr std::string_view echo_prefix = "Numéro du trajet = ";
constexpr std::chrono::milliseconds final_pause{1000};

// The failure of reading the line, or nothing when a line came.
std::optional<exit_status> input_failure(console& io, const line_read& read) {
    switch (read.status) {
    case line_status::line: return std::nullopt;
    case line_status::end_of_input:
        return report_failure(io, exit_status::no_trip_number,
                              "aucun numéro de trajet : l'entrée standard est terminée");
    case line_status::interrupted:
        return report_failure(io, exit_status::no_trip_number,
                              "aucun numéro de trajet : la lecture a été interrompue (Ctrl+C)");
    case line_status::read_error:
        return report_failure(
            io, exit_status::input_failed,
            "impossible de lire l'entrée standard : " + printable(discovery::error_message(read.error)));
    case line_status::out_of_memory:
        return report_failure(io, exit_status::internal_failure,
                              std::string(out_of_memory_message) + " pour lire la ligne de l'entrée standard");
    }
    return report_failure(io, exit_status::internal_failure, "lecture de l'entrée standard inconnue");
}

}  // namespace

exit_status report_failure(console& io, exit_status status, std::string_view message) noexcept {
    // Nothing more can be done if standard error cannot be written either.
    try {
        std::string line = "trajet: ";
        line += message;
        line += '\n';
        static_cast<void>(io.write_err(line));
    } catch (...) {
        // Out of memory for the line itself: its pieces, as they are.
        try {
            static_cast<void>(io.write_err("trajet: "));
            static_cast<void>(io.write_err(message));
            static_cast<void>(io.write_err("\n"));
        } catch (...) {
            static_cast<void>(0);
        }
    }
    return status;
}

exit_status run_dialogue(console& io, const port_source& ports, const pause_function& pause) {
    discovery::port_list found;
    try {
        found = ports();
    } catch (const std::bad_alloc&) {
        return report_failure(io, exit_status::internal_failure, out_of_memory_message);
    } catch (const std::exception& failure) {
        return report_failure(io, exit_status::discovery_failed, printable(failure.what()));
    }

    // Written whole before the read, so that the user sees both lines.
    std::string before_input = list_notation(found);
    before_input += '\n';
    before_input += prompt_line;
    before_input += '\n';
    if (io.write_out(before_input)) {
        return report_failure(io, exit_status::output_failed, output_failure_message);
    }

    const line_read read = io.read_line();
    if (const std::optional<exit_status> failed = input_failure(io, read)) {
        return *failed;
    }
    const std::string& nt = read.line;
    const std::optional<std::string> numtrajet = read_trip_number(nt);
    if (!numtrajet) {
        return report_failure(io, exit_status::no_trip_number, "ce n'est pas un numéro de trajet : " + quote(nt));
    }

    std::string echo(echo_prefix);
    echo += ' ';
    echo += *numtrajet;
    echo += '\n';
    if (io.write_out(echo)) {
        return report_failure(io, exit_status::output_failed, output_failure_message);
    }
    pause(final_pause);
    return exit_status::done;
}

}  // namespace trajet
