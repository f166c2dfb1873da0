// The Windows console's answers to a read, as plain values, built on every
// system so that each can be checked anywhere.

#include "console_read.hpp"

namespace trajet {

console_read_outcome console_read_outcome_of(bool succeeded, std::uint32_t count, std::uint32_t last_error) noexcept {
    // The value of winerror.h, which only Windows has.
    constexpr std::uint32_t error_operation_aborted = 995;
    if (count == 0 && last_error == error_operation_aborted) {
        return console_read_outcome::interrupted;
    }
    if (!succeeded) {
        return console_read_outcome::failure;
    }
    return count == 0 ? console_read_outcome::end_of_input : console_read_outcome::characters;
}

std::size_t console_line_end(std::string_view text) noexcept {
    return text.find_first_of("\r\n");
}

}  // namespace trajet
