#pragma once

// A pseudo-terminal from the machine's devpts, both ends held by the test
// until it closes one or the object goes.

#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

namespace trajet_test {

class pty {
public:
    pty() {
        std::array<char, 256> name{};
        if (::openpty(&master_, &slave_, name.data(), nullptr, nullptr) != 0) {
            throw std::system_error(errno, std::generic_category(), "openpty");
        }
        name_ = name.data();
    }
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;
    pty(pty&&) = delete;
    pty& operator=(pty&&) = delete;
    ~pty() {
        close_slave();
        close_master();
    }

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] int master() const { return master_; }
    [[nodiscard]] int slave() const { return slave_; }

    // The slave's node, as stat gives it.
    [[nodiscard]] struct stat node() const {
        struct stat found {};
        if (::stat(name_.c_str(), &found) != 0) {
            throw std::system_error(errno, std::generic_category(), "stat " + name_);
        }
        return found;
    }

    // Closes the master, which hangs the line up for whoever has the slave
    // open.
    void close_master() noexcept { close_end(master_); }
    // Closes this process's descriptor on the slave, so that only other
    // processes hold the terminal.
    void close_slave() noexcept { close_end(slave_); }

private:
    static void close_end(int& fd) noexcept {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

}  // namespace trajet_test
