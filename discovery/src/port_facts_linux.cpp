// What survey reads on Linux besides the probes: the group that owns a node,
// the device behind it (sysfs), the locks on it (/proc/locks and the UUCP
// lock files), the processes that hold it (/proc/<pid>/fd), and why a user
// may not open it (the session's groups against the group database). What
// every candidate shares is read once per call; nothing opens a port.

#include "group_name_posix.hpp"
#include "groups_posix.hpp"
#include "holders_linux.hpp"
#include "identity_linux.hpp"
#include "locks_linux.hpp"
#include "port_facts.hpp"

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

// A lock's holder, by its name where it is a process here.
std::string lock_holder_text(long pid) {
    return process_text(pid, pid > 0 ? process_command("/proc", pid) : std::string());
}

std::string holders_text(const device_holders& holders) {
    std::string text;
    for (const device_holder& holder : holders.found) {
        text += text.empty() ? "" : ", ";
        text += process_text(holder.pid, holder.command);
    }
    return text;
}

std::string lock_text(const port_lock& lock) {
    switch (lock.type) {
    case port_lock::kind::flock: return "verrou flock de " + lock_holder_text(lock.pid);
    case port_lock::kind::posix: return "verrou fcntl de " + lock_holder_text(lock.pid);
    case port_lock::kind::ofd: return "verrou fcntl d'un fichier ouvert (OFD)";
    case port_lock::kind::lock_file: return "fichier de verrou " + lock.lock_file + " de " + lock_holder_text(lock.pid);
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

// Adds a note of something ignored to a report's detail.
void add_note(port_report& report, const std::string& note) {
    report.detail += (report.detail.empty() ? "" : " ; ") + note;
}

port_lock::kind kind_of(lock_kind kind) {
    switch (kind) {
    case lock_kind::flock: return port_lock::kind::flock;
    case lock_kind::posix: return port_lock::kind::posix;
    case lock_kind::ofd: return port_lock::kind::ofd;
    }
    return port_lock::kind::flock;
}

// What the candidates of one call share.
struct shared_facts {
    std::optional<std::vector<held_lock>> lock_table;
    std::vector<lock_file> lock_files;
    group_lists groups;
    open_devices open;
};

class linux_port_facts final : public port_facts {
public:
    [[nodiscard]] std::string owning_group(const std::string& port_name) const override {
        struct stat node {};
        return ::stat(port_name.c_str(), &node) == 0 ? group_name(node.st_gid) : std::string();
    }

    void add_facts(port_report& report) const override {
        struct stat node {};
        if (report.state == port_state::absent || ::stat(report.name.c_str(), &node) != 0) {
            return;
        }
        const shared_facts& shared = facts();
        if (S_ISCHR(node.st_mode)) {
            const std::string tty = tty_name_of_device("/sys", ::major(node.st_rdev), ::minor(node.st_rdev));
            if (!tty.empty()) {
                report.identity = read_tty_identity("/sys", "/dev", tty);
            }
        }
        add_locks(report, node, shared);
        if (S_ISCHR(node.st_mode) &&
            (report.state == port_state::in_use || report.state == port_state::available)) {
            const device_holders holders = holders_of(shared.open, node.st_rdev, node.st_dev);
            for (const device_holder& holder : holders.found) {
                report.holders.push_back(port_holder{holder.pid, holder.command});
            }
            report.holders_not_inspected = holders.not_inspected;
            if (report.state == port_state::in_use && !holders.found.empty()) {
                report.detail += " ; ouvert par " + holders_text(holders);
            } else if (report.state == port_state::in_use && holders.not_inspected > 0) {
                report.detail += " ; ouvert peut-être par un processus d'un autre utilisateur (" +
                                 std::to_string(holders.not_inspected) + " non examinés)";
            }
        }
        if (report.state == port_state::permission_denied) {
            const group_advice advice = advise_on_group(node.st_gid, (node.st_mode & 060U) == 060U,
                                                        shared.groups.session, shared.groups.members);
            if (const std::string text = advice_text(advice, shared.groups.user, group_name(node.st_gid));
                !text.empty()) {
                report.detail += " ; " + text;
            }
        }
    }

private:
    const shared_facts& facts() const {
        if (!shared_) {
            shared_facts read;
            if (const std::optional<std::string> text = read_proc_locks("/proc")) {
                read.lock_table = parse_proc_locks(*text);
            }
            read.lock_files = read_lock_files("/");
            read.groups = read_group_lists();
            read.open = read_open_devices("/proc");
            shared_ = std::move(read);
        }
        return *shared_;
    }

    static void add_locks(port_report& report, const struct stat& node, const shared_facts& shared) {
        if (shared.lock_table) {
            for (const held_lock& lock : locks_on_file(*shared.lock_table, node.st_dev, node.st_ino)) {
                report.locks.push_back(port_lock{kind_of(lock.kind), lock.pid, {}});
            }
        }
        const std::string_view device = std::string_view(report.name).substr(report.name.rfind('/') + 1);
        for (const lock_file& file : shared.lock_files) {
            if (file.device_name != device) {
                continue;
            }
            if (file.state == lock_file_state::live) {
                report.locks.push_back(port_lock{port_lock::kind::lock_file, file.pid.value_or(0), file.path});
            } else if (file.state == lock_file_state::not_a_file) {
                report.non_regular_lock_files.push_back(file.path);
                add_note(report, "fichier de verrou ignoré (" + std::string(file_type_text(file.file_type)) +
                                     ", pas un fichier) : " + file.path);
            } else {
                report.stale_lock_files.push_back(file.path);
                add_note(report, "fichier de verrou périmé ignoré : " + file.path);
            }
        }
        if (report.state == port_state::in_use) {
            for (const port_lock& lock : report.locks) {
                report.detail += " ; " + lock_text(lock);
            }
        }
    }

    mutable std::optional<shared_facts> shared_;
};

}  // namespace

std::unique_ptr<port_facts> native_port_facts() {
    return std::make_unique<linux_port_facts>();
}

}  // namespace discovery::detail
