#pragma once

// The comparison of two terminal settings, for tests that show a probe left
// a line's settings as they were.

#include <algorithm>
#include <iterator>

#include <termios.h>

namespace trajet_test {

// Whether two terminal settings are the same, field by field (the struct
// has padding, so its bytes cannot be compared).
inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

}  // namespace trajet_test
