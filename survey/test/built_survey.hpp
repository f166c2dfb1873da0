#pragma once

// What the tests of the built trajet-survey (TRAJET_SURVEY) share: its command
// line, and the nodes they put in the private /dev besides pseudo-terminals.

#include "private_dev.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace trajet_test {

// The words that run the built trajet-survey with `arguments`.
inline std::vector<std::string> survey_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = program_command(TRAJET_SURVEY);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// A regular file of a few bytes at `path`, which anyone may read and write.
inline void make_file(const std::string& path) {
    std::ofstream(path) << "data";
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
}

// The group that udev gives serial ports on Debian: dialout, or where this
// machine has no such group, 20, its number in Debian's base-passwd.
inline gid_t dialout_gid() {
    const group* dialout = ::getgrnam("dialout");
    return dialout != nullptr ? dialout->gr_gid : 20;
}

}  // namespace trajet_test
