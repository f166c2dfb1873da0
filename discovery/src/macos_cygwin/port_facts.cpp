// What a survey reads on macOS and Cygwin besides the probes: only the group
// that owns a node, and who may open a node that its owner alone may open.

#include "hooks.hpp"
#include "port_facts.hpp"
#include "posix/group_name.hpp"

#include <memory>
#include <optional>
#include <string>

namespace discovery::detail {
namespace {

class posix_port_facts final : public port_facts {
public:
    [[nodiscard]] std::string owning_group(const std::string& port_name) const override {
        return names_.owning_group_name(port_name);
    }

    [[nodiscard]] std::optional<owner_alone> owner_alone_of(const std::string& port_name) const override {
        return names_.owner_alone_at(port_name);
    }

    void add_facts(port_report&) const override {}

    [[nodiscard]] port_identity read_identity(const std::string&) const override { return {}; }

private:
    mutable name_lookups names_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<posix_port_facts>();
}

}  // namespace discovery::detail
