// A group's name from the group database, however many members it lists.

#include "posix/group_name.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include <grp.h>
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

std::string owning_group_name(const std::string& path) {
    struct stat node {};
    return ::stat(path.c_str(), &node) == 0 ? group_name(node.st_gid) : std::string();
}

}  // namespace discovery::detail
