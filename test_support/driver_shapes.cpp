// Preloaded into a program under test (LD_PRELOAD), it makes the
// pseudo-terminals named in TRAJET_DRIVER_SHAPES answer TIOCGSERIAL and
// TIOCMGET as a given Linux driver does, so that the program meets the
// answers of hardware this machine does not have. Everything else goes to
// the real ioctl. Example: TRAJET_DRIVER_SHAPES=ttyS3=uart_without_chip,ttyUSB0=usb_serial
//
// The program no longer asks TIOCGSERIAL, but each shape still answers it as
// its driver does: a rule built on the serial type again (PORT_UNKNOWN for
// cdc-acm and usb-serial) would leave the USB ports out of the list here too.
//
// Shapes, with the kernel code whose answers they give:
//   uart_without_chip  serial_core.c: type PORT_UNKNOWN; uart_tiocmget -EIO
//                      once uart_startup has set TTY_IO_ERROR
//   uart_16550a        serial_core.c: type PORT_16550A; the modem lines
//   pl011              serial_core.c with amba-pl011.c: type PORT_AMBA
//   cdc_acm            cdc-acm.c get_serial_info leaves the type 0
//                      (PORT_UNKNOWN); acm_tty_tiocmget gives the lines
//   usb_serial         usb-serial.c serial_get_serial sets no type (ftdi_sio,
//                      cp210x, ch341, pl2303…); the driver gives the lines
//   no_serial_queries  a driver with neither get_serial nor tiocmget:
//                      tty_io.c answers -ENOTTY to both
//   hung_up            tty_io.c hung_up_tty_ioctl: -EIO to every query

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The shape named for the device behind `fd`, or empty.
std::string shape_of(int fd) {
    const char* shapes = std::getenv("TRAJET_DRIVER_SHAPES");
    if (shapes == nullptr) {
        return {};
    }
    std::array<char, 512> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string_view path(target.data(), static_cast<std::size_t>(length));
    const std::string_view name = path.substr(path.rfind('/') + 1);
    std::string_view rest = shapes;
    while (!rest.empty()) {
        const std::string_view item = rest.substr(0, rest.find(','));
        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == name) {
            return std::string(item.substr(equals + 1));
        }
    }
    return {};
}

int fail(int code) {
    errno = code;
    return -1;
}

int give_serial(void* argument, int type) {
    serial_struct serial{};
    serial.type = type;
    std::memcpy(argument, &serial, sizeof serial);
    return 0;
}

int give_lines(void* argument) {
    const int lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    std::memcpy(argument, &lines, sizeof lines);
    return 0;
}

// The shape's answer, or 1 when the real ioctl must answer.
int shaped_answer(const std::string& shape, unsigned long request, void* argument) {
    if (shape == "hung_up") {
        return fail(EIO);
    }
    if (request == TIOCGSERIAL) {
        if (shape == "uart_16550a") {
            return give_serial(argument, PORT_16550A);
        }
        if (shape == "pl011") {
            return give_serial(argument, PORT_AMBA);
        }
        if (shape == "no_serial_queries") {
            return fail(ENOTTY);
        }
        return give_serial(argument, PORT_UNKNOWN);
    }
    if (request == TIOCMGET) {
        if (shape == "uart_without_chip") {
            return fail(EIO);
        }
        if (shape == "no_serial_queries") {
            return fail(ENOTTY);
        }
        return give_lines(argument);
    }
    return 1;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    // The one argument of every request shaped here is a pointer.
    va_list arguments;
    va_start(arguments, request);               // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    void* argument = va_arg(arguments, void*);  // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    va_end(arguments);                          // NOLINT(cppcoreguidelines-pro-bounds-array-to-pointer-decay)

    if (const std::string shape = shape_of(fd); !shape.empty()) {
        if (const int answer = shaped_answer(shape, request, argument); answer != 1) {
            return answer;
        }
    }
    using ioctl_function = int (*)(int, unsigned long, ...);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how dlsym hands out a function
    static const auto real = reinterpret_cast<ioctl_function>(::dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, argument);
}
