// Tells, on Linux, what each candidate is and what holds it, from what it
// reads once per call without opening any candidate: first what the node
// is, then the kernel's own terminals and empty slots, then the lock files,
// and only for the candidates still undecided the open files of every
// process and, where it can change an answer, the kernel's lock table.

#include "hooks.hpp"

#include "linux/kernel_text.hpp"
#include "linux/lock_files.hpp"
#include "linux/open_files.hpp"
#include "linux/proc_locks.hpp"
#include "linux/tty_drivers.hpp"
#include "posix/file_descriptor.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <chrono>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

// What the kernel's lock table may take to read: some 17,000 locks, which
// it gives in about 250 reads, each walking the list from its head.
constexpr std::size_t lock_table_limit = std::size_t{1} << 20U;

port_lock::kind kind_of(lock_kind kind) {
    switch (kind) {
    case lock_kind::flock: return port_lock::kind::flock;
    case lock_kind::posix: return port_lock::kind::posix;
    case lock_kind::ofd: return port_lock::kind::ofd;
    }
    return port_lock::kind::flock;
}

// This process's id as /proc tells it, which is the one its tables use
// even where /proc belongs to another PID namespace than getpid()'s.
long own_pid() {
    std::array<char, 32> self{};
    const ssize_t length = ::readlink("/proc/self", self.data(), self.size());
    long pid = 0;
    if (length > 0 && parse_whole(std::string_view(self.data(), static_cast<std::size_t>(length)), pid, 10)) {
        return pid;
    }
    return ::getpid();
}

// What an entry of the lock directory that is no regular file is, from its
// S_IFMT bits.
holding::special_entry::kind entry_kind(mode_t type) {
    using kind = holding::special_entry::kind;
    switch (type) {
    case S_IFLNK: return kind::symbolic_link;
    case S_IFIFO: return kind::fifo;
    case S_IFDIR: return kind::directory;
    case S_IFCHR: return kind::character_device;
    case S_IFBLK: return kind::block_device;
    case S_IFSOCK: return kind::socket;
    default: return kind::other;
    }
}

// Whether the serial core registered this port without a chip behind it:
// its "type" attribute is PORT_UNKNOWN, 0 (type_show in
// drivers/tty/serial/serial_core.c; such a port's open finds no hardware,
// see check_opened_tty). The attribute exists for serial-core ports only.
// Every user may read it since Linux 5.7 (DEVICE_ATTR_RO, mode 0444); before,
// only root could (mode 0440), and anyone else finds out by opening.
bool empty_uart_slot(dev_t device) {
    const std::optional<std::string> type = read_text_file(char_device_path("/sys", device) + "/type", 32);
    return type && *type == "0\n";
}

// Where /proc/tty/drivers cannot be read (a /proc mounted with subset=pid,
// or none at all), what the device numbers that Linux fixes still tell
// (Documentation/admin-guide/devices.txt): major 1 holds the memory devices
// (/dev/null, /dev/zero, /dev/full...) and 10 the miscellaneous ones (a
// watchdog among them), which no tty driver serves; 4:0 to 4:63 are the
// virtual consoles, 5:0 to 5:3 /dev/tty, /dev/console, /dev/ptmx and
// ttyprintk, the kernel's own terminals. Any other number is left to what
// the rest tells, as a serial line may have any.
std::optional<finding> fixed_device_number(dev_t device) {
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    constexpr unsigned memory = 1;
    constexpr unsigned virtual_consoles = 4;
    constexpr unsigned last_virtual_console = 63;
    constexpr unsigned alternate_terminals = 5;
    constexpr unsigned last_alternate_terminal = 3;
    constexpr unsigned miscellaneous = 10;
    if (major == memory || major == miscellaneous) {
        return finding::no_terminal_driver;
    }
    if ((major == virtual_consoles && minor <= last_virtual_console) ||
        (major == alternate_terminals && minor <= last_alternate_terminal)) {
        return finding::kernel_terminal;
    }
    return std::nullopt;
}

// Where /proc/tty/drivers cannot be read, what sysfs tells of a device
// number: every device that the driver core registers with a number has
// /sys/dev/char/MAJ:MIN, a link to it (device_create_sys_dev_entry in
// drivers/base/core.c), and a class device's "subsystem" link leads to its
// class (device_add_class_symlinks there): /sys/class/tty for every terminal
// that tty_register_device made (drivers/tty/tty_io.c), /sys/class/watchdog
// or /sys/class/misc for a watchdog, which an open starts and a close
// without its magic character lets fire. A device of another class is no
// terminal; a number without an entry, as a devpts slave (pty_unix98 makes
// none) or a driver that made no device, is left to what the rest tells.
std::optional<finding> class_of_device_number(dev_t device) {
    const std::string link = char_device_path("/sys", device) + "/subsystem";
    std::array<char, 256> target{};
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    const std::string_view subsystem(target.data(), static_cast<std::size_t>(length));
    const std::string_view name = subsystem.substr(subsystem.rfind('/') + 1);
    if (name != "tty") {
        return finding::no_terminal_driver;
    }
    return std::nullopt;
}

// Whether the mount that a node is reached through is nodev, from statvfs
// on its name, or fstatvfs on a descriptor of it: ST_NODEV comes from the
// flags of the very mount of the path (calculate_f_flags in fs/statfs.c,
// from mnt_flags), so a nodev bind mount over one node tells of that node
// alone. An O_PATH descriptor serves (fd_statfs takes it with fdget_raw),
// and the pin asks it again of the node that it holds.
bool on_nodev_mount(const std::string& name) {
    struct statvfs mount {};
    return ::statvfs(name.c_str(), &mount) == 0 && (mount.f_flag & ST_NODEV) != 0;
}
bool on_nodev_mount(int node) {
    struct statvfs mount {};
    return ::fstatvfs(node, &mount) == 0 && (mount.f_flag & ST_NODEV) != 0;
}

// Whether /proc shows only some of the processes to this one: mounted with
// hidepid=invisible (2) or ptraceable (4), which hide the processes it may
// not trace (proc_pid_lookup and has_pid_permissions in fs/proc/base.c),
// unless it is root or in the group that the gid= option names. The mount's
// options are its super options in /proc/self/mountinfo (proc_show_options
// in fs/proc/root.c writes "hidepid=invisible" since Linux 5.8, the number
// before).
bool proc_hides_processes() {
    if (::geteuid() == 0) {
        return false;
    }
    constexpr std::size_t limit = std::size_t{4} << 20U;
    const std::optional<std::string> text = read_text_file("/proc/self/mountinfo", limit);
    if (!text) {
        return false;
    }
    bool hides = false;
    // The last mount on /proc is the one that a path reaches.
    for_each_line(*text, [&](std::string_view line) {
        const std::vector<std::string_view> field = words(line);
        const auto separator = std::find(field.begin(), field.end(), "-");
        if (field.size() < 5 || field[4] != "/proc" || separator == field.end() || field.end() - separator < 4 ||
            separator[1] != "proc") {
            return;
        }
        hides = false;
        long group = -1;
        std::string_view options = separator[3];
        while (!options.empty()) {
            const std::size_t comma = std::min(options.find(','), options.size());
            const std::string_view option = options.substr(0, comma);
            if (option == "hidepid=2" || option == "hidepid=invisible" || option == "hidepid=4" ||
                option == "hidepid=ptraceable") {
                hides = true;
            } else if (option.substr(0, 4) == "gid=") {
                static_cast<void>(parse_whole(option.substr(4), group, 10));
            }
            options.remove_prefix(std::min(comma + 1, options.size()));
        }
        if (hides && group >= 0) {
            std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
            const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
            groups.resize(static_cast<std::size_t>(std::max(count, 0)));
            groups.push_back(::getegid());
            hides = std::find(groups.begin(), groups.end(), static_cast<gid_t>(group)) == groups.end();
        }
    });
    return hides;
}

bool is_devpts(const struct statfs& mounted) {
    return mounted.f_type == DEVPTS_SUPER_MAGIC;
}

// A candidate's node, as stat tells it.
struct candidate_node {
    bool exists = false;
    mode_t type = 0;
    std::uint64_t rdev = 0;
    std::uint64_t file_system = 0;
    std::uint64_t inode = 0;
    bool nodev = false;  // reached through a mount with nodev

    [[nodiscard]] static candidate_node of(const struct stat& file, bool nodev) {
        return {true, file.st_mode & S_IFMT, file.st_rdev, file.st_dev, file.st_ino, nodev};
    }
    bool operator==(const candidate_node&) const = default;
};

// What a survey's facts read of a node, from its stat.
node_seen seen_of(const struct stat& file) {
    return {S_ISCHR(file.st_mode), file.st_rdev, file.st_uid, file.st_gid, file.st_mode & 07777U};
}

}  // namespace

// What a watch keeps of the tables that it reads at each change: the lock
// files, listed again only when inotify tells that their directories
// changed, and the tty drivers, read again only where the system does not
// confirm what they tell of a node (see kept_drivers_hold).
struct kept_tables {
    kept_lock_files lock_files{"/"};
    // The tty drivers as last read, where they could be; they serve only
    // where kept_drivers_hold.
    std::optional<std::vector<tty_driver_range>> drivers;
};

struct candidate_snapshot::tables {
    std::vector<tty_driver_range> drivers;
    bool drivers_read = false;
    bool drivers_kept = false;  // the drivers are a watch's, kept from an earlier read
    // The table's text as this call read it, for the survey's facts of the
    // machine; nothing where it was not read.
    std::optional<std::string> drivers_text;
    std::vector<lock_file> lock_files;
    struct candidate {
        candidate_node node;
        std::optional<finding> decided;  // what the node alone decides
        std::optional<node_seen> seen;   // the node as stat found it, for the survey's facts
        int error = 0;                   // why stat reached no node, where it did not
    };
    std::map<std::string, candidate, std::less<>> candidates;
    open_devices open;    // the open files, where they were read
    bool walked = false;  // whether they were
    bool hidden = false;  // whether /proc hid processes from the walk
    // The locks on the candidates that the walk left, from their holders'
    // descriptors and, where it can change an answer, the kernel's table.
    std::vector<held_lock> holder_locks;
    lock_index locks;
    long own_pid = 0;  // read only when some process holds a candidate
    std::vector<blind_spot> blind;
    // This process's /proc/self/fd, where it is proc's, for the pins to be
    // opened through (see open_pinned); shared by the copies of the tables.
    std::shared_ptr<const file_descriptor> own_descriptors;

    // The kernel's tty drivers, read afresh (and kept, for a watch), or
    // those that a watch kept where every node in `confirmed` is one that
    // they still tell of (see kept_drivers_hold).
    void read_drivers(kept_tables* kept, bool confirmed);
    // What the node alone decides, with the drivers read.
    [[nodiscard]] std::optional<finding> decide_node(const candidate_node& node) const;
    // The open files of every process this one may see, for the undecided
    // candidates, then their locks.
    void read_holders(const std::vector<const candidate*>& undecided, const std::vector<wanted_device>& wanted);
    [[nodiscard]] before_opening known(const std::string& port_name, const candidate& found,
                                       const open_devices& open_files) const;
};

void candidate_snapshot::tables::read_drivers(kept_tables* kept, bool confirmed) {
    if (kept != nullptr && kept->drivers && confirmed) {
        drivers = *kept->drivers;
        drivers_read = true;
        drivers_kept = true;
        return;
    }
    drivers_kept = false;
    if (const std::optional<std::string> text = read_text_file("/proc/tty/drivers", tty_drivers_limit)) {
        drivers = parse_tty_drivers(*text);
        drivers_read = true;
        drivers_text = *text;
        if (kept != nullptr) {
            kept->drivers = drivers;
        }
        return;
    }
    drivers.clear();
    drivers_read = false;
    if (kept != nullptr) {
        kept->drivers.reset();
    }
    blind.push_back({blind_spot::kind::tty_drivers_unreadable,
                     "/proc/tty/drivers",
                     std::error_code(errno, std::generic_category()),
                     {}});
}

std::optional<finding> candidate_snapshot::tables::decide_node(const candidate_node& node) const {
    if (!node.exists) {
        return std::nullopt;  // the open, or stat without one, tells why
    }
    if (node.type != S_IFCHR) {
        return finding::not_a_character_device;
    }
    std::string_view type;
    if (drivers_read) {
        type = tty_driver_type(drivers, ::major(node.rdev), ::minor(node.rdev));
        // Every tty driver's numbers are in the table (tty_register_driver
        // adds the driver to the list that show_tty_driver in
        // fs/proc/proc_tty.c walks), so a device outside all of them is no
        // terminal; a number of a tty major that no range holds has no
        // device (the driver registered its range of numbers alone, and an
        // open of another finds none: ENXIO from chrdev_open in
        // fs/char_dev.c).
        if (type.empty()) {
            return is_tty_major(drivers, ::major(node.rdev)) ? finding::no_device : finding::no_terminal_driver;
        }
        if (is_kernel_terminal(type)) {
            return finding::kernel_terminal;
        }
    } else if (const std::optional<finding> fixed = fixed_device_number(node.rdev)) {
        return fixed;
    } else if (const std::optional<finding> other_class = class_of_device_number(node.rdev)) {
        return other_class;
    }
    if ((type == "serial" || !drivers_read) && empty_uart_slot(node.rdev)) {
        return finding::no_hardware;
    }
    // A device reached through a mount with nodev opens for no one, root
    // included (may_open_dev in fs/namei.c asks the path's own mount): the
    // open would answer EACCES.
    if (node.nodev) {
        return finding::nodev_mount;
    }
    return std::nullopt;
}

std::shared_ptr<kept_tables> keep_tables() {
    return std::make_shared<kept_tables>();
}

candidate_snapshot candidate_snapshot::read(const port_list& candidates, kept_tables* kept) {
    auto read = std::make_shared<tables>();
    bool any_device = false;
    bool kept_drivers_serve = kept != nullptr && kept->drivers;
    for (const std::string& name : candidates) {
        // A name that stat cannot reach is kept with no node: it is absent.
        struct stat file {};
        if (::stat(name.c_str(), &file) != 0) {
            read->candidates[name].error = errno;
            continue;
        }
        read->candidates[name].node = candidate_node::of(file, S_ISCHR(file.st_mode) && on_nodev_mount(name));
        read->candidates[name].seen = seen_of(file);
        any_device = any_device || S_ISCHR(file.st_mode);
        if (kept_drivers_serve && S_ISCHR(file.st_mode)) {
            struct statfs mounted {};
            kept_drivers_serve = kept_drivers_hold(*kept->drivers, "/sys", file.st_rdev,
                                                   ::statfs(name.c_str(), &mounted) == 0 && is_devpts(mounted));
        }
    }
    if (any_device) {
        read->read_drivers(kept, kept_drivers_serve);
    }
    for (auto& [name, candidate] : read->candidates) {
        candidate.decided = read->decide_node(candidate.node);
    }
    // Where /proc/self/fd is no proc's, a port can be opened only by its
    // name again, and the node under it may change between the check and
    // the open (see open_pinned). Asked once a call, of a descriptor that
    // then stays on the directory that was checked, whatever is mounted
    // over /proc meanwhile.
    if (any_device) {
        auto own = std::make_shared<const file_descriptor>(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (own->get() >= 0 && is_proc_file_system(own->get())) {
            read->own_descriptors = std::move(own);
        } else {
            read->blind.push_back({blind_spot::kind::opened_by_name, "/proc/self/fd", {}, {}});
        }
    }
    read->lock_files = kept != nullptr ? kept->lock_files.read() : read_lock_files("/");
    // Only a terminal can be a port that something holds: the processes are
    // read for the candidates that nothing has decided yet, and not at all
    // without one.
    std::vector<const tables::candidate*> undecided;
    std::vector<wanted_device> wanted;
    for (const auto& [name, candidate] : read->candidates) {
        const std::string_view device = std::string_view(name).substr(name.rfind('/') + 1);
        const bool reserved = std::any_of(read->lock_files.begin(), read->lock_files.end(), [&](const lock_file& file) {
            return file.device_name == device &&
                   (file.state == lock_file_state::live || file.state == lock_file_state::unreadable);
        });
        if (candidate.node.type == S_IFCHR && !candidate.decided && !reserved) {
            undecided.push_back(&candidate);
            wanted.push_back(wanted_device{candidate.node.rdev, candidate.node.file_system});
        }
    }
    if (!undecided.empty()) {
        read->read_holders(undecided, wanted);
    }
    candidate_snapshot snapshot;
    snapshot.tables_ = std::move(read);
    return snapshot;
}

probe_lock::~probe_lock() {
    if (directory_ >= 0) {
        ::close(directory_);
    }
}

bool probe_lock::hold(bool exclusive, std::chrono::milliseconds patience) {
    // /run/lock is there for every program to use (mode 1777), and any user
    // may open a directory to flock it. A flock of the descriptor that
    // holds one already converts it.
    if (directory_ < 0) {
        directory_ = ::open("/run/lock", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory_ < 0) {
            return false;
        }
    }
    const auto end = std::chrono::steady_clock::now() + patience;
    do {
        if (::flock(directory_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    errno = EWOULDBLOCK;
    return false;
}

void probe_lock::release() noexcept {
    if (held_) {
        ::flock(directory_, LOCK_UN);
        held_ = false;
    }
}

void candidate_snapshot::tables::read_holders(const std::vector<const candidate*>& undecided,
                                              const std::vector<wanted_device>& wanted) {
    // Another run's probe, open for a moment, is no holder: the walk waits
    // for it to end.
    constexpr std::chrono::milliseconds patience{2000};
    probe_lock no_probe_meanwhile;
    static_cast<void>(no_probe_meanwhile.hold(false, patience));
    open = is_proc_file_system("/proc") ? read_open_devices("/proc", wanted) : open_devices{};
    walked = true;
    if (!open.listed) {
        blind.push_back({blind_spot::kind::processes_unreadable, "/proc", {}, {}});
    } else if (proc_hides_processes()) {
        hidden = true;
        blind.push_back({blind_spot::kind::processes_hidden, "/proc", {}, {}});
    }
    // The holders' own locks, for the report: a process that holds a lock on
    // a port has the port open.
    bool unheld = false;
    for (const candidate* left : undecided) {
        const device_holders holders = holders_of(open, left->node.rdev, left->node.file_system);
        for (const held_lock& lock : holders.locks) {
            if (std::find(holder_locks.begin(), holder_locks.end(), lock) == holder_locks.end()) {
                holder_locks.push_back(lock);
            }
        }
        unheld = unheld || holders.found.empty();
    }
    if (!open.open.empty()) {
        own_pid = detail::own_pid();
    }
    // The kernel's table of locks can change an answer only where a lock's
    // holder may be out of the walk's sight (a process of another user, for
    // anyone but root, or any where /proc could not be read whole), and only
    // for a candidate that no holder decided.
    const bool out_of_sight = open.not_inspected > 0 || hidden || !open.listed;
    std::vector<held_lock> all = holder_locks;
    if (unheld && out_of_sight) {
        lock_table_text table = read_proc_locks("/proc", lock_table_limit);
        if (!table.text) {
            blind.push_back({blind_spot::kind::lock_table_unreadable,
                             "/proc/locks",
                             std::error_code(table.error, std::generic_category()),
                             {}});
        } else {
            if (table.cut) {
                blind.push_back({blind_spot::kind::lock_table_cut, "/proc/locks", {}, {}});
            }
            // The table has every lock of this PID namespace, those of the
            // holders among them; what it cut off, the holders still tell.
            std::vector<held_lock> listed = parse_proc_locks(*table.text);
            for (const held_lock& lock : holder_locks) {
                if (table.cut && std::find(listed.begin(), listed.end(), lock) == listed.end()) {
                    listed.push_back(lock);
                }
            }
            all = std::move(listed);
        }
    }
    locks = lock_index(std::move(all));
}

before_opening candidate_snapshot::tables::known(const std::string& port_name, const candidate& found,
                                                 const open_devices& open_files) const {
    before_opening known;
    holding& held = known.held;
    // A lock file is named after the node's last component: LCK..ttyUSB0.
    const std::string_view device = std::string_view(port_name).substr(port_name.rfind('/') + 1);
    for (const lock_file& file : lock_files) {
        if (file.device_name != device) {
            continue;
        }
        if (file.state == lock_file_state::live || file.state == lock_file_state::unreadable) {
            // An unreadable one names no process: its pid is 0.
            held.locks.push_back(port_lock{port_lock::kind::lock_file, file.pid.value_or(0), file.path});
        } else if (file.state == lock_file_state::not_a_file) {
            held.non_regular_lock_files.push_back({file.path, entry_kind(file.file_type)});
        } else {
            // Left by a program that ended, or holding no process id.
            held.stale_lock_files.push_back(file.path);
        }
    }
    known.node = found.decided;
    known.seen = found.seen;
    if (found.node.type != S_IFCHR || found.decided || !walked) {
        return known;
    }
    const candidate_node& node = found.node;
    // A lock is on the node that was opened: matched by its file system and
    // inode, not by the device number.
    for (const held_lock& lock : locks.on_file(node.file_system, node.inode)) {
        held.locks.push_back(port_lock{kind_of(lock.kind), lock.pid, {}});
    }
    const device_holders holders = holders_of(open_files, node.rdev, node.file_system);
    for (const device_holder& holder : holders.found) {
        held.holders.push_back(port_holder{holder.pid, holder.command});
        known.held_by_caller = known.held_by_caller || holder.pid == own_pid;
    }
    held.holders_not_inspected =
        hidden || !open_files.listed ? std::nullopt : std::optional<std::size_t>(holders.not_inspected);
    return known;
}

before_opening candidate_snapshot::of(const std::string& port_name) const {
    const auto found = tables_->candidates.find(port_name);
    return tables_->known(port_name, found == tables_->candidates.end() ? tables::candidate{} : found->second,
                          tables_->open);
}

pinned_candidate candidate_snapshot::pin(const std::string& port_name) const {
    pinned_candidate pin;
    // A name that led to no node when the tables were read is not looked up
    // again: nothing of it is opened, and a node that comes under it since
    // is the next call's to decide (a watch makes one when /dev changes).
    const auto found = tables_->candidates.find(port_name);
    if (found != tables_->candidates.end() && !found->second.node.exists && found->second.error != 0) {
        pin.error = found->second.error;
        return pin;
    }
    // O_PATH reaches no driver (do_dentry_open in fs/open.c opens nothing
    // of the file for it), so the node that the name leads to now can be
    // looked at, then opened itself through /proc/self/fd.
    pin.node = ::open(port_name.c_str(), O_PATH | O_CLOEXEC);
    struct stat file {};
    if (pin.node < 0 || ::fstat(pin.node, &file) != 0) {
        pin.error = errno;
        return pin;
    }
    pin.file_system = file.st_dev;
    pin.inode = file.st_ino;
    pin.reopen_directory = tables_->own_descriptors ? tables_->own_descriptors->get() : -1;
    const candidate_node now = candidate_node::of(file, S_ISCHR(file.st_mode) && on_nodev_mount(pin.node));
    // Drivers that a watch kept decide the node only where the system
    // confirms them for the very node pinned, which is the one opened (the
    // snapshot confirmed them by the name, which another node may have
    // stood under for a moment).
    bool drivers_hold = true;
    if (tables_->drivers_kept && S_ISCHR(file.st_mode)) {
        struct statfs mounted {};
        drivers_hold = kept_drivers_hold(tables_->drivers, "/sys", file.st_rdev,
                                         ::fstatfs(pin.node, &mounted) == 0 && is_devpts(mounted));
    }
    if (found != tables_->candidates.end() && found->second.node == now && drivers_hold) {
        return pin;
    }
    // Another node under the name since the call began, or one that the
    // kept drivers may not tell of: decided afresh, with its own holders
    // and locks.
    pin.changed = true;
    tables again = *tables_;
    if (!drivers_hold) {
        again.read_drivers(nullptr, false);
    }
    const tables::candidate fresh{now, again.decide_node(now), seen_of(file)};
    if (now.type == S_IFCHR && !fresh.decided) {
        again.holder_locks.clear();
        again.read_holders({&fresh}, {wanted_device{now.rdev, now.file_system}});
    }
    pin.known = again.known(port_name, fresh, again.open);
    return pin;
}

std::vector<blind_spot> candidate_snapshot::blind_spots() const {
    return tables_->blind;
}

std::optional<std::string> candidate_snapshot::terminal_drivers() const {
    return tables_->drivers_text;
}

int open_pinned(pinned_candidate& pin, const std::string& port_name, int flags) {
    if (pin.node < 0) {
        errno = pin.error != 0 ? pin.error : EBADF;
        return -1;
    }
    const file_descriptor node(pin.node);
    pin.node = -1;
    // /proc/self/fd/N opens the very file that N is open on
    // (proc_fd_get_link in fs/proc/fd.c), with the permission check of an
    // open by name, but only where it is proc's: anything else there (a
    // tmpfs in a container) would name whatever it holds. The snapshot
    // checked the directory once and holds it, so the open walks one
    // component. Elsewhere the name is opened again, which a node put in
    // its place meanwhile would answer: that open is the blind spot
    // opened_by_name.
    const int fd = pin.reopen_directory >= 0 ? ::openat(pin.reopen_directory, std::to_string(node.get()).c_str(), flags)
                                             : ::open(port_name.c_str(), flags);
    if (fd < 0) {
        return -1;
    }
    // Whatever opened is kept only if it is the node decided on, as its
    // device and inode tell; another is closed untouched.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != pin.file_system || opened.st_ino != pin.inode) {
        ::close(fd);
        pin.replaced = true;
        errno = ESTALE;
        return -1;
    }
    return fd;
}

}  // namespace discovery::detail
