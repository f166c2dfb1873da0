// Puts a candidate's report together from its probe's outcome and the facts,
// in words.cpp's words.

#include "report.hpp"

#include "states.hpp"
#include "words.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace discovery::detail {
namespace {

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

}  // namespace

port_report make_report(const port_name& name, probe_outcome outcome, probe_mode mode, const platform& os,
                        const port_facts& facts) {
    port_report report;
    report.name = name;
    std::optional<refusal> refused = outcome.refused;
    if (refused) {
        report.state = refused->error ? os.refusal_state(refused->error) : state_of(refused->found);
        report.error = refused->error;
    } else if (mode == probe_mode::no_open) {
        report.state = port_state::not_probed;
    }
    // The node's group tells something only of a refusal by the node's mode,
    // which the system gives.
    const bool refused_by_mode = report.state == port_state::permission_denied && report.error;
    candidate_facts known = facts.of_candidate(name, outcome.known.seen, report.state, refused_by_mode);
    detail_parts parts;
    // A candidate left unprobed has no text of its own: its state says it,
    // and not_probed_note once for them all.
    if (refused) {
        parts.add(refusal_text(outcome, name) + (refused_by_mode ? who_may_open_text(known) : std::string()));
    }
    if (report.state == port_state::not_responding) {
        parts.add(std::string(not_responding_advice()));
    }
    for (const std::string& part :
         holding_texts(outcome.known.held, report.state, [&](long pid) { return facts.process_command(pid); })) {
        parts.add(part);
    }
    if (refused_by_mode) {
        if (const std::string advice = advice_text(known.advice); !advice.empty()) {
            parts.add(advice);
        }
    }
    report.detail = parts.take();
    report.identity = std::move(known.identity);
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
        report.detail = replaced_text(report.name);
    } else {
        report.error = error;
        report.detail = system_refusal_text(call, report.name, error);
    }
}

}  // namespace discovery::detail
