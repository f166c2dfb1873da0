// Reads the kernel's list of tty drivers, /proc/tty/drivers, as its own code
// prints it.

#include "linux/tty_drivers.hpp"

#include "linux/kernel_text.hpp"
#include "whole_number.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <system_error>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace discovery::detail {
namespace {

// Takes only lines of exactly five fields whose second starts with "/dev/". For example, "serial
// /dev/ttyS 4 64-95 serial" gives name "serial", node "ttyS", major 4, minors 64 to 95 and type
// "serial".
std::optional<tty_driver_range> parse_line(std::string_view line) {
    const std::vector<std::string_view> field = words(line);
    if (field.size() != 5 || field[1].substr(0, 5) != "/dev/") {
        return std::nullopt;
    }
    tty_driver_range range;
    range.type = field[4];
    range.name = field[0];
    range.node = field[1].substr(5);
    // With no dash, as in "ttyprintk /dev/ttyprintk 5 3 console", find gives npos, so the first
    // and the last minor are both read from "3".
    const std::size_t dash = field[3].find('-');
    const std::string_view first = field[3].substr(0, dash);
    const std::string_view last = dash == std::string_view::npos ? first : field[3].substr(dash + 1);
    // A field that is not a decimal number, or a range given high to low, drops the whole line.
    if (!parse_whole(field[2], range.major, 10) || !parse_whole(first, range.first_minor, 10) ||
        !parse_whole(last, range.last_minor, 10) || range.last_minor < range.first_minor) {
        return std::nullopt;
    }
    return range;
}

// Whether a terminal's device in sysfs is one of a driver's: named after
// its nodes, with its number unless the driver makes one node
// (tty_line_name in drivers/tty/tty_io.c), a '/' in the name becoming '!'
// in sysfs (kobject_set_name_vargs in lib/kobject.c).
bool named_after(std::string_view entry, const tty_driver_range& range) {
    // A node of "/dev/" alone leaves this empty, and an empty prefix would match any name made
    // only of digits.
    if (range.node.empty()) {
        return false;
    }
    std::string node = range.node;
    std::replace(node.begin(), node.end(), '/', '!');
    // For node "ttyUSB", "ttyUSB0" matches but "ttyUSB0a" does not. A name equal to the node
    // itself, as a driver with one node gives, matches because nothing follows it.
    return entry.starts_with(node) && std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(node.size()), entry.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Drivers keep the order of the text; a line that parse_line refuses is skipped, so empty text
// gives an empty list.
std::vector<tty_driver_range> parse_tty_drivers(std::string_view text) {
    std::vector<tty_driver_range> drivers;
    for_each_line(text, [&](std::string_view line) {
        if (std::optional<tty_driver_range> range = parse_line(line)) {
            drivers.push_back(std::move(*range));
        }
    });
    return drivers;
}

// The first driver in list order whose major and minor range hold the number is the one taken.
std::string_view tty_driver_type(const std::vector<tty_driver_range>& drivers, unsigned major, unsigned minor) {
    const auto serving = std::find_if(drivers.begin(), drivers.end(), [&](const tty_driver_range& range) {
        return range.major == major && minor >= range.first_minor && minor <= range.last_minor;
    });
    return serving == drivers.end() ? std::string_view() : std::string_view(serving->type);
}

bool is_tty_major(const std::vector<tty_driver_range>& drivers, unsigned major) {
    return std::any_of(drivers.begin(), drivers.end(),
                       [&](const tty_driver_range& range) { return range.major == major; });
}

std::vector<serial_line_outside> read_serial_lines(const std::filesystem::path& sysfs,
                                                   const std::vector<tty_driver_range>& drivers) {
    // The names of the serial drivers tell which entries can be serial lines
    // (see named_after): only theirs are read, and on a PC most of the list
    // is virtual consoles that no serial driver serves.
    const auto named_as_serial = [&](const std::string& entry) {
        return std::any_of(drivers.begin(), drivers.end(), [&](const tty_driver_range& range) {
            return range.type == "serial" && named_after(entry, range);
        });
    };
    std::vector<serial_line_outside> lines;
    std::error_code failed;
    // An error opening or stepping through class/tty ends the loop quietly, with the lines found
    // so far.
    for (std::filesystem::directory_iterator entry(sysfs / "class" / "tty", failed), end; !failed && entry != end;
         entry.increment(failed)) {
        if (!named_as_serial(entry->path().filename().string())) {
            continue;
        }
        const std::optional<std::string> text = read_attribute((entry->path() / "dev").string());
        const std::optional<dev_t> number = text ? parse_device_number(*text) : std::nullopt;
        // An entry whose dev attribute cannot be read or parsed is skipped.
        if (!number) {
            continue;
        }
        const auto serving = std::find_if(drivers.begin(), drivers.end(), [&](const tty_driver_range& range) {
            return range.major == ::major(*number) && ::minor(*number) >= range.first_minor &&
                   ::minor(*number) <= range.last_minor;
        });
        // The name alone is not enough: the number must also fall to a driver of the serial type.
        if (serving != drivers.end() && serving->type == "serial") {
            // Its node has the device's name, '!' back to '/'
            // (device_get_devnode in drivers/base/core.c).
            std::string node = entry->path().filename().string();
            std::replace(node.begin(), node.end(), '!', '/');
            lines.push_back({"/dev/" + node, serving->name});
        }
    }
    std::sort(lines.begin(), lines.end(),
              [](const serial_line_outside& a, const serial_line_outside& b) { return a.name < b.name; });
    return lines;
}

bool kept_drivers_hold(const std::vector<tty_driver_range>& drivers, const std::string& sysfs, dev_t device,
                       bool on_devpts) {
    // The same first-match rule as tty_driver_type, so both answers agree on which driver serves
    // the number.
    const auto serving = std::find_if(drivers.begin(), drivers.end(), [&](const tty_driver_range& range) {
        return range.major == ::major(device) && ::minor(device) >= range.first_minor &&
               ::minor(device) <= range.last_minor;
    });
    if (serving == drivers.end()) {
        return false;
    }
    if (on_devpts) {
        return true;
    }
    std::array<char, 256> target{};
    const std::string link = char_device_path(sysfs, device);
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    // readlink writes no terminating zero, and a length that fills the buffer may be cut short, so
    // such a target is refused rather than matched in part.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return false;
    }
    const std::string_view path(target.data(), static_cast<std::size_t>(length));
    // For a target such as "../../devices/pnp0/00:04/tty/ttyS0", the name is "ttyS0" and the last
    // part of the directory is "tty", and "ttyS0" is then checked against the driver's node
    // "ttyS".
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::string_view directory = path.substr(0, path.rfind('/'));
    return directory.substr(directory.rfind('/') + 1) == "tty" && named_after(name, *serving);
}

bool is_kernel_terminal(std::string_view type) {
    // The "system:" prefix covers types such as "system:/dev/tty". substr on a shorter type just
    // returns the whole string, so no length check is needed.
    return type == "console" || type == "system" || type.substr(0, 7) == "system:";
}

}  // namespace discovery::detail
