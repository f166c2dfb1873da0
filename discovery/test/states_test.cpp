// The state of a port for each refusal: each errno, each Windows error code
// and each reason of the serial facility's own.

#include "case_name.hpp"
#include "states.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>

namespace {

using discovery::port_state;

// One row of the errno table: a POSIX error number and the port state that state_of_errno must
// give for it.
struct errno_case {
    int code;
    port_state state;
    // Google Test finds this PrintTo through argument-dependent lookup, so a failing row is shown
    // as "errno" and its number rather than as raw bytes.
    friend void PrintTo(const errno_case& c, std::ostream* os) { *os << "errno " << c.code; }
};

class errno_states : public testing::TestWithParam<errno_case> {};

TEST_P(errno_states, map_to_the_outcome_a_person_needs) {
    EXPECT_EQ(discovery::detail::state_of_errno(GetParam().code), GetParam().state);
}

// Several codes share each state (five give absent); EINTR and EMFILE have no state of their own,
// so they must fall to other_error.
INSTANTIATE_TEST_SUITE_P(
    posix, errno_states,
    testing::Values(errno_case{ENOENT, port_state::absent}, errno_case{ENODEV, port_state::absent},
                    errno_case{ENXIO, port_state::absent}, errno_case{ELOOP, port_state::absent},
                    errno_case{ENOTDIR, port_state::absent}, errno_case{EACCES, port_state::permission_denied},
                    errno_case{EPERM, port_state::permission_denied}, errno_case{EROFS, port_state::permission_denied},
                    errno_case{EBUSY, port_state::in_use}, errno_case{EISDIR, port_state::not_a_serial_device},
                    errno_case{ENOTTY, port_state::not_a_serial_device}, errno_case{EIO, port_state::no_hardware},
                    errno_case{EINTR, port_state::other_error}, errno_case{EMFILE, port_state::other_error}),
    [](const auto& row) {
        // The code is part of the test's name, so a failing case can be found by its errno value;
        // the row index is passed to case_name as well.
        return trajet_test::case_name(row.index, {"errno", std::to_string(row.param.code)});
    });

// Each row names where its answer comes from: Microsoft's page for what
// Windows gives, or Wine where only Wine was seen to give it.
struct windows_case {
    std::uint32_t code;
    port_state state;
    // Not compared by the test; it is only printed beside the code, to show where the expected
    // state was learnt.
    const char* source;
    friend void PrintTo(const windows_case& c, std::ostream* os) {
        *os << "GetLastError " << c.code << " (" << c.source << ")";
    }
};

class windows_states : public testing::TestWithParam<windows_case> {};

TEST_P(windows_states, map_to_the_outcome_a_person_needs) {
    // Codes are unsigned 32-bit values, matching the DWORD that GetLastError returns.
    EXPECT_EQ(discovery::detail::state_of_windows_error(GetParam().code), GetParam().state);
}

// Code 5 maps to in_use rather than permission_denied, because the serial driver refuses a second
// open of a port with access denied; code 6 rests only on what Wine gives.
INSTANTIATE_TEST_SUITE_P(
    windows, windows_states,
    testing::Values(
        windows_case{2, port_state::absent, "ERROR_FILE_NOT_FOUND: CreateFileW on a name that is no DOS device"},
        windows_case{3, port_state::absent, "ERROR_PATH_NOT_FOUND"},
        windows_case{5, port_state::in_use,
                     "ERROR_ACCESS_DENIED: IRP_MJ_CREATE (Serial), STATUS_ACCESS_DENIED, the device is already open"},
        windows_case{32, port_state::in_use, "ERROR_SHARING_VIOLATION"},
        windows_case{1, port_state::not_a_serial_device, "ERROR_INVALID_FUNCTION: GetCommState on no serial device"},
        windows_case{50, port_state::not_a_serial_device, "ERROR_NOT_SUPPORTED"},
        windows_case{6, port_state::not_a_serial_device, "ERROR_INVALID_HANDLE: GetCommState under Wine on a file"},
        windows_case{31, port_state::not_responding, "ERROR_GEN_FAILURE: a device attached is not functioning"},
        windows_case{121, port_state::not_responding, "ERROR_SEM_TIMEOUT: a Bluetooth port whose device is off"},
        windows_case{1167, port_state::not_responding, "ERROR_DEVICE_NOT_CONNECTED"},
        windows_case{8, port_state::other_error, "ERROR_NOT_ENOUGH_MEMORY"},
        windows_case{123, port_state::other_error, "ERROR_INVALID_NAME"}),
    [](const auto& row) {
        return trajet_test::case_name(row.index, {"error", std::to_string(row.param.code)});
    });

// The serial facility's own reasons are few, so they are checked one by one, without parameters.
TEST(serial_error_states, each_reason_has_its_outcome) {
    using reason = discovery::serial_error::reason;
    EXPECT_EQ(discovery::detail::state_of(reason::not_a_terminal), port_state::not_a_serial_device);
    EXPECT_EQ(discovery::detail::state_of(reason::no_hardware), port_state::no_hardware);
    // These reasons reach the same states that ENOTTY, EIO and EBUSY reach in the errno table.
    EXPECT_EQ(discovery::detail::state_of(reason::in_use), port_state::in_use);
}

}  // namespace
