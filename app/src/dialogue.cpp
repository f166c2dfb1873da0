#include "dialogue.hpp"

#include "text.hpp"

#include <exception>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace trajet {
namespace {

constexpr std::string_view prompt_line = "Pour quitter le programme appuyer sur une touche du clavier";
constexpr std::string_view echo_prefix = "Numéro du trajet = ";
constexpr std::string_view output_failure = "impossible d'écrire sur la sortie standard";
constexpr std::chrono::milliseconds final_pause{1000};

exit_status fail(std::ostream& err, exit_status status, std::string_view message) {
    err << "trajet: " << message << '\n' << std::flush;
    return status;
}

// Whatever was written must have reached its destination before the
// dialogue goes on: a full disk or a closed pipe is a failure, not success.
bool flushed(std::ostream& out) {
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

exit_status run_dialogue(std::istream& in, std::ostream& out, std::ostream& err,
                         const port_source& ports, const pause_function& pause) {
    discovery::port_list found;
    try {
        found = ports();
    } catch (const std::exception& failure) {
        return fail(err, exit_status::discovery_failed, printable(failure.what()));
    }

    out << list_notation(found) << '\n' << prompt_line << '\n';
    if (!flushed(out)) {
        return fail(err, exit_status::output_failed, output_failure);
    }

    std::string nt;
    if (!std::getline(in, nt)) {
        return fail(err, exit_status::no_trip_number, "aucun numéro de trajet : l'entrée standard est terminée");
    }
    const std::optional<std::string> numtrajet = read_trip_number(nt);
    if (!numtrajet) {
        return fail(err, exit_status::no_trip_number, "ce n'est pas un numéro de trajet : " + quote(nt));
    }

    out << echo_prefix << ' ' << *numtrajet << '\n';
    if (!flushed(out)) {
        return fail(err, exit_status::output_failed, output_failure);
    }
    pause(final_pause);
    return exit_status::done;
}

}  // namespace trajet
