// What survey reads on Linux besides the probes: the group that owns a node,
// the device behind it (sysfs), and why a user may not open it (the
// session's groups against the group database); and how the locks and
// holders that the probe found are told to a person. Nothing opens a port.

#include "posix/group_name.hpp"
#include "linux/groups.hpp"
#include "linux/open_files.hpp"
#include "linux/sysfs_identity.hpp"
#include "port_facts.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace discovery::detail {
namespace {

// "minicom (PID 812)", or "PID 812" where the name is not known.
std::string process_text(long pid, const std::string& command) {
    return command.empty() ? "PID " + std::to_string(pid) : command + " (PID " + std::to_string(pid) + ")";
}

// A lock's holder, by the name it has among the port's holders, or else
// as /proc names it.
std::string lock_holder_text(const port_report& report, long pid) {
    const auto holder = std::find_if(report.holders.begin(), report.holders.end(),
                                     [&](const port_holder& candidate) { return candidate.pid == pid; });
    if (holder != report.holders.end()) {
        return process_text(pid, holder->command);
    }
    return process_text(pid, pid > 0 ? process_command("/proc", pid) : std::string());
}

std::string holders_text(const std::vector<port_holder>& holders) {
    std::string text;
    for (const port_holder& holder : holders) {
        text += text.empty() ? "" : ", ";
        text += process_text(holder.pid, holder.command);
    }
    return text;
}

std::string lock_text(const port_report& report, const port_lock& lock) {
    switch (lock.type) {
    case port_lock::kind::flock: return "verrou flock de " + lock_holder_text(report, lock.pid);
    case port_lock::kind::posix: return "verrou fcntl de " + lock_holder_text(report, lock.pid);
    case port_lock::kind::ofd: return "verrou fcntl d'un fichier ouvert (OFD)";
    case port_lock::kind::lock_file:
        return "fichier de verrou " + lock.lock_file + " de " + lock_holder_text(report, lock.pid);
    }
    return {};
}

// What stands in the lock directory instead of a lock file.
std::string_view file_type_text(mode_t type) {
    switch (type) {
    case S_IFLNK: return "un lien symbolique";
    case S_IFIFO: return "un tube nommé";
    case S_IFDIR: return "un répertoire";
    case S_IFCHR: return "un périphérique caractère";
    case S_IFBLK: return "un périphérique bloc";
    case S_IFSOCK: return "une socket";
    default: return "un fichier spécial";
    }
}

// Adds a part to a report's detail: the one text that every reader shows,
// so that a table and a script never tell different things.
void add_to_detail(port_report& report, const std::string& part) {
    report.detail += report.detail.empty() ? part : " ; " + part;
}

class linux_port_facts final : public port_facts {
public:
    [[nodiscard]] std::string owning_group(const std::string& port_name) const override {
        struct stat node {};
        return ::stat(port_name.c_str(), &node) == 0 ? group_name(node.st_gid) : std::string();
    }

    void add_facts(port_report& report) const override {
        add_holding(report);
        struct stat node {};
        if (report.state == port_state::absent || ::stat(report.name.c_str(), &node) != 0) {
            return;
        }
        report.identity = identity_of(node);
        if (report.state == port_state::permission_denied) {
            const group_lists& groups = group_facts();
            const group_advice advice =
                advise_on_group(node.st_gid, (node.st_mode & 060U) == 060U, groups.session, groups.members);
            if (const std::string text = advice_text(advice, groups.user, group_name(node.st_gid)); !text.empty()) {
                add_to_detail(report, text);
            }
        }
    }

    [[nodiscard]] port_identity read_identity(const std::string& port_name) const override {
        struct stat node {};
        return ::stat(port_name.c_str(), &node) == 0 ? identity_of(node) : port_identity();
    }

private:
    static port_identity identity_of(const struct stat& node) {
        if (!S_ISCHR(node.st_mode)) {
            return {};
        }
        const std::string tty = tty_name_of_device("/sys", ::major(node.st_rdev), ::minor(node.st_rdev));
        return tty.empty() ? port_identity() : read_tty_identity("/sys", "/dev", tty);
    }

    // The locks and holders that the probe found, told.
    static void add_holding(port_report& report) {
        if (report.state == port_state::in_use) {
            for (const port_lock& lock : report.locks) {
                add_to_detail(report, lock_text(report, lock));
            }
            if (!report.holders.empty()) {
                add_to_detail(report, "ouvert par " + holders_text(report.holders));
            } else if (report.locks.empty() && report.holders_not_inspected > 0) {
                add_to_detail(report, "tenu peut-être par un processus d'un autre utilisateur (" +
                                          std::to_string(report.holders_not_inspected) + " non examinés)");
            }
        }
        for (const std::string& path : report.stale_lock_files) {
            add_to_detail(report, "fichier de verrou périmé ignoré : " + path);
        }
        for (const std::string& path : report.non_regular_lock_files) {
            // Its kind is read again without following it, for the text.
            struct stat entry {};
            const std::string_view kind =
                ::lstat(path.c_str(), &entry) == 0 ? file_type_text(entry.st_mode & S_IFMT) : "un fichier spécial";
            add_to_detail(report, "fichier de verrou ignoré (" + std::string(kind) + ", pas un fichier) : " + path);
        }
    }

    const group_lists& group_facts() const {
        if (!groups_) {
            groups_ = read_group_lists();
        }
        return *groups_;
    }

    mutable std::optional<group_lists> groups_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<linux_port_facts>();
}

}  // namespace discovery::detail
