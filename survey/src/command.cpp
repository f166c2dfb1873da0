#include "command.hpp"

#include "json.hpp"
#include "table.hpp"
#include "text.hpp"

#include <array>
#include <exception>
#include <ostream>
#include <string>

namespace survey {
namespace {

constexpr std::string_view program = "trajet-survey";

constexpr std::string_view help_text =
    "Utilisation : trajet-survey [OPTION]...\n"
    "Essaie chaque nom de port série possible de cette machine, comme trajet,\n"
    "et dit pour chacun ce qu'il en est : disponible, absent, accès refusé,\n"
    "occupé, pas un port série, pas de matériel, autre erreur.\n"
    "\n"
    "      --all      montrer aussi les candidats absents et les emplacements\n"
    "                 sans matériel\n"
    "      --json     écrire chaque candidat en JSON, pour les scripts\n"
    "      --help     afficher cette aide et quitter\n"
    "      --version  afficher la version et quitter\n"
    "\n"
    "État de sortie : 0 si le relevé a été écrit, même sans aucun candidat,\n"
    "1 si la recherche des ports a échoué, 2 pour une option invalide,\n"
    "3 si la sortie standard n'a pu être écrite.\n";

enum class option { all, json, help, version };

struct long_option {
    std::string_view name;
    option which;
};

constexpr std::array<long_option, 4> long_options{{
    {"all", option::all},
    {"json", option::json},
    {"help", option::help},
    {"version", option::version},
}};

exit_status usage_error(std::ostream& err, const std::string& message) {
    err << program << ": " << message << "\n"
        << "Saisissez « " << program << " --help » pour plus d'informations.\n";
    return exit_status::usage;
}

exit_status written(std::ostream& out) {
    out.flush();
    return out ? exit_status::success : exit_status::output_failed;
}

}  // namespace

exit_status run(const std::vector<std::string_view>& arguments, std::ostream& out, std::ostream& err,
                const report_source& survey) {
    bool all = false;
    bool json = false;
    bool options_ended = false;
    for (const std::string_view argument : arguments) {
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            return usage_error(err, "argument inattendu " + trajet::quote(argument));
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument[1] != '-') {
            return usage_error(err, "option non reconnue " + trajet::quote(argument));
        }
        const std::string_view written_name = argument.substr(2, argument.find('=') - 2);
        const long_option* match = nullptr;
        int matches = 0;
        for (const long_option& candidate : long_options) {
            if (candidate.name == written_name) {
                match = &candidate;
                matches = 1;
                break;
            }
            if (candidate.name.substr(0, written_name.size()) == written_name) {
                match = &candidate;
                ++matches;
            }
        }
        if (matches != 1) {
            return usage_error(err, (matches == 0 ? "option non reconnue " : "option ambiguë ") +
                                        trajet::quote(argument));
        }
        if (argument.find('=') != std::string_view::npos) {
            return usage_error(err, "l'option --" + std::string(match->name) + " ne prend pas d'argument");
        }
        switch (match->which) {
        case option::all: all = true; break;
        case option::json: json = true; break;
        case option::help: out << help_text; return written(out);
        case option::version: out << program << " (trajet) " << TRAJET_VERSION << "\n"; return written(out);
        }
    }

    discovery::survey_result result;
    try {
        result = survey();
    } catch (const std::exception& failure) {
        err << program << ": " << trajet::printable(failure.what()) << "\n";
        return exit_status::discovery_failed;
    }
    // No candidate, or a directory that could not be listed, is an answer
    // like any other: it is on the last line and in the document, and the
    // status stays 0.
    if (json) {
        write_json(out, result);
    } else {
        write_table(out, result, all);
    }
    return written(out);
}

}  // namespace survey
