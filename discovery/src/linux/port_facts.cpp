// What a survey reads on Linux besides the probes, opening no port: the group
// that owns a node, the device behind it (sysfs), whether its group would let
// a refused user open it (the session's groups against the group database),
// and the names of processes that hold locks.

#include "hooks.hpp"
#include "port_facts.hpp"

#include "linux/devices_without_port.hpp"
#include "linux/groups.hpp"
#include "linux/kernel_text.hpp"
#include "linux/open_files.hpp"
#include "linux/identity.hpp"
#include "linux/tty_drivers.hpp"
#include "posix/group_name.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace discovery::detail {
namespace {

class linux_port_facts final : public port_facts {
public:
    [[nodiscard]] std::string owning_group(const std::string& port_name) const override {
        return names_.owning_group_name(port_name);
    }

    [[nodiscard]] std::optional<owner_alone> owner_alone_of(const std::string& port_name) const override {
        return names_.owner_alone_at(port_name);
    }

    void add_facts(port_report& report) const override {
        struct stat node {};
        if (report.state != port_state::absent && ::stat(report.name.c_str(), &node) == 0) {
            report.identity = identity_of(node);
        }
    }

    [[nodiscard]] port_identity read_identity(const std::string& port_name) const override {
        struct stat node {};
        return ::stat(port_name.c_str(), &node) == 0 ? identity_of(node) : port_identity();
    }

    [[nodiscard]] refusal_advice advise_on_refusal(const std::string& port_name) const override {
        struct stat node {};
        if (::stat(port_name.c_str(), &node) != 0) {
            return {};
        }
        const group_lists& groups = group_facts();
        return {advise_on_group(node.st_gid, (node.st_mode & 060U) == 060U, groups.session, groups.members),
                groups.user, names_.group(node.st_gid)};
    }

    [[nodiscard]] std::string process_command(long pid) const override { return detail::process_command("/proc", pid); }

    [[nodiscard]] std::vector<device_without_port> devices_without_port() const override {
        // The running kernel's modules are those of its release.
        const std::string release = kernel_release();
        return read_devices_without_port({"/sys", release.empty() ? "" : "/lib/modules/" + release, "/proc"});
    }

    [[nodiscard]] std::vector<serial_line_outside> serial_lines() const override {
        const std::optional<std::string> text = read_text_file("/proc/tty/drivers", tty_drivers_limit);
        return text ? read_serial_lines("/sys", parse_tty_drivers(*text)) : std::vector<serial_line_outside>();
    }

    [[nodiscard]] std::string kernel_release() const override {
        return read_attribute("/proc/sys/kernel/osrelease").value_or("");
    }

private:
    static port_identity identity_of(const struct stat& node) {
        if (!S_ISCHR(node.st_mode)) {
            return {};
        }
        const std::string tty = tty_name_of_device("/sys", ::major(node.st_rdev), ::minor(node.st_rdev));
        return tty.empty() ? port_identity() : read_tty_identity("/sys", "/dev", tty);
    }

    const group_lists& group_facts() const {
        if (!groups_) {
            groups_ = read_group_lists();
        }
        return *groups_;
    }

    // Looked up once for the run (getgrouplist loads the name services'
    // modules and reads the whole database).
    mutable std::optional<group_lists> groups_;
    mutable name_lookups names_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<linux_port_facts>();
}

}  // namespace discovery::detail
