// What survey reads on macOS and Cygwin besides the probes: only the group
// that owns a node.

#include "group_name_posix.hpp"
#include "port_facts.hpp"

#include <memory>
#include <string>

#include <sys/stat.h>

namespace discovery::detail {
namespace {

class posix_port_facts final : public port_facts {
public:
    [[nodiscard]] std::string owning_group(const std::string& port_name) const override {
        struct stat node {};
        return ::stat(port_name.c_str(), &node) == 0 ? group_name(node.st_gid) : std::string();
    }

    void add_facts(port_report&) const override {}

    [[nodiscard]] port_identity read_identity(const std::string&) const override { return {}; }
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<posix_port_facts>();
}

}  // namespace discovery::detail
