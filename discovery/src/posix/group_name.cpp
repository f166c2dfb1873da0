// A group's name from the group database, however many members it lists,
// and the owner of a node that only its owner may open.

#include "posix/group_name.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace discovery::detail {

std::string group_name(gid_t gid) {
    // getgrgid_r needs room for the whole entry, every member's name
    // included, and answers ERANGE when the buffer is short: a directory
    // service's dialout may list thousands of members. The buffer starts at
    // the size that the C library suggests and doubles, up to a bound that
    // only a broken database would reach.
    constexpr std::size_t first_size = 4096;
    constexpr std::size_t most = std::size_t{16} << 20U;
    const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? std::min(static_cast<std::size_t>(suggested), most) : first_size);
    group entry{};
    group* found = nullptr;
    while (true) {
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < most) {
            buffer.resize(buffer.size() * 2);
        } else if (error != EINTR) {
            return error == 0 && found != nullptr ? std::string(found->gr_name) : std::to_string(gid);
        }
    }
}

std::optional<owner_alone> owner_alone_of(uid_t owner_id, mode_t mode) {
    constexpr mode_t group_read_write = S_IRGRP | S_IWGRP;
    constexpr mode_t others_read_write = S_IROTH | S_IWOTH;
    if ((mode & group_read_write) == group_read_write || (mode & others_read_write) == others_read_write) {
        return std::nullopt;
    }
    owner_alone owner{std::to_string(owner_id), static_cast<unsigned>(mode & 07777U)};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(owner_id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        owner.user = found->pw_name;
    }
    return owner;
}

}  // namespace discovery::detail
