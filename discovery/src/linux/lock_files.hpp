#pragma once

// The UUCP lock files that reserve a port (/run/lock/LCK..ttyUSB0), read
// without opening anything but regular files.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace discovery::detail {

// The process id in a UUCP lock file: as text, ten digits aligned right and
// a line feed (the HDB UUCP form that the FHS describes; fewer digits and
// words after them are taken too), or the native binary int of older files
// (four bytes, one of them NUL, as in every process id's int). Nothing when
// the content is neither, or no id that Linux gives a process.
[[nodiscard]] std::optional<long> parse_lock_file_pid(std::string_view content);

// Whether a process with this id exists in this process's PID namespace,
// whoever owns it.
[[nodiscard]] bool process_exists(long pid);

enum class lock_file_state {
    live,        // its process exists in this PID namespace
    stale,       // no such process: left behind by a program that ended
    malformed,   // no process id can be read from it
    not_a_file,  // a link, a FIFO, a directory, a device node: never opened
    // A regular file that this user may not read (a program's lock of mode
    // 0600): nothing says that its process has gone, so the reservation
    // holds.
    unreadable,
};

struct lock_file {
    std::string path;         // <root>/run/lock/LCK..ttyUSB0
    std::string device_name;  // ttyUSB0
    std::optional<long> pid;
    lock_file_state state = lock_file_state::malformed;
    // For lock_file_state::not_a_file, what the entry is: its S_IFMT bits
    // (S_IFLNK, S_IFIFO, S_IFDIR, S_IFCHR...).
    mode_t file_type = 0;
};

// The lock files named "LCK..<device>" in <root>/run/lock, and in
// <root>/var/lock where that is not the same directory (Debian links it to
// /run/lock), in path order. Only a regular file is opened and read; an
// entry of any other type is listed as not_a_file. A process is alive when
// process_exists says so. Unreadable directories give no lock files.
[[nodiscard]] std::vector<lock_file> read_lock_files(const std::string& root);

// read_lock_files for a watch, which reads them at each change: the
// directories are listed again only when inotify tells that something in
// them changed (an entry made, removed, renamed, written or given another
// mode or owner), or when it cannot tell; what each live or stale file says
// of its process is asked again at every read, since a process ends without
// a word to its lock file. Events are queued before the call that caused
// them returns (fsnotify, called by the VFS), so a read that finds none
// sees every change that had been made when it began. A file written
// through a hard link from another directory goes untold: only its owner
// can do that, and he may as well take the port.
class kept_lock_files {
public:
    explicit kept_lock_files(std::string root);
    kept_lock_files(const kept_lock_files&) = delete;
    kept_lock_files& operator=(const kept_lock_files&) = delete;
    kept_lock_files(kept_lock_files&&) = delete;
    kept_lock_files& operator=(kept_lock_files&&) = delete;
    ~kept_lock_files();

    [[nodiscard]] std::vector<lock_file> read();

private:
    // Whether the listing kept is still what the directories hold.
    [[nodiscard]] bool still_listed();
    void list();

    std::string root_;
    int inotify_ = -1;  // watching both directories; -1 where that failed
    // The directories as they were listed, by device and inode: another
    // directory under either name (a link repointed) is listed again.
    std::vector<std::pair<dev_t, ino_t>> directories_;
    std::vector<lock_file> kept_;
};

}  // namespace discovery::detail
