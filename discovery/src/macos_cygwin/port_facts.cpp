// What a survey reads on macOS and Cygwin besides the probes: only the group
// that owns a node, and who may open a node that its owner alone may open.
// Neither system tells here of the device behind a node, of devices without
// a port, or of the machine around.

#include "hooks.hpp"
#include "port_facts.hpp"
#include "posix/group_name.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace discovery::detail {
namespace {

class posix_port_facts final : public port_facts {
public:
    [[nodiscard]] candidate_facts of_candidate(const port_name&, const std::optional<node_seen>& seen, port_state,
                                               bool refused_by_mode) const override {
        candidate_facts facts;
        if (seen && refused_by_mode) {
            facts.owner = names_.owner_alone_of(static_cast<uid_t>(seen->owner), static_cast<mode_t>(seen->mode));
            facts.owning_group = names_.group(static_cast<gid_t>(seen->group));
        }
        return facts;
    }

    [[nodiscard]] port_identity read_identity(const port_name&) const override { return {}; }

    // No process's open files are read here, so no lock's holder is named.
    [[nodiscard]] std::string process_command(long) const override { return {}; }

    [[nodiscard]] std::vector<device_without_port> devices_without_port() const override { return {}; }

    [[nodiscard]] machine_facts machine(const std::optional<std::string>&) const override { return {}; }

private:
    mutable name_lookups names_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<posix_port_facts>();
}

}  // namespace discovery::detail
