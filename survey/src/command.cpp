// trajet-survey reads its options here and writes the survey or the watch they
// ask for, as a table for people or as JSON for scripts.

#include "command.hpp"

#include "json.hpp"
#include "labgrid.hpp"
#include "matching.hpp"
#include "metrics.hpp"
#include "table.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace survey {
namespace {

// Reads the arguments into a settings value, rejects options that do not go together, turns each
// typed port name into its candidate, then does exactly one thing: help or version, run_match for
// --match, run_watch for --watch, or a single survey written as a labgrid configuration, metrics,
// JSON or a table. The settings value is filled by the parsing loop in run and then only read, by
// run_watch and the final writing step. Every path that writes to standard output ends through
// written(), so a stream that cannot be written becomes exit status output_failed whichever mode
// ran.
constexpr std::string_view program = "trajet-survey";

// The states and the end of a watch that this system has: no hardware
// behind a node (EIO) is POSIX's, a device that does not answer the open
// Windows', whose watch ends at Ctrl+C, Ctrl+Break or the console's closing.
#ifdef _WIN32
constexpr std::string_view help_states = "occupé, pas un port série, ne répond pas, autre erreur, non essayé.\n";
constexpr std::string_view help_watch_end = "Ctrl+C, Ctrl+Break ou la fermeture de la console";
#else
constexpr std::string_view help_states = "occupé, pas un port série, pas de matériel, autre erreur, non essayé.\n";
constexpr std::string_view help_watch_end = "SIGINT ou SIGTERM";
#endif

// Writes the help text without flushing it; each caller passes the stream to written(), which
// flushes it and picks the exit status.
void write_help(std::ostream& out) {
    out << "Utilisation : trajet-survey [OPTION]... [PORT]...\n"
           "Essaie chaque nom de port série possible de cette machine, comme trajet,\n"
           "et dit pour chacun ce qu'il en est : disponible, absent, accès refusé,\n"
        << help_states
        << "Avec des PORT (/dev/ttyUSB0, COM3), ceux-là seuls, dans cet ordre.\n"
           "\n"
           "      --all      montrer aussi les candidats absents et les emplacements\n"
           "                 sans matériel\n"
           "      --json     écrire chaque candidat en JSON, pour les scripts\n"
           "      --labgrid  écrire une configuration d'exportateur labgrid, un groupe\n"
           "                 par port, sans ouvrir aucun port\n"
           "      --names=FICHIER  avec --labgrid, nommer les groupes d'après FICHIER :\n"
           "                 une ligne « NUMÉRO-DE-SÉRIE NOM » par carte\n"
           "      --metrics  écrire le relevé en métriques pour Prometheus\n"
           "      --metrics-file=FICHIER  (re)mettre ces métriques dans FICHIER, d'un\n"
           "                 coup, à chaque relevé et, avec --watch, à chaque changement\n"
           "      --no-open  n'ouvrir aucun port : dire ce qui se sait sans ouvrir,\n"
           "                 « non essayé » pour le reste\n"
           "      --watch    après le relevé, une ligne par changement (port ajouté,\n"
           "                 retiré ou modifié) jusqu'à Ctrl+C ; un port n'est essayé\n"
           "                 que quand il apparaît ou que son nœud change\n"
           "      --match=CLÉ=VALEUR[,CLÉ=VALEUR]...\n"
           "                 écrire le nom du seul port qui correspond (clés : vid,\n"
           "                 pid, serial, interface_number, driver, manufacturer,\n"
           "                 product, by_id, by_path, state ; jokers * et [])\n"
           "      --wait[=SECONDES]  avec --match, attendre qu'un port corresponde\n"
           "  -h, --help     afficher cette aide et quitter\n"
           "      --version  afficher la version et quitter\n"
           "\n"
           "Le tableau suit la largeur du terminal (COLUMNS si elle est donnée, 80\n"
           "pour un tube ou un fichier).\n"
           "\n"
           "État de sortie : 0 si le relevé a été écrit, même sans aucun candidat\n"
           "(et, avec --watch, à la fin demandée par\n"
        << help_watch_end
        << "),\n"
           "1 si la recherche des ports a échoué, 2 pour une option invalide ou un\n"
           "nom qui n'est pas celui d'un port candidat, 3 si la sortie standard (ou\n"
           "le fichier de --metrics-file) n'a pu être écrite, 4 si aucun port ne\n"
           "correspond à --match (à temps avec --wait), 5 si plusieurs ports y\n"
           "correspondent.\n"
           "\n"
           "Le manuel, trajet-survey(1), dit chaque état, le tableau, le document\n"
           "JSON et la surveillance.\n";
}

// One value per entry of long_options; the switch in run handles every value, including help and
// version, which return at once.
enum class option { all, json, labgrid, names, metrics, metrics_file, no_open, watch, match, wait, help, version };

struct long_option {
    std::string_view name;
    option which;
    // When true, the option needs a value, given either as --name=VALUE or as the next argument;
    // only --wait takes an optional value, and run handles that case apart.
    bool takes_argument = false;
};

// The order matters for abbreviations: run stops at the first exact name and otherwise counts
// every entry the typed prefix begins. For example, "--metrics" stops at "metrics" although
// "metrics-file" shares the prefix, while "--wa" matches both "watch" and "wait" and is ambiguous.
constexpr std::array<long_option, 12> long_options{{
    {"all", option::all},
    {"json", option::json},
    {"labgrid", option::labgrid},
    {"names", option::names, true},
    {"metrics", option::metrics},
    {"metrics-file", option::metrics_file, true},
    {"no-open", option::no_open},
    {"watch", option::watch},
    {"match", option::match, true},
    {"wait", option::wait},
    {"help", option::help},
    {"version", option::version},
}};

// Every caller returns this status at once, so the first invalid option or combination is the only
// one reported.
exit_status usage_error(std::ostream& err, const std::string& message) {
    err << program << ": " << message << "\n"
        << "Saisissez « " << program << " --help » pour plus d'informations.\n";
    return exit_status::usage;
}

// Flushes first so that buffered output that cannot be written is seen in the stream's state now;
// a failed stream gives output_failed, otherwise success.
exit_status written(std::ostream& out) {
    out.flush();
    return out ? exit_status::success : exit_status::output_failed;
}

struct settings {
    // Filled from the typed names in the order they were typed, with duplicates dropped.
    discovery::port_list names;  // the ports named, as the candidates are spelt; empty for all
    bool all = false;
    bool json = false;
    bool watch = false;
    // Comes from run's width parameter and is not changed by any option.
    std::size_t width = default_table_width;  // of the table and a watch's lines
    bool metrics = false;
    bool labgrid = false;
    // Empty when --names was not given; run also uses this to reject --names without --labgrid or
    // with --match.
    std::optional<std::string> names_file;  // --names
    // An empty value here means no file is written, so run tracks a separately given but empty
    // --metrics-file in metrics_file_given.
    std::string metrics_file;               // empty: none
    // --no-open sets no_open, and --labgrid forces it later whatever was typed.
    discovery::probe_mode mode = discovery::probe_mode::open;
    // The ports named by a link: the candidate, then the link typed.
    std::map<discovery::port_name, std::string> links;
    std::optional<match_request> match;
    bool wait = false;
    // Stays empty when --wait is given without =SECONDS; it is copied into the match request as
    // its limit.
    std::optional<std::chrono::seconds> wait_limit;
};

// --wait's SECONDS: a whole number, at most a hundred years' worth, so that
// the deadline stays within the steady clock's range.
std::optional<std::chrono::seconds> seconds_of(std::string_view text) {
    // A hundred years of 365 days, 3153600000 seconds.
    constexpr long long most = 100LL * 365 * 24 * 3600;
    long long seconds = 0;
    for (const char digit : text) {
        // Checking the bound before multiplying keeps the value at most 10 times the bound plus 9,
        // far below the range of long long, so a long string of digits cannot overflow. For
        // example, "12" gives 1 and then 12.
        if (digit < '0' || digit > '9' || seconds > most) {
            return std::nullopt;
        }
        seconds = seconds * 10 + (digit - '0');
    }
    // Rejects an empty text and a value pushed over the bound by its last digit; "0" is accepted
    // as zero seconds.
    if (text.empty() || seconds > most) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

exit_status failed(std::ostream& err, const std::exception& failure) {
    // The exception's text goes through trajet::printable before it reaches the terminal; the
    // status is discovery_failed, 1 in the help text.
    err << program << ": " << trajet::printable(failure.what()) << "\n";
    return exit_status::discovery_failed;
}

// Replaces the metrics file with `survey`, or tells on `err` why it could
// not.
bool metrics_written(const std::string& path, const discovery::survey_result& survey,
                     std::chrono::system_clock::time_point time, std::ostream& err) {
    // The whole file is built in memory first, so replace_file gets the complete text in one call;
    // only exceptions from replace_file are turned into a message here.
    std::ostringstream text;
    write_metrics(text, survey, time);
    try {
        replace_file(path, text.str());
    } catch (const std::exception& failure) {
        err << program << ": " << trajet::printable(failure.what()) << "\n";
        return false;
    }
    return true;
}

// The watch: the survey of the moment, then a line for each change, each
// flushed as it comes. Without --all, a change is left out when its
// candidate is hidden both before and after it, and counted on a last line.
exit_status run_watch(const settings& chosen, std::ostream& out, std::ostream& err, const watch_starter& start) {
    // Output starts only after start() succeeds; a start that throws ends with discovery_failed
    // and nothing written.
    std::unique_ptr<watch> watching;
    try {
        watching = start(chosen.mode, chosen.names);
    } catch (const std::exception& failure) {
        return failed(err, failure);
    }
    const discovery::survey_result& survey = watching->initial_survey();
    if (chosen.json) {
        // In JSON the initial survey is a single line carrying the start time and the watch
        // method, so that a reader sees one JSON value per line.
        out << survey_line(survey, utc_timestamp(watching->start_time()), watching->method()) << '\n';
    } else {
        write_table(out, survey, chosen.all, chosen.width, chosen.links);
        if (const std::string line = watch_method_line(watching->method()); !line.empty()) {
            out << fitted_line(line, chosen.width) << '\n';
        }
    }
    // The initial survey is flushed before waiting for the first change, so a reader sees it at
    // once.
    if (written(out) != exit_status::success) {
        return exit_status::output_failed;
    }
    // The metrics file follows the survey that the changes make.
    discovery::survey_result current = survey;
    if (!chosen.metrics_file.empty() && !metrics_written(chosen.metrics_file, current, watching->start_time(), err)) {
        return exit_status::output_failed;
    }
    // Remembers, for each port name, whether its row is visible without --all, so that a later
    // event can tell whether the port was visible before it.
    std::map<std::string, bool> shown;
    for (const discovery::port_report& report : survey.ports) {
        shown[report.name] = !hidden_without_all(report);
    }
    std::size_t hidden_events = 0;
    for (;;) {
        watch_step step;
        try {
            step = watching->next();
        } catch (const std::exception& failure) {
            return failed(err, failure);
        }
        if (step.what == watch_step::kind::output_closed) {
            return exit_status::output_failed;
        }
        if (step.what == watch_step::kind::stopped) {
            // The count of hidden events is written only in table mode without --all, the only
            // mode that leaves events out.
            if (!chosen.json && !chosen.all && hidden_events > 0) {
                out << fitted_line(hidden_events_line(hidden_events), chosen.width) << '\n';
            }
            return written(out);
        }
        // JSON lines carry a full UTC timestamp, table lines only the local time of day.
        const std::string time = chosen.json ? utc_timestamp(step.time) : local_time_of_day(step.time);
        for (const discovery::port_event& event : step.events) {
            const std::string& name = event.report.name;
            // The count check comes first so that operator[] never inserts a name that was not
            // seen.
            const bool before = shown.count(name) != 0 && shown[name];
            // A removed port is never visible after its event, so its removal is shown only if it
            // was visible before.
            const bool after = event.change != discovery::port_change::removed && !hidden_without_all(event.report);
            if (event.change == discovery::port_change::removed) {
                shown.erase(name);
            } else {
                // The map is updated whatever the output mode, so before is right for the next
                // event on the same port.
                shown[name] = after;
            }
            // JSON writes every event, hidden or not; only the table leaves some out and counts
            // them.
            if (chosen.json) {
                out << event_line(event, time) << '\n';
            } else if (chosen.all || before || after) {
                out << fitted_line(event_text(event, time), chosen.width) << '\n';
            } else {
                ++hidden_events;
            }
        }
        // Device events are never hidden or counted, in either mode.
        for (const discovery::device_event& event : step.devices) {
            out << (chosen.json ? device_event_line(event, time)
                                : fitted_line(device_event_text(event, time), chosen.width))
                << '\n';
        }
        // Each step is flushed, so every change is seen as soon as it happens, and a closed output
        // ends the watch with output_failed.
        if (written(out) != exit_status::success) {
            return exit_status::output_failed;
        }
        if (!chosen.metrics_file.empty()) {
            apply_changes(current, step.events, step.devices);
            // The file is replaced after standard output for the same step, with the step's time,
            // so both show the same survey.
            if (!metrics_written(chosen.metrics_file, current, step.time, err)) {
                return exit_status::output_failed;
            }
        }
    }
}

}  // namespace

std::string local_time_of_day(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // strftime gives "HH:MM:SS", eight characters plus the terminator, well inside the
    // sixteen-character buffer.
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    std::array<char, 16> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    return {text.data(), length};
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::seconds>(since_epoch)));
    // Adds 1000 when the remainder is negative, so millis always lies between 0 and 999.
    const auto millis = static_cast<int>(since_epoch.count() % 1000 + (since_epoch.count() % 1000 < 0 ? 1000 : 0));
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
    std::string stamp(text.data(), length);
    const std::string digits = std::to_string(millis);
    stamp += '.';
    // Pads to three digits: 7 milliseconds becomes "007" and 45 becomes "045", so the fraction
    // always has a fixed width.
    stamp.append(3 - digits.size(), '0');
    stamp += digits;
    stamp += 'Z';
    return stamp;
}

exit_status run(const std::vector<std::string_view>& arguments, std::ostream& out, std::ostream& err,
                const report_source& survey, const watch_starter& start_watch, const candidate_namer& name_candidate,
                std::size_t width) {
    settings chosen;
    chosen.width = width;
    bool options_ended = false;
    bool metrics_file_given = false;
    std::vector<std::string_view> typed_names;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // A lone "-", anything not starting with '-', and everything after "--" are taken as port
        // names, not options.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            typed_names.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        // -h is --help, as a shell user expects of every program.
        if (argument == "-h") {
            write_help(out);
            return written(out);
        }
        // No short option other than -h exists, so any other single-dash argument is refused.
        if (argument[1] != '-') {
            return usage_error(err, "option non reconnue " + trajet::quote(argument));
        }
        // Without '=', find gives npos, and npos minus 2 is still larger than the rest, so substr
        // takes the whole name after "--".
        const std::string_view written_name = argument.substr(2, argument.find('=') - 2);
        const long_option* match = nullptr;
        int matches = 0;
        for (const long_option& candidate : long_options) {
            if (candidate.name == written_name) {
                match = &candidate;
                // An exact name wins even after earlier prefix matches were counted, because
                // matches is reset to 1 before the loop stops.
                matches = 1;
                break;
            }
            if (candidate.name.substr(0, written_name.size()) == written_name) {
                match = &candidate;
                ++matches;
            }
        }
        // An argument "--=x" has an empty name, which every entry begins, so it is reported as
        // ambiguous.
        if (matches != 1) {
            return usage_error(err,
                               (matches == 0 ? "option non reconnue " : "option ambiguë ") + trajet::quote(argument));
        }
        const std::size_t equals = argument.find('=');
        std::string_view value;
        if (match->takes_argument) {
            // "--option=VALUE" or "--option VALUE", as getopt_long takes them.
            if (equals != std::string_view::npos) {
                value = argument.substr(equals + 1);
            } else if (at + 1 < arguments.size()) {
                value = arguments[++at];
            } else {
                return usage_error(err, "l'option --" + std::string(match->name) + " demande un argument");
            }
        } else if (equals != std::string_view::npos && match->which == option::wait) {
            // --wait's seconds are optional, so only "--wait=SECONDS" gives them.
            value = argument.substr(equals + 1);
        } else if (equals != std::string_view::npos) {
            return usage_error(err, "l'option --" + std::string(match->name) + " ne prend pas d'argument");
        }
        // A later option of the same kind replaces the earlier one: a second --names,
        // --metrics-file or --match wins.
        switch (match->which) {
        case option::all: chosen.all = true; break;
        case option::json: chosen.json = true; break;
        case option::labgrid: chosen.labgrid = true; break;
        case option::names: chosen.names_file = std::string(value); break;
        case option::metrics: chosen.metrics = true; break;
        case option::metrics_file:
            chosen.metrics_file = value;
            metrics_file_given = true;
            break;
        case option::no_open: chosen.mode = discovery::probe_mode::no_open; break;
        case option::watch: chosen.watch = true; break;
        case option::match: {
            const std::string_view typed = value;
            try {
                // The request is emplaced before parsing, but a refused value returns at once, so
                // the half-built request is never used.
                chosen.match.emplace();
                chosen.match->wanted = discovery::parse_port_match(typed);
                chosen.match->typed = typed;
            } catch (const std::invalid_argument& refused) {
                return usage_error(err, "--match " + trajet::quote(typed) + " : " + trajet::printable(refused.what()));
            }
            break;
        }
        case option::wait:
            chosen.wait = true;
            if (equals != std::string_view::npos) {
                chosen.wait_limit = seconds_of(value);
                if (!chosen.wait_limit) {
                    return usage_error(err, "--wait : nombre de secondes attendu, pas " + trajet::quote(value));
                }
            }
            break;
        case option::help: write_help(out); return written(out);
        case option::version: out << program << " (trajet) " << TRAJET_VERSION << "\n"; return written(out);
        }
    }
    // These checks run after all the options are read, so their order decides which message is
    // given when several apply.
    if (chosen.wait && !chosen.match) {
        return usage_error(err, "--wait ne va qu'avec --match");
    }
    if (chosen.match && (chosen.watch || !typed_names.empty())) {
        return usage_error(err, "--match choisit parmi tous les candidats : ni --watch ni nom de port avec lui");
    }
    // --match writes one port's name (or its report); a configuration or
    // metrics asked beside it would be dropped without a word.
    if (chosen.match && (chosen.labgrid || chosen.metrics || metrics_file_given || chosen.names_file)) {
        return usage_error(err, std::string("--match ne va pas avec ") + (chosen.labgrid       ? "--labgrid"
                                                                          : chosen.metrics     ? "--metrics"
                                                                          : metrics_file_given ? "--metrics-file"
                                                                                               : "--names"));
    }
    for (const std::string_view typed : typed_names) {
        std::optional<discovery::named_port> named;
        try {
            // Names are resolved before any mode runs, so a bad name is reported before the later
            // option-combination checks.
            named = name_candidate(typed);
        } catch (const std::exception& failure) {
            return failed(err, failure);
        }
        if (!named) {
            // The nearest candidate, from a survey that opens nothing.
            std::string nearest;
            // The suggestion comes from a survey that opens nothing; if that survey throws, the
            // error is still reported, only without a suggestion.
            try {
                nearest = nearest_name(typed, survey(discovery::probe_mode::no_open, {}));
            } catch (const std::exception&) {
                nearest.clear();
            }
            return usage_error(err, trajet::quote(typed) + " n'est pas un nom de port candidat" +
                                        (nearest.empty() ? "" : " ; le plus proche : " + trajet::printable(nearest)) +
                                        " (trajet-survey sans nom les montre tous)");
        }
        // Typing the same port twice, or two names for one candidate, lists it once, in the
        // position where it was first typed.
        if (std::find(chosen.names.begin(), chosen.names.end(), named->name) == chosen.names.end()) {
            chosen.names.push_back(named->name);
        }
        if (!named->link.empty()) {
            chosen.links.emplace(named->name, named->link);
        }
    }
    if (chosen.match) {
        match_request& request = *chosen.match;
        // The output format, probe mode and waiting options chosen on the command line are copied
        // into the request only here, after parsing ends.
        request.json = chosen.json;
        request.mode = chosen.mode;
        request.wait = chosen.wait;
        request.limit = chosen.wait_limit;
        try {
            // Any exception from run_match, including one from its survey or watch, becomes
            // discovery_failed.
            return run_match(request, out, err, survey, start_watch);
        } catch (const std::exception& failure) {
            return failed(err, failure);
        }
    }
    // A port that is named is shown whatever its state.
    chosen.all = chosen.all || !chosen.names.empty();
    if (chosen.metrics && (chosen.json || chosen.watch)) {
        return usage_error(err, std::string("--metrics ne va pas avec ") + (chosen.json ? "--json" : "--watch") +
                                    " (avec --watch, --metrics-file)");
    }
    if (chosen.labgrid && (chosen.json || chosen.metrics || chosen.watch)) {
        return usage_error(err, std::string("--labgrid ne va pas avec ") + (chosen.json      ? "--json"
                                                                            : chosen.metrics ? "--metrics"
                                                                                             : "--watch"));
    }
    if (chosen.names_file && !chosen.labgrid) {
        return usage_error(err, "--names ne sert qu'avec --labgrid");
    }
    board_names boards;
    if (chosen.names_file) {
        // The path is built from a UTF-8 string, so the file name's bytes are read as UTF-8 on
        // every platform.
        std::ifstream file(std::filesystem::path(std::u8string(chosen.names_file->begin(), chosen.names_file->end())));
        try {
            // A file that cannot be opened is reported like a malformed one, as a usage error for
            // --names.
            if (!file) {
                throw std::invalid_argument("lecture impossible");
            }
            boards = read_board_names(file);
        } catch (const std::invalid_argument& refused) {
            return usage_error(err, "--names " + trajet::quote(*chosen.names_file) + " : " + refused.what());
        }
    }
    // The configuration is the same whatever a port's probe would say: it
    // opens nothing, so that writing it resets no board.
    if (chosen.labgrid) {
        // Set after the option checks and before the survey runs, so even an explicit survey mode
        // is overridden.
        chosen.mode = discovery::probe_mode::no_open;
    }
    if (metrics_file_given && chosen.metrics_file.empty()) {
        return usage_error(err, "--metrics-file demande un nom de fichier");
    }
    // --metrics was already refused with --watch, so a watch can only keep the metrics file up to
    // date.
    if (chosen.watch) {
        return run_watch(chosen, out, err, start_watch);
    }

    discovery::survey_result result;
    try {
        result = survey(chosen.mode, chosen.names);
    } catch (const std::exception& failure) {
        return failed(err, failure);
    }
    // No candidate, or a directory that could not be listed, is an answer
    // like any other: it is on the last line and in the document, and the
    // status stays 0.
    // Standard output gets what it would without --metrics-file, then the
    // file is replaced; either failing ends with output_failed.
    const auto now = std::chrono::system_clock::now();
    // The earlier checks leave at most one of labgrid, metrics and json set, so the order of these
    // branches never hides a choice.
    if (chosen.labgrid) {
        write_labgrid(out, result, boards);
    } else if (chosen.metrics) {
        write_metrics(out, result, now);
    } else if (chosen.json) {
        write_json(out, result);
    } else {
        write_table(out, result, chosen.all, chosen.width, chosen.links);
    }
    // The status of standard output is kept, but the metrics file is still replaced even when
    // standard output failed; either failure gives output_failed.
    const exit_status shown = written(out);
    if (!chosen.metrics_file.empty() && !metrics_written(chosen.metrics_file, result, now, err)) {
        return exit_status::output_failed;
    }
    return shown;
}

}  // namespace survey
