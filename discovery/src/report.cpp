// Puts a candidate's report together, and writes every French word of its
// detail: a table and a script read the same text, so they never tell
// different things.

#include "report.hpp"

#include "instance_id.hpp"
#include "states.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace discovery::detail {
namespace {

// What a finding is told as, after the candidate's name.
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

// "minicom (PID 812)", or "PID 812" where the name is not known.
std::string process_text(long pid, const std::string& command) {
    return command.empty() ? "PID " + std::to_string(pid) : command + " (PID " + std::to_string(pid) + ")";
}

// A lock's holder, by the name it has among the port's holders, or else as
// the facts name it.
std::string lock_holder_text(const holding& held, long pid, const port_facts& facts) {
    const auto holder = std::find_if(held.holders.begin(), held.holders.end(),
                                     [&](const port_holder& candidate) { return candidate.pid == pid; });
    if (holder != held.holders.end()) {
        return process_text(pid, holder->command);
    }
    return process_text(pid, pid > 0 ? facts.process_command(pid) : std::string());
}

std::string holders_text(const std::vector<port_holder>& holders) {
    std::string text;
    for (const port_holder& holder : holders) {
        text += text.empty() ? "" : ", ";
        text += process_text(holder.pid, holder.command);
    }
    return text;
}

std::string lock_text(const holding& held, const port_lock& lock, const port_facts& facts) {
    switch (lock.type) {
    case port_lock::kind::flock: return "verrou flock de " + lock_holder_text(held, lock.pid, facts);
    case port_lock::kind::posix: return "verrou fcntl de " + lock_holder_text(held, lock.pid, facts);
    case port_lock::kind::ofd: return "verrou fcntl d'un fichier ouvert (OFD)";
    case port_lock::kind::lock_file:
        // A lock file that this user may not read names no process, and
        // still reserves the port.
        if (lock.pid == 0) {
            return "fichier de verrou " + lock.lock_file + " illisible pour cet utilisateur, tenu pour vivant";
        }
        return "fichier de verrou " + lock.lock_file + " de " + lock_holder_text(held, lock.pid, facts);
    }
    return {};
}

// What stands in the lock directory instead of a lock file.
std::string_view entry_text(holding::special_entry::kind type) {
    using kind = holding::special_entry::kind;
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
    for (std::size_t i = 0, bits = owner.mode; i < mode.size(); ++i, bits >>= 3U) {
        mode[mode.size() - 1 - i] = static_cast<char>('0' + (bits & 7U));
    }
    return "mode " + mode +
           (owner.user == "root" ? " : seul root peut l'ouvrir"
                                 : " : seuls son propriétaire " + owner.user + " et root peuvent l'ouvrir");
}

// The parts of a detail, joined by " ; ".
class detail_parts {
public:
    void add(const std::string& part) { text_ += text_.empty() ? part : " ; " + part; }
    [[nodiscard]] std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// The refusal told to a person: the refused call, the name and the system's
// words, or the name and what was found.
std::string refusal_text(const probe_outcome& outcome, const port_name& name) {
    if (!outcome.thrown_message.empty()) {
        return outcome.thrown_message;
    }
    const refusal& refused = *outcome.refused;
    if (refused.error) {
        return system_refusal_text(refused.call, name, refused.error);
    }
    return name + std::string(finding_text(refused.found));
}

// Who holds a port, told: its locks and holders when it is in use, and the
// lock files that did not keep it from opening.
void add_holding_text(const holding& held, port_state state, const port_facts& facts, detail_parts& parts) {
    if (state == port_state::in_use) {
        for (const port_lock& lock : held.locks) {
            parts.add(lock_text(held, lock, facts));
        }
        if (!held.holders.empty()) {
            parts.add("ouvert par " + holders_text(held.holders));
        } else if (held.locks.empty() && !held.holders_not_inspected) {
            parts.add(
                "tenu peut-être par un processus d'un autre utilisateur (nombre inconnu de processus non "
                "examinés)");
        } else if (held.locks.empty() && *held.holders_not_inspected > 0) {
            parts.add("tenu peut-être par un processus d'un autre utilisateur (" +
                      std::to_string(*held.holders_not_inspected) + " non examinés)");
        }
    }
    for (const std::string& path : held.stale_lock_files) {
        parts.add("fichier de verrou périmé ignoré : " + path);
    }
    for (const holding::special_entry& entry : held.non_regular_lock_files) {
        parts.add("fichier de verrou ignoré (" + std::string(entry_text(entry.type)) +
                  ", pas un fichier) : " + entry.path);
    }
}

}  // namespace

std::string system_refusal_text(std::string_view call, std::string_view name, const std::error_code& code) {
    return std::string(call) + " " + std::string(name) + ": " + error_message(code);
}

port_report make_report(const port_name& name, probe_outcome outcome, probe_mode mode, const platform& os,
                        const port_facts& facts) {
    port_report report;
    report.name = name;
    detail_parts parts;
    if (outcome.refused) {
        const refusal& refused = *outcome.refused;
        report.state = refused.error ? os.refusal_state(refused.error) : state_of(refused.found);
        report.error = refused.error;
        std::string text = refusal_text(outcome, name);
        // The node's group tells something only of a refusal by the
        // node's mode, which the system gives.
        const bool refused_by_mode = report.state == port_state::permission_denied && refused.error;
        if (refused_by_mode) {
            // A group that the mode gives no access would be the wrong
            // answer, and joining it no help: who may open it is.
            if (const std::optional<owner_alone> owner = facts.owner_alone_of(name)) {
                text += " (" + owner_alone_text(*owner) + ")";
            } else if (const std::string group = facts.owning_group(name); !group.empty()) {
                text += " (groupe propriétaire : " + group + ")";
            }
        }
        parts.add(text);
    } else if (mode == probe_mode::no_open) {
        report.state = port_state::not_probed;
        parts.add(name + ": pas ouvert ; seule une ouverture dirait s'il répond");
    }
    add_holding_text(outcome.known.held, report.state, facts, parts);
    facts.add_facts(report);
    if (report.state == port_state::permission_denied && report.error) {
        const refusal_advice advice = facts.advise_on_refusal(name);
        if (const std::string text = advice_text(advice.advice, advice.user, advice.group); !text.empty()) {
            parts.add(text);
        }
    }
    report.detail = parts.take();
    put_holding(std::move(outcome.known.held), report);
    return report;
}

void put_holding(holding held, port_report& report) {
    report.locks = std::move(held.locks);
    report.holders = std::move(held.holders);
    report.holders_not_inspected = held.holders_not_inspected;
    report.stale_lock_files = std::move(held.stale_lock_files);
    report.non_regular_lock_files.clear();
    for (holding::special_entry& entry : held.non_regular_lock_files) {
        report.non_regular_lock_files.push_back(std::move(entry.path));
    }
}

void clear_holding(port_report& report) {
    put_holding({}, report);
}

void mark_removed(port_report& report, bool replaced, std::string_view call, const std::error_code& error) {
    report.state = port_state::absent;
    clear_holding(report);
    if (replaced) {
        report.error.clear();
        report.detail = report.name + ": remplacé par un autre nœud";
    } else {
        report.error = error;
        report.detail = system_refusal_text(call, report.name, error);
    }
}

void explain(device_without_port& device) {
    using kind = device_without_port::kind;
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
        device.advice = "charger le module : modprobe " + wanted;
        return;
    case kind::driver_missing:
        device.detail = (wanted.empty() ? "aucun pilote de ce système ne le sert"
                                        : "le pilote " + wanted + ", qui le servirait, manque à ce système") +
                        code;
        device.advice = wanted.empty() ? "installer un pilote pour ce périphérique"
                                       : "installer le paquet qui contient le pilote " + wanted;
        return;
    case kind::bound_elsewhere:
        device.detail =
            "pris par le pilote " + current +
            (wanted.empty() ? std::string(", qui ne donne pas de port série") : ", à la place de " + wanted) + code;
        device.advice = "retirer le pilote " + current + " de ce périphérique" +
                        (wanted.empty() ? std::string() : " pour que " + wanted + " le prenne");
        return;
    case kind::claimed_by_program:
        device.detail = (device.holders.empty() ? std::string("réclamé par un programme hors de vue")
                                                : "réclamé par " + holders_text(device.holders)) +
                        (current.empty() ? std::string() : " par " + current) +
                        (wanted.empty() ? std::string() : ", à la place du pilote " + wanted) + code;
        device.advice = (device.holders.empty() ? std::string("arrêter le programme qui le réclame")
                                                : "arrêter " + holders_text(device.holders)) +
                        ", puis rebrancher le périphérique";
        return;
    case kind::driver_failed:
        device.detail = "son pilote" + (wanted.empty() ? std::string() : " " + wanted) + " a échoué" + code;
        device.advice = "réinstaller son pilote, puis rebrancher le périphérique";
        return;
    }
}

void explain(machine_note& note) {
    switch (note.what) {
    case machine_note::kind::serial_lines_without_nodes: {
        std::string names;
        for (const port_name& name : note.names) {
            names += (names.empty() ? "" : ", ") + name;
        }
        note.detail =
            "aucun nœud dans /dev pour les lignes série que le noyau montre (un conteneur sans "
            "périphérique ?) : " +
            names;
        return;
    }
    case machine_note::kind::wsl1: note.detail = "WSL 1 : le port COMn de Windows est /dev/ttySn"; return;
    case machine_note::kind::wsl2:
        note.detail = "WSL 2 : aucun port série, sauf un périphérique USB attaché depuis Windows (usbipd)";
        return;
    }
}

std::string advice_text(group_advice advice, std::string_view user, std::string_view group) {
    const std::string who(user);
    const std::string which(group);
    switch (advice) {
    case group_advice::none: return {};
    case group_advice::join_group:
        return who + " n'est pas membre du groupe " + which + " : l'y ajouter, puis ouvrir une nouvelle session";
    case group_advice::log_in_again:
        return who + " est membre du groupe " + which + ", mais pas cette session : ouvrir une nouvelle session";
    }
    return {};
}

}  // namespace discovery::detail
