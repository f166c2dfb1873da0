#pragma once

// Every French word that the library writes, in one place: the labels of
// states, changes and problems, the details of reports, devices without a
// port, machine notes and blind spots, and the advice. A table and a script
// read the same sentences, so they never tell different things; the programs
// only lay them out.

#include "platform.hpp"
#include "port_facts.hpp"

#include <discovery/discovery.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace discovery::detail {

// What a finding is told as after the candidate's name: ": n'est pas un
// terminal".
[[nodiscard]] std::string_view finding_text(finding found);

// The one form in which a refusal of the operating system is told: the
// call, the name and the system's words in UTF-8 ("open /dev/ttyS0:
// Permission denied", "CreateFileW COM6: Accès refusé").
[[nodiscard]] std::string system_refusal_text(std::string_view call, std::string_view name,
                                              const std::error_code& code);

// Who may open a node that refused this user by its mode, in brackets after
// the refusal: " (mode 0600 : seul root peut l'ouvrir)" where its owner
// alone may, else " (groupe propriétaire : dialout)"; empty when neither is
// known.
[[nodiscard]] std::string who_may_open_text(const candidate_facts& facts);

// The advice for a person, such as "alice n'est pas membre du groupe dialout :
// l'y ajouter, puis ouvrir une nouvelle session"; empty for
// group_advice::none.
[[nodiscard]] std::string advice_text(const refusal_advice& advice);

// What a port that stopped answering wants: its device plugged in again,
// or switched on.
[[nodiscard]] std::string_view not_responding_advice() noexcept;

// The detail of a candidate whose node gave way to another.
[[nodiscard]] std::string replaced_text(std::string_view name);

// Who holds a port, told part by part: its locks and holders when it is in
// use, then the lock files that did not keep it from opening. `command_of`
// names a lock's holder that is not among the port's holders (empty where
// it is not known).
[[nodiscard]] std::vector<std::string> holding_texts(const holding& held, port_state state,
                                                     const std::function<std::string(long)>& command_of);

// What a Windows problem number means, as Device Manager tells it: "ses
// pilotes ne sont pas installés" for 28; empty for a number not known here.
[[nodiscard]] std::string_view problem_text(std::uint32_t problem) noexcept;

// Writes the detail and advice of a device without a port from its facts:
// its problem, the driver that would serve it, the one that has it, its
// holders and the system's problem number.
void explain(device_without_port& device);

// Writes the detail of a note on the machine.
void explain(machine_note& note);

// Writes the detail of a blind spot: what could not be read (and the
// system's word), then what the survey could not see for it.
void explain(blind_spot& spot);

// Why the text of a port_match is refused.
struct match_fault {
    enum class kind {
        empty_criterion,       // nothing between two commas, or no text
        not_key_value,         // a criterion with no "=" or no key
        unknown_key,           // `key` as typed; `known` the keys
        repeated_key,          // `key` given twice
        bad_usb_id,            // `value` is no USB id of 1 to 4 hex digits
        bad_interface_number,  // `value` is no number from 0 to 255
        bad_state,             // `value` is no state; `known` the states
    };
    kind what = kind::empty_criterion;
    std::string_view key;
    std::string_view value;  // the criterion or the value, as typed
    std::string_view known;  // names separated by ", "
};

// The message of a refused match, for std::invalid_argument: "clé inconnue
// « colour » (clés : vendor_id, ...)".
[[nodiscard]] std::string match_fault_text(const match_fault& fault);

}  // namespace discovery::detail
