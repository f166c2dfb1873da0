// The real POSIX serial facility on devices that any user can make: a
// pseudo-terminal, a file, a FIFO, a directory. The machine's own serial
// devices are never opened here.

#include "exclusive_mode.hpp"
#include "hooks.hpp"
#include "states.hpp"
#include "port_facts.hpp"
#include "probe.hpp"
#include "pty.hpp"
#include "scratch_tree.hpp"
#include "terminal_settings.hpp"

#include <discovery/discovery.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using discovery::serial_error;
using discovery::detail::native_platform;
using discovery::detail::open_result;
using discovery::detail::platform;
using discovery::detail::refusal;
using testing::IsEmpty;

// Opens and closes through the real facility, as a probe does, and gives
// the refusal, if any.
std::optional<refusal> probe_once(platform& os, const std::string& name) {
    os.begin_probes({name}, discovery::probe_mode::open);
    const open_result opened = os.open_serial(name);
    if (opened.refused) {
        return opened.refused;
    }
    return os.close_serial(opened.port);
}

serial_error::reason serial_error_reason(platform& os, const std::string& name) {
    const std::optional<refusal> refused = probe_once(os, name);
    if (!refused || refused->error) {
        ADD_FAILURE() << name << " gave no refusal of the facility's own";
        return serial_error::reason::not_a_terminal;
    }
    return discovery::detail::reason_of(refused->found);
}

int system_error_code(platform& os, const std::string& name) {
    const std::optional<refusal> refused = probe_once(os, name);
    if (!refused || !refused->error) {
        ADD_FAILURE() << name << " gave no refusal of the operating system";
        return 0;
    }
    return refused->error.value();
}

TEST(posix_platform, pseudo_terminal_is_available_and_left_as_it_was) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::pty pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);

    EXPECT_FALSE(probe_once(*os, pty.name()).has_value());

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_TRUE(trajet_test::same_settings(before, after)) << "the probe changed the line settings";
    // Nothing reached the other end, and nothing was taken from it.
    ASSERT_EQ(::fcntl(pty.master(), F_SETFL, O_NONBLOCK), 0);
    char byte = 0;
    EXPECT_EQ(::read(pty.master(), &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST(posix_platform, files_pipes_and_directories_are_no_serial_ports) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::scratch_tree dir;
    std::ofstream(dir.file("plain")) << "data";
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    EXPECT_EQ(serial_error_reason(*os, dir.file("plain")), serial_error::reason::not_a_terminal);
    EXPECT_EQ(serial_error_reason(*os, dir.file("fifo")), serial_error::reason::not_a_terminal);
    EXPECT_EQ(system_error_code(*os, dir.root().string()), EISDIR);
    EXPECT_EQ(system_error_code(*os, dir.file("missing")), ENOENT);
}

TEST(posix_platform, pseudo_terminal_locked_by_another_descriptor_is_in_use) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::pty pty;
    ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(serial_error_reason(*os, pty.name()), serial_error::reason::in_use);
    // The lock was never ours: the holder still has it.
    ASSERT_EQ(::flock(pty.slave(), LOCK_UN), 0);
    EXPECT_FALSE(probe_once(*os, pty.name()).has_value());
}

TEST(posix_platform, pseudo_terminal_in_exclusive_mode_is_not_available) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::pty pty;
    ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);
    // The kernel refuses the open for anyone but root; root gets in and has
    // to see the mode for itself.
    if (::geteuid() == 0) {
        TRAJET_REQUIRE_EXCLUSIVE_MODE_QUERY(pty.slave());
        EXPECT_EQ(serial_error_reason(*os, pty.name()), serial_error::reason::in_use);
    } else {
        EXPECT_EQ(system_error_code(*os, pty.name()), EBUSY);
    }
    EXPECT_THAT(discovery::detail::probe_ports(*os, {pty.name()}), IsEmpty());
}

TEST(posix_platform, survey_tells_why_each_device_is_missing) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::scratch_tree dir;
    trajet_test::pty free_pty;
    free_pty.close_slave();
    const trajet_test::pty locked_pty;
    ASSERT_EQ(::flock(locked_pty.slave(), LOCK_EX | LOCK_NB), 0);
    std::ofstream(dir.file("plain")) << "data";

    const std::vector<discovery::port_report> reports = discovery::detail::survey_ports(
        *os, *discovery::detail::native_port_facts(),
        {free_pty.name(), locked_pty.name(), dir.file("plain"), dir.root().string(), dir.file("missing")});

    using discovery::port_state;
    const std::vector<port_state> expected{port_state::available, port_state::in_use, port_state::not_a_serial_device,
                                           port_state::not_a_serial_device, port_state::absent};
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].state, expected[i]) << reports[i].name << ": " << reports[i].detail;
    }
    // What stat tells decides before any open: a file or a directory is no
    // character device, and no system call was refused for it.
    EXPECT_FALSE(reports[2].error);
    EXPECT_EQ(reports[2].detail, dir.file("plain") + ": n'est pas un périphérique caractère");
    EXPECT_FALSE(reports[3].error);
    EXPECT_EQ(reports[4].error, std::error_code(ENOENT, std::generic_category()));
}

// The facts of a refused candidate, from the node as the call's snapshot
// found it: nothing is read of the node again.
discovery::detail::candidate_facts refused_facts(const std::string& name) {
    const std::unique_ptr<platform> os = native_platform();
    os->begin_probes({name}, discovery::probe_mode::open);
    const discovery::detail::before_opening known = os->known_before_opening(name);
    return discovery::detail::native_port_facts()->of_candidate(name, known.seen,
                                                                discovery::port_state::permission_denied, true);
}

TEST(posix_platform, owning_group_names_the_group_of_the_node) {
    const trajet_test::scratch_tree dir;
    // The node is a terminal device, as a port's is.
    const trajet_test::pty terminal;
    struct stat node {};
    ASSERT_EQ(::stat(terminal.name().c_str(), &node), 0);
    ASSERT_TRUE(S_ISCHR(node.st_mode));
    const group* owner = ::getgrgid(node.st_gid);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(refused_facts(terminal.name()).owning_group, owner->gr_name);
    EXPECT_EQ(refused_facts(dir.file("missing")).owning_group, "");
}

// Only where neither the group nor the others may read and write is the
// owner the one to name; the node is a pseudo-terminal, whose mode is set.
TEST(posix_platform, owner_alone_is_named_where_the_mode_leaves_the_group_out) {
    const trajet_test::pty terminal;
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    for (const ::mode_t mode : {0600U, 0640U, 0604U, 0000U}) {
        ASSERT_EQ(::chmod(terminal.name().c_str(), mode), 0);
        const std::optional<discovery::detail::owner_alone> owner = refused_facts(terminal.name()).owner;
        ASSERT_TRUE(owner) << std::oct << mode;
        EXPECT_EQ(owner->user, me->pw_name);
        EXPECT_EQ(owner->mode, mode);
    }
    for (const ::mode_t mode : {0660U, 0666U, 0606U}) {
        ASSERT_EQ(::chmod(terminal.name().c_str(), mode), 0);
        EXPECT_FALSE(refused_facts(terminal.name()).owner) << std::oct << mode;
    }
    const trajet_test::scratch_tree dir;
    EXPECT_FALSE(refused_facts(dir.file("missing")).owner);
}

TEST(posix_platform, lists_every_entry_of_a_directory) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::scratch_tree dir;
    for (const char* name : {"ttyB", "ttyA", "ttyC"}) {
        std::ofstream(dir.file(name)) << "";
    }
    std::vector<std::string> sorted;
    EXPECT_EQ(os->for_each_entry(dir.root().string(), [&](std::string_view entry) { sorted.emplace_back(entry); }),
              std::error_code());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{".", "..", "ttyA", "ttyB", "ttyC"}));
}

// opendir's own refusals, which the survey passes on: ENOENT for a missing
// directory, ENOTDIR for a file (POSIX opendir).
TEST(posix_platform, says_why_a_directory_cannot_be_listed) {
    const std::unique_ptr<platform> os = native_platform();
    const trajet_test::scratch_tree dir;
    std::ofstream(dir.file("file")) << "";
    for (const auto& [name, code] : {std::pair{"missing", ENOENT}, std::pair{"file", ENOTDIR}}) {
        bool visited = false;
        EXPECT_EQ(os->for_each_entry(dir.file(name), [&](std::string_view) { visited = true; }),
                  std::error_code(code, std::generic_category()))
            << name;
        EXPECT_FALSE(visited) << name;
    }
}

}  // namespace
