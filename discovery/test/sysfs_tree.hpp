#pragma once

// Builds sysfs and /dev trees laid out as the kernel and udev lay them, so
// that the identity reader can walk real device shapes on any machine.

#include "scratch_tree.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace trajet_test {

class sysfs_tree {
public:
    [[nodiscard]] std::filesystem::path sysfs() const { return tree_.root() / "sys"; }
    [[nodiscard]] std::filesystem::path dev() const { return tree_.root() / "dev"; }
    // The whole tree, for what stands beside /sys and /dev (/proc,
    // /lib/modules).
    [[nodiscard]] const scratch_tree& files() const { return tree_; }

    // A device directory under /sys/devices, with the "subsystem" and
    // "driver" links that the driver core makes (drivers/base/core.c and
    // bus.c): to /sys/bus/<bus> and /sys/bus/<bus>/drivers/<driver>.
    sysfs_tree& device(const std::string& path, const std::string& bus, const std::string& driver = "") {
        const std::string at = "sys/devices/" + path;
        std::filesystem::create_directories(tree_.root() / at);
        std::filesystem::create_directories(tree_.root() / "sys/bus" / bus / "drivers");
        tree_.link(at + "/subsystem", "sys/bus/" + bus);
        if (!driver.empty()) {
            std::filesystem::create_directories(tree_.root() / "sys/bus" / bus / "drivers" / driver);
            tree_.link(at + "/driver", "sys/bus/" + bus + "/drivers/" + driver);
        }
        return *this;
    }

    // An attribute file, written as the kernel's show functions do: the value
    // and a line feed.
    sysfs_tree& attribute(const std::string& device_path, const std::string& name, const std::string& value) {
        tree_.write("sys/devices/" + device_path + "/" + name, value + "\n");
        return *this;
    }

    // The tty class device <parent>/tty/<name>, with its "device" link to the
    // parent (none for a virtual terminal, whose parent is "virtual"), its
    // /sys/class/tty and /sys/dev/char links, and its node in /dev: a
    // character device with that number, as devtmpfs makes it (never
    // opened here). Making one needs root; without it the tree says why.
    sysfs_tree& tty(const std::string& parent, const std::string& name, unsigned major, unsigned minor) {
        const std::string at = "sys/devices/" + parent + "/tty/" + name;
        tree_.write(at + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
        if (parent != "virtual") {
            tree_.link(at + "/device", "sys/devices/" + parent);
        }
        tree_.link("sys/class/tty/" + name, at);
        tree_.link("sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor), at);
        const std::filesystem::path node = dev() / name;
        std::filesystem::create_directories(node.parent_path());
        if (::mknod(node.c_str(), S_IFCHR | 0660, ::makedev(major, minor)) != 0 && !nodes_unavailable_) {
            nodes_unavailable_ = std::string("mknod ") + node.string() + ": " + std::strerror(errno);
        }
        return *this;
    }

    // The entry that the USB core makes for a device or an interface in
    // /sys/bus/usb/devices: a link named as the directory, to it.
    sysfs_tree& usb_entry(const std::string& device_path) {
        const std::string name = std::filesystem::path(device_path).filename().string();
        tree_.link("sys/bus/usb/devices/" + name, "sys/devices/" + device_path);
        return *this;
    }

    // A module that the kernel has loaded: /sys/module/<name>.
    sysfs_tree& loaded_module(const std::string& name) {
        std::filesystem::create_directories(sysfs() / "module" / name);
        return *this;
    }

    // Why the device nodes could not be made, or nothing.
    [[nodiscard]] const std::optional<std::string>& nodes_unavailable() const { return nodes_unavailable_; }

    // A udev link in /dev/serial/by-id or by-path ("by-id/usb-FTDI_...").
    sysfs_tree& stable_name(const std::string& kind_and_name, const std::string& tty_name) {
        tree_.link("dev/serial/" + kind_and_name, "dev/" + tty_name);
        return *this;
    }

private:
    scratch_tree tree_;
    std::optional<std::string> nodes_unavailable_;
};

}  // namespace trajet_test
