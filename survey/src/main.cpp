// trajet-survey: every candidate serial port with the outcome of its probe,
// for people (a table) and scripts (JSON). Wires the real console and the
// real discovery to the command.

#include "command.hpp"
#include "console.hpp"
#include "text.hpp"

#include <discovery/discovery.hpp>

#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    trajet::console& io = trajet::standard_console();
    // The command writes into memory; the console then writes each text
    // whole, as UTF-16 to a Windows console.
    std::ostringstream out;
    std::ostringstream err;
    auto status = survey::exit_status::discovery_failed;
    try {
        const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        status = survey::run(arguments, out, err, [] { return discovery::survey_with_listing(); });
    } catch (const std::bad_alloc&) {
        err << "trajet-survey: mémoire insuffisante\n";
    } catch (const std::exception& failure) {
        err << "trajet-survey: erreur inattendue : " << trajet::printable(failure.what()) << '\n';
    } catch (...) {
        err << "trajet-survey: erreur inattendue d'un type inconnu\n";
    }
    if (io.write_out(out.str()) && status == survey::exit_status::success) {
        err << "trajet-survey: impossible d'écrire sur la sortie standard\n";
        status = survey::exit_status::output_failed;
    }
    static_cast<void>(io.write_err(err.str()));
    return static_cast<int>(status);
}
