// The notes that the kernel's release gives.

#include "linux/machine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using kind = discovery::machine_note::kind;

struct release_case {
    std::string release;
    std::optional<kind> note;
};

class kernel_release_notes : public testing::TestWithParam<release_case> {};

// Releases as the kernels give them in /proc/sys/kernel/osrelease: WSL 1's
// is Windows' own build, with "Microsoft"; WSL 2's is Microsoft's kernel,
// with "microsoft-standard-WSL2"; Debian's names neither.
TEST_P(kernel_release_notes, tell_wsl_from_its_release) {
    const std::vector<discovery::machine_note> notes = discovery::detail::notes_of_kernel_release(GetParam().release);
    if (!GetParam().note) {
        EXPECT_TRUE(notes.empty());
        return;
    }
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].what, *GetParam().note);
}

INSTANTIATE_TEST_SUITE_P(releases, kernel_release_notes,
                         testing::Values(release_case{"4.4.0-19041-Microsoft", kind::wsl1},
                                         release_case{"5.15.90.1-microsoft-standard-WSL2", kind::wsl2},
                                         release_case{"6.12.12+deb12-amd64", std::nullopt},
                                         release_case{"", std::nullopt}));

}  // namespace
