// What each refusal means for a port: the errno and Windows tables, and the
// facility's own reasons.

#include "states.hpp"

#include <cerrno>

namespace discovery::detail {

port_state state_of_errno(int code) noexcept {
    switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ELOOP: return port_state::absent;
    case EACCES:
    case EPERM:
    case EROFS: return port_state::permission_denied;
    case EBUSY: return port_state::in_use;
    case EISDIR:
    case ENOTTY: return port_state::not_a_serial_device;
    case EIO:
        // A UART slot without a chip, or a terminal whose other end is gone.
        return port_state::no_hardware;
    default: return port_state::other_error;
    }
}

port_state state_of_windows_error(std::uint32_t code) noexcept {
    // The values of winerror.h, which only Windows has.
    constexpr std::uint32_t error_invalid_function = 1;
    constexpr std::uint32_t error_file_not_found = 2;
    constexpr std::uint32_t error_path_not_found = 3;
    constexpr std::uint32_t error_access_denied = 5;
    constexpr std::uint32_t error_invalid_handle = 6;
    constexpr std::uint32_t error_gen_failure = 31;
    constexpr std::uint32_t error_sharing_violation = 32;
    constexpr std::uint32_t error_not_supported = 50;
    constexpr std::uint32_t error_sem_timeout = 121;
    constexpr std::uint32_t error_device_not_connected = 1167;
    switch (code) {
    case error_file_not_found:
    case error_path_not_found: return port_state::absent;
    case error_access_denied:
    case error_sharing_violation:
        // "IRP_MJ_CREATE (Serial)": the serial driver completes a second
        // open with STATUS_ACCESS_DENIED, "The device is already open", which
        // CreateFileW gives as ERROR_ACCESS_DENIED; "Communications Resource
        // Handles": CreateFile fails on a resource that another process uses.
        // A COM port has no access rights of its own to refuse to a user.
        return port_state::in_use;
    case error_invalid_function:
    case error_not_supported:
    // What GetCommState gives under Wine for a COM name mapped onto
    // something that is no terminal (a file, /dev/null).
    case error_invalid_handle: return port_state::not_a_serial_device;
    case error_gen_failure:
    case error_sem_timeout:
    case error_device_not_connected:
        // The COM name exists, so a driver offers the port, but what is
        // behind it does not answer ("System Error Codes": "A device attached
        // to the system is not functioning", "The semaphore timeout period
        // has expired", "The device is not connected"): a USB adapter that
        // stopped answering, an outgoing Bluetooth port whose remote device
        // is off. Unlike an empty UART slot, it is a device to show.
        return port_state::not_responding;
    default: return port_state::other_error;
    }
}

port_state state_of(serial_error::reason why) noexcept {
    switch (why) {
    case serial_error::reason::not_a_terminal: return port_state::not_a_serial_device;
    case serial_error::reason::no_hardware: return port_state::no_hardware;
    case serial_error::reason::in_use: return port_state::in_use;
    }
    return port_state::other_error;
}

serial_error::reason reason_of(finding found) noexcept {
    switch (found) {
    case finding::not_a_character_device:
    case finding::no_terminal_driver:
    case finding::no_device:
    case finding::node_replaced:
    case finding::kernel_terminal:
    case finding::nodev_mount:
    case finding::not_a_terminal: return serial_error::reason::not_a_terminal;
    case finding::no_hardware: return serial_error::reason::no_hardware;
    case finding::held_by_caller:
    case finding::lock_file:
    case finding::locked:
    case finding::held:
    case finding::exclusive:
    case finding::locked_out_of_sight: return serial_error::reason::in_use;
    }
    return serial_error::reason::not_a_terminal;
}

port_state state_of(finding found) noexcept {
    switch (found) {
    case finding::nodev_mount: return port_state::permission_denied;
    case finding::no_device:
    case finding::node_replaced: return port_state::absent;
    default: return state_of(reason_of(found));
    }
}

}  // namespace discovery::detail
