// Tells whether udev has finished with a new node. systemd-udevd's worker
// applies the rules, then the node's owner, group and mode and its links
// (update_devnode), then writes the device's database entry
// /run/udev/data/c<major>:<minor> (device_update_db, in
// udev_event_execute_rules of src/udev/udev-event.c); an entry is written for
// every device with a number ("do not store anything for otherwise empty
// devices" spares only those with none). Only what the kernel announces
// (what sysfs has under /sys/dev/char) is set up by udev, and only where udev
// runs (its control socket, /run/udev/control, exists).

#include "linux/kernel_text.hpp"
#include "hooks.hpp"

#include <string>

#include <sys/stat.h>

namespace discovery::detail {

bool device_manager_done(const std::string& port_name) {
    struct stat node {};
    if (::stat(port_name.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return true;
    }
    struct stat entry {};
    if (::stat("/run/udev/control", &entry) != 0 ||
        ::stat(char_device_path("/sys", node.st_rdev).c_str(), &entry) != 0) {
        return true;
    }
    return ::stat(("/run/udev/data/c" + device_number_text(node.st_rdev)).c_str(), &entry) == 0;
}

}  // namespace discovery::detail
