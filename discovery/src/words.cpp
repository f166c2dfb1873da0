// Every French word that the library writes.

#include "words.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace discovery {

std::string_view not_probed_note() noexcept {
    return "pas ouvert ; seule une ouverture dirait s'il répond";
}

// Each state gets its French word. The return after the switch is reached only by a value outside
// the nine enumerators, such as an integer cast to port_state, and gives the same word as
// other_error.
std::string_view label(port_state state) noexcept {
    switch (state) {
    case port_state::available: return "disponible";
    case port_state::absent: return "absent";
    case port_state::permission_denied: return "accès refusé";
    case port_state::in_use: return "occupé";
    case port_state::not_a_serial_device: return "pas un port série";
    case port_state::no_hardware: return "pas de matériel";
    case port_state::not_responding: return "ne répond pas";
    case port_state::other_error: return "autre erreur";
    case port_state::not_probed: return "non essayé";
    }
    return "autre erreur";
}

// Same scheme as the label of a state: a value outside the three changes falls through to
// "modifié".
std::string_view label(port_change change) noexcept {
    switch (change) {
    case port_change::added: return "ajouté";
    case port_change::removed: return "retiré";
    case port_change::changed: return "modifié";
    }
    return "modifié";
}

// A value outside the six kinds falls through to the word of driver_failed.
std::string_view label(device_without_port::kind problem) noexcept {
    using kind = device_without_port::kind;
    switch (problem) {
    case kind::driver_not_loaded: return "pilote non chargé";
    case kind::driver_missing: return "pilote absent";
    case kind::bound_elsewhere: return "pris par un autre pilote";
    case kind::claimed_by_program: return "réclamé par un programme";
    case kind::driver_failed: return "pilote en échec";
    case kind::disabled: return "désactivé";
    }
    return "pilote en échec";
}

}  // namespace discovery

namespace discovery::detail {
namespace {

// "minicom (PID 812)", or "PID 812" where the name is not known.
std::string process_text(long pid, const std::string& command) {
    // Built from the pid and the command. For pid 812, an empty command gives "PID 812", and
    // "minicom" gives "minicom (PID 812)". The result is never empty, which holders_text relies on
    // for its separators.
    return command.empty() ? "PID " + std::to_string(pid) : command + " (PID " + std::to_string(pid) + ")";
}

std::string holders_text(const std::vector<port_holder>& holders) {
    std::string text;
    for (const port_holder& holder : holders) {
        // The separator goes before every holder but the first, since text is empty only before
        // the first one is added. Holders (812, "minicom") and (900, "") give "minicom (PID 812),
        // PID 900".
        text += text.empty() ? "" : ", ";
        text += process_text(holder.pid, holder.command);
    }
    return text;
}

// A lock's holder, by the name it has among the port's holders, or else as
// `command_of` names it.
std::string lock_holder_text(const holding& held, long pid, const std::function<std::string(long)>& command_of) {
    // The lock's pid is looked up among the port's holders first, so a process that both locks and
    // opens the port is named by the command already read for it. The first holder with that pid
    // wins.
    const auto holder = std::find_if(held.holders.begin(), held.holders.end(),
                                     [&](const port_holder& candidate) { return candidate.pid == pid; });
    if (holder != held.holders.end()) {
        return process_text(pid, holder->command);
    }
    // command_of is called only for a positive pid. Zero or a negative pid gives a bare "PID 0" or
    // "PID -1" without asking for a command.
    return process_text(pid, pid > 0 ? command_of(pid) : std::string());
}

std::string lock_text(const holding& held, const port_lock& lock, const std::function<std::string(long)>& command_of) {
    // Only flock and fcntl locks name their holder. An OFD lock's text names none, and a lock file
    // names one only when its pid is not 0. A value outside the four kinds gives an empty string.
    switch (lock.type) {
    case port_lock::kind::flock: return "verrou flock de " + lock_holder_text(held, lock.pid, command_of);
    case port_lock::kind::posix: return "verrou fcntl de " + lock_holder_text(held, lock.pid, command_of);
    case port_lock::kind::ofd: return "verrou fcntl d'un fichier ouvert (OFD)";
    case port_lock::kind::lock_file:
        // A lock file that this user may not read names no process, and
        // still reserves the port.
        if (lock.pid == 0) {
            // A lock file whose content could not be read is recorded with pid 0. It is still
            // counted as reserving the port.
            return "fichier de verrou " + lock.lock_file + " illisible pour cet utilisateur, tenu pour vivant";
        }
        return "fichier de verrou " + lock.lock_file + " de " + lock_holder_text(held, lock.pid, command_of);
    }
    return {};
}

// What stands in the lock directory instead of a lock file.
std::string_view entry_text(holding::special_entry::kind type) {
    using kind = holding::special_entry::kind;
    // Gives the indefinite article with each kind, since holding_texts puts the result inside a
    // sentence. An unknown kind reads as "un fichier spécial".
    switch (type) {
    case kind::symbolic_link: return "un lien symbolique";
    case kind::fifo: return "un tube nommé";
    case kind::directory: return "un répertoire";
    case kind::character_device: return "un périphérique caractère";
    case kind::block_device: return "un périphérique bloc";
    case kind::socket: return "une socket";
    case kind::other: return "un fichier spécial";
    }
    return "un fichier spécial";
}

// "mode 0600 : seul root peut l'ouvrir".
std::string owner_alone_text(const owner_alone& owner) {
    std::string mode = "0000";
    // Writes the mode as four octal digits, filled from the right, taking three bits at a time.
    // For mode 384: 384&7=0, then 48&7=0, then 6, then 0, giving "0600". Bits above the fourth
    // octal digit are dropped.
    for (std::size_t i = 0, bits = owner.mode; i < mode.size(); ++i, bits >>= 3U) {
        mode[mode.size() - 1 - i] = static_cast<char>('0' + (bits & 7U));
    }
    // For root the sentence names root alone. For any other owner it names that user and root.
    return "mode " + mode +
           (owner.user == "root" ? " : seul root peut l'ouvrir"
                                 : " : seuls son propriétaire " + owner.user + " et root peuvent l'ouvrir");
}

}  // namespace

// Every text starts with ": " so that it can be appended directly after a port's name. A value
// outside the enumerators gives the not_a_terminal text.
std::string_view finding_text(finding found) {
    switch (found) {
    case finding::not_a_character_device: return ": n'est pas un périphérique caractère";
    case finding::no_terminal_driver: return ": aucun pilote de terminal ne sert ce périphérique";
    case finding::no_device: return ": aucun périphérique à ce numéro, que son pilote de terminal n'a pas enregistré";
    case finding::kernel_terminal: return ": terminal du noyau, sans port série derrière";
    case finding::nodev_mount: return ": sur un système de fichiers monté nodev, où aucun périphérique ne s'ouvre";
    case finding::held_by_caller: return ": ouvert par ce programme même";
    case finding::lock_file: return ": réservé par le fichier de verrou d'un autre programme";
    case finding::locked: return ": verrouillé par un autre programme";
    case finding::held: return ": occupé par un autre programme";
    case finding::not_a_terminal: return ": n'est pas un terminal";
    case finding::no_hardware: return ": aucun matériel ne répond derrière ce port";
    case finding::exclusive: return ": en mode exclusif pour un autre programme";
    // What the call read before opening showed every lock that it could
    // see: this one's holder is out of its sight.
    case finding::locked_out_of_sight:
        return ": verrouillé par un programme hors de vue (autre utilisateur ou autre espace de PID)";
    case finding::node_replaced: return ": remplacé par un autre nœud pendant son ouverture, refermé sans y toucher";
    }
    return ": n'est pas un terminal";
}

std::string system_refusal_text(std::string_view call, std::string_view name, const std::error_code& code) {
    // Joins the call, the name and the error's message. For example, "CreateFileW COM3: " is
    // followed by whatever error_message gives for the code.
    return std::string(call) + " " + std::string(name) + ": " + error_message(code);
}

std::string who_may_open_text(const candidate_facts& facts) {
    // A group that the mode gives no access would be the wrong answer, and
    // joining it no help: who may open it is.
    if (facts.owner) {
        return " (" + owner_alone_text(*facts.owner) + ")";
    }
    if (!facts.owning_group.empty()) {
        return " (groupe propriétaire : " + facts.owning_group + ")";
    }
    return {};
}

std::string advice_text(const refusal_advice& advice) {
    // none, and any value outside the enumerators, give an empty string, so no advice line is
    // made.
    switch (advice.advice) {
    case group_advice::none: return {};
    case group_advice::join_group:
        return advice.user + " n'est pas membre du groupe " + advice.group +
               " : l'y ajouter, puis ouvrir une nouvelle session";
    case group_advice::log_in_again:
        return advice.user + " est membre du groupe " + advice.group +
               ", mais pas cette session : ouvrir une nouvelle session";
    }
    return {};
}

std::string_view not_responding_advice() noexcept {
    return "débrancher l'adaptateur et le rebrancher, ou allumer l'appareil distant";
}

std::string replaced_text(std::string_view name) {
    return std::string(name) + ": remplacé par un autre nœud";
}

#if defined(_WIN32)
// A compile-time flag for holding_texts: a Windows build never reports processes of unknown count
// that were not inspected.
constexpr bool windows_build = true;
#else
constexpr bool windows_build = false;
#endif

// Locks and holders are listed only for a port in use. Stale and non-regular lock files are listed
// whatever the state. The order is: each lock, then either the holders or one "perhaps held" line,
// then stale files, then non-regular files.
std::vector<std::string> holding_texts(const holding& held, port_state state,
                                       const std::function<std::string(long)>& command_of) {
    std::vector<std::string> parts;
    if (state == port_state::in_use) {
        std::transform(held.locks.begin(), held.locks.end(), std::back_inserter(parts),
                       [&](const port_lock& lock) { return lock_text(held, lock, command_of); });
        if (!held.holders.empty()) {
            parts.push_back("ouvert par " + holders_text(held.holders));
        } else if (held.locks.empty() && !held.holders_not_inspected && !windows_build) {
            // Windows inspects no process at all: its count is unknown
            // without any hidden from this user, and the open's refusal
            // says the rest.
            parts.emplace_back(
                "tenu peut-être par un processus d'un autre utilisateur (nombre inconnu de processus non examinés)");
        } else if (held.locks.empty() && held.holders_not_inspected && *held.holders_not_inspected > 0) {
            parts.push_back("tenu peut-être par un processus d'un autre utilisateur (" +
                            std::to_string(*held.holders_not_inspected) + " non examinés)");
        }
    }
    std::transform(held.stale_lock_files.begin(), held.stale_lock_files.end(), std::back_inserter(parts),
                   [](const std::string& path) { return "fichier de verrou périmé ignoré : " + path; });
    std::transform(held.non_regular_lock_files.begin(), held.non_regular_lock_files.end(), std::back_inserter(parts),
                   [](const holding::special_entry& entry) {
                       return "fichier de verrou ignoré (" + std::string(entry_text(entry.type)) +
                              ", pas un fichier) : " + entry.path;
                   });
    return parts;
}

// Only the numbers listed have a text. Any other number gives an empty view, which explain then
// leaves out, keeping just the number.
std::string_view problem_text(std::uint32_t problem) noexcept {
    switch (problem) {
    case 1: return "périphérique mal configuré";
    case 10: return "le périphérique ne peut pas démarrer";
    case 18: return "ses pilotes sont à réinstaller";
    case 22: return "le périphérique est désactivé";
    case 28: return "ses pilotes ne sont pas installés";
    case 31: return "Windows ne peut pas charger ses pilotes";
    case 37: return "Windows ne peut pas initialiser son pilote";
    case 39: return "Windows ne peut pas charger son pilote, endommagé ou absent";
    case 43: return "Windows l'a arrêté après qu'il a signalé des problèmes";
    case 52: return "la signature numérique de ses pilotes n'a pas pu être vérifiée";
    default: return {};
    }
}

namespace {

// A driver that has the interface but not every port device that it made
// under it (Linux, usb-serial): the port's probe failed or never ran. The
// bus's drivers_probe (store_drivers_probe() in drivers/base/bus.c) runs
// it again for the device named, matched to its driver as at the start;
// the usb-serial drivers have no bind and unbind (usb_serial_register() in
// drivers/usb/serial/usb-serial.c sets suppress_bind_attrs).
void explain_ports_without_driver(device_without_port& device) {
    std::string names;
    std::string commands;
    for (const std::string& port : device.ports_without_driver) {
        // Port names are joined with ", " and the commands with " ; ", one drivers_probe echo per
        // port. For ports ttyUSB0 and ttyUSB1, names becomes "ttyUSB0, ttyUSB1".
        names += (names.empty() ? "" : ", ") + port;
        commands += (commands.empty() ? "" : " ; ") + ("echo " + port + " > /sys/bus/usb-serial/drivers_probe");
    }
    // Chooses the singular or plural wording of both detail and advice. The detail built here
    // carries no problem code, unlike the other cases of explain.
    const bool one = device.ports_without_driver.size() == 1;
    device.detail = "le pilote " + device.identity.driver + " a pris l'interface, mais " +
                    (one ? "son port " + names +
                               " est resté sans pilote, donc sans tty : sa mise en route a échoué, ou n'a pas eu lieu"
                         : "ses ports " + names +
                               " sont restés sans pilote, donc sans tty : leur mise en route a échoué, ou n'a pas eu "
                               "lieu");
    device.advice = "relancer la recherche de " + std::string(one ? "son" : "leur") + " pilote : " + commands +
                    " ; sinon, rebrancher le périphérique";
}

}  // namespace

void explain(device_without_port& device) {
    using kind = device_without_port::kind;
    // wanted is the driver that would serve the device, and current is the driver that holds it
    // now. Either may be empty, and each case words its text around that.
    const std::string& wanted = device.wanted_driver;
    const std::string& current = device.identity.driver;
    std::string code;
    if (device.problem_code) {
        // " (code 28 : ses pilotes ne sont pas installés)", as Device
        // Manager numbers and tells the problem.
        code = " (code " + std::to_string(*device.problem_code);
        const std::string_view text = problem_text(*device.problem_code);
        if (!text.empty()) {
            code += " : ";
            code += text;
        }
        code += ')';
    }
    switch (device.problem) {
    case kind::driver_not_loaded:
        device.detail = "le pilote " + wanted + ", qui le servirait, n'est pas chargé" + code;
        // The advice is written for a loadable module and names wanted as the module to load.
        device.advice = "charger le module : modprobe " + wanted;
        return;
    case kind::driver_missing:
        device.detail = (wanted.empty() ? "aucun pilote de ce système ne le sert"
                                        : "le pilote " + wanted + ", qui le servirait, manque à ce système") +
                        code;
        // Only Windows numbers its problems; there a driver is installed
        // from Device Manager, elsewhere from the package that holds it.
        if (device.problem_code) {
            device.advice = (wanted.empty() ? std::string("installer un pilote pour ce périphérique")
                                            : "installer le pilote " + wanted) +
                            " (Gestionnaire de périphériques : Mettre à jour le pilote)";
        } else {
            device.advice = wanted.empty() ? "installer un pilote pour ce périphérique"
                                           : "installer le paquet qui contient le pilote " + wanted;
        }
        return;
    case kind::bound_elsewhere:
        // With no wanted driver, the current one is said to give no serial port. Otherwise the
        // detail says it took the place of wanted.
        device.detail =
            "pris par le pilote " + current +
            (wanted.empty() ? std::string(", qui ne donne pas de port série") : ", à la place de " + wanted) + code;
        // The advice names current as the driver to remove. It adds wanted as the one to take
        // over, but only when wanted is known.
        device.advice = "retirer le pilote " + current + " de ce périphérique" +
                        (wanted.empty() ? std::string() : " pour que " + wanted + " le prenne");
        return;
    // The claim is the interface's own (its driver is usbfs); the holders
    // only have the device open, as lsusb has it, and the claimer is among
    // them, not told apart.
    case kind::claimed_by_program:
        // An empty current reads as a program claiming the device. The holders are listed as
        // having the device open, without saying which of them claimed it.
        device.detail = (current.empty() ? std::string("réclamé par un programme") : "réclamé par " + current) +
                        (wanted.empty() ? std::string() : ", à la place du pilote " + wanted) + code +
                        (device.holders.empty() ? std::string(" ; aucun programme en vue n'a le périphérique ouvert")
                                                : " ; le périphérique est ouvert par " + holders_text(device.holders));
        // The holders are named as the candidates to stop. Replugging follows, so that the device
        // is taken again once the claim is gone.
        device.advice =
            "arrêter le programme qui le réclame" +
            (device.holders.empty() ? std::string()
                                    : " (parmi ceux qui l'ont ouvert : " + holders_text(device.holders) + ")") +
            ", puis rebrancher le périphérique";
        return;
    case kind::driver_failed:
        // When the driver took the interface but some of its ports got no driver, the port-level
        // explanation replaces the generic "driver failed" text.
        if (!device.ports_without_driver.empty()) {
            explain_ports_without_driver(device);
            return;
        }
        device.detail = "son pilote" + (wanted.empty() ? std::string() : " " + wanted) + " a échoué" + code;
        device.advice = "réinstaller son pilote, puis rebrancher le périphérique";
        return;
    case kind::disabled:
        // Only the code distinguishes this text. The advice points to Device Manager.
        device.detail = "désactivé" + code;
        device.advice = "l'activer dans le Gestionnaire de périphériques (Activer le périphérique)";
        return;
    }
}

void explain(machine_note& note) {
    switch (note.what) {
    case machine_note::kind::serial_lines_without_nodes: {
        std::string names;
        // The kernel's serial lines that have no node in /dev are joined with ", " at the end of
        // the detail.
        for (const port_name& name : note.names) {
            names += (names.empty() ? "" : ", ") + name;
        }
        note.detail =
            "aucun nœud dans /dev pour les lignes série que le noyau montre (un conteneur sans périphérique ?) : " +
            names;
        return;
    }
    case machine_note::kind::wsl1: note.detail = "WSL 1 : le port COMn de Windows est /dev/ttySn"; return;
    case machine_note::kind::wsl2:
        note.detail = "WSL 2 : aucun port série, sauf un périphérique USB attaché depuis Windows (usbipd)";
        return;
    }
}

void explain(blind_spot& spot) {
    using kind = blind_spot::kind;
    // Hidden processes get a sentence of their own and return here. The composed text below covers
    // the other kinds.
    if (spot.what == kind::processes_hidden) {
        spot.detail = spot.path +
                      " cache les processus des autres utilisateurs (hidepid) : combien n'ont pas été examinés est "
                      "inconnu, et un port qu'ils tiennent paraît disponible";
        return;
    }
    std::string text = spot.path;
    // Only a cut lock table reads as partly read. Every other kind reads as unreadable.
    text += spot.what == kind::lock_table_cut ? " lu en partie (trop long)" : " illisible";
    // An error's message takes precedence. Without one, unreadable processes and opening by name
    // are said to lack a proc file system. For a cut lock table with no error, the text becomes
    // the path followed by " lu en partie (trop long) : un verrou qui n'y est pas vu n'est trouvé
    // qu'en ouvrant le port".
    if (spot.error) {
        text += " (" + error_message(spot.error) + ")";
    } else if (spot.what == kind::processes_unreadable || spot.what == kind::opened_by_name) {
        text += " (pas un système de fichiers proc)";
    }
    text += " : ";
    switch (spot.what) {
    case kind::processes_unreadable:
    case kind::processes_hidden:
        text += "les programmes qui tiennent un port ne sont pas vus, et un port qu'ils tiennent paraît disponible";
        break;
    case kind::lock_table_unreadable:
    case kind::lock_table_cut: text += "un verrou qui n'y est pas vu n'est trouvé qu'en ouvrant le port"; break;
    case kind::tty_drivers_unreadable:
        text +=
            "sans ouvrir, seuls sysfs et les numéros de périphérique que Linux fixe disent ce qui n'est pas un "
            "port série";
        break;
    case kind::opened_by_name:
        text +=
            "un port s'ouvre par son nom : un nœud mis à sa place entre l'examen et l'ouverture serait ouvert, "
            "puis refermé sans y toucher";
        break;
    }
    spot.detail = std::move(text);
}

std::string match_fault_text(const match_fault& fault) {
    // Values and keys from the user are set between French guillemets, so that an empty or spaced
    // value stays visible.
    const auto quoted = [](std::string_view text) { return "« " + std::string(text) + " »"; };
    const std::string key(fault.key);
    using kind = match_fault::kind;
    switch (fault.what) {
    case kind::empty_criterion: return "critère vide : CLÉ=VALEUR attendu";
    case kind::not_key_value: return quoted(fault.value) + " : CLÉ=VALEUR attendu";
    // An unknown key is answered with the list of known keys carried by the fault.
    case kind::unknown_key: return "clé inconnue " + quoted(fault.key) + " (clés : " + std::string(fault.known) + ")";
    case kind::repeated_key: return "clé " + key + " donnée deux fois";
    case kind::bad_usb_id:
        return key + " : identifiant USB hexadécimal de 1 à 4 chiffres attendu, pas " + quoted(fault.value);
    // The range 0 to 255 appears in the text only. The check that produced this fault is made by
    // the criteria's parser.
    case kind::bad_interface_number: return key + " : nombre de 0 à 255 attendu, pas " + quoted(fault.value);
    case kind::bad_state:
        return key + " : " + quoted(fault.value) + " n'est pas un état (" + std::string(fault.known) + ")";
    }
    return {};
}

}  // namespace discovery::detail
