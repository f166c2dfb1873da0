// What a survey reads on Linux besides the probes, opening no port: the
// device behind a node (sysfs), the group that owns it and whether that group
// would let a refused user open it (the session's groups against the group
// database), the names of processes that hold locks, and the machine around:
// the devices without a port, the serial lines and the kernel's release.

#include "hooks.hpp"
#include "port_facts.hpp"

#include "linux/devices_without_port.hpp"
#include "linux/groups.hpp"
#include "linux/identity.hpp"
#include "linux/kernel_text.hpp"
#include "linux/machine.hpp"
#include "linux/open_files.hpp"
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

// The device behind a character device's number, from sysfs.
port_identity identity_of_device(dev_t device) {
    const std::string tty = tty_name_of_device("/sys", ::major(device), ::minor(device));
    return tty.empty() ? port_identity() : read_tty_identity("/sys", "/dev", tty);
}

class linux_port_facts final : public port_facts {
public:
    [[nodiscard]] candidate_facts of_candidate(const port_name&, const std::optional<node_seen>& seen, port_state state,
                                               bool refused_by_mode) const override {
        candidate_facts facts;
        if (!seen) {
            return facts;
        }
        // An absent candidate has no device behind it to tell of.
        if (seen->character_device && state != port_state::absent) {
            facts.identity = identity_of_device(static_cast<dev_t>(seen->device));
        }
        if (refused_by_mode) {
            const auto group = static_cast<gid_t>(seen->group);
            facts.owner = names_.owner_alone_of(static_cast<uid_t>(seen->owner), static_cast<mode_t>(seen->mode));
            facts.owning_group = names_.group(group);
            const group_lists& groups = group_facts();
            constexpr std::uint32_t group_read_write = S_IRGRP | S_IWGRP;
            facts.advice = {advise_on_group(group, (seen->mode & group_read_write) == group_read_write, groups.session,
                                            groups.members),
                            groups.user, facts.owning_group};
        }
        return facts;
    }

    [[nodiscard]] port_identity read_identity(const port_name& name) const override {
        struct stat node {};
        return ::stat(name.c_str(), &node) == 0 && S_ISCHR(node.st_mode) ? identity_of_device(node.st_rdev)
                                                                         : port_identity();
    }

    [[nodiscard]] std::string process_command(long pid) const override { return detail::process_command("/proc", pid); }

    [[nodiscard]] std::vector<device_without_port> devices_without_port() const override {
        // The running kernel's modules are those of its release.
        const std::string& release = kernel_release();
        return read_devices_without_port({"/sys", release.empty() ? "" : "/lib/modules/" + release, "/proc"});
    }

    [[nodiscard]] machine_facts machine(const std::optional<std::string>& terminal_drivers) const override {
        machine_facts facts;
        // The table that the probes read, or, where they read none, read here.
        if (const std::optional<std::string> text =
                terminal_drivers ? terminal_drivers : read_text_file("/proc/tty/drivers", tty_drivers_limit)) {
            facts.serial_lines = read_serial_lines("/sys", parse_tty_drivers(*text));
        }
        facts.notes = notes_of_kernel_release(kernel_release());
        return facts;
    }

private:
    // The running kernel's release, such as "6.12.12+deb12-amd64", read once
    // for the facts of a survey; empty where it cannot be read.
    const std::string& kernel_release() const {
        if (!release_) {
            release_ = read_attribute("/proc/sys/kernel/osrelease").value_or("");
        }
        return *release_;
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
    mutable std::optional<std::string> release_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<linux_port_facts>();
}

}  // namespace discovery::detail
