#pragma once

// What a read of the Windows console gave, decided from the call's answer
// alone, so that the rules can be checked on any system.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trajet {

enum class console_read_outcome {
    characters,    // the call gave characters
    end_of_input,  // the call succeeded with none
    interrupted,   // Ctrl+C ended the read
    failure,       // the call failed; the last error says why
};

// What ReadConsoleW's answer means: whether it succeeded, how many
// characters it gave, and the last error read right after it (set to 0 just
// before). A read that Ctrl+C ends in processed input mode gives no
// character with ERROR_OPERATION_ABORTED (conhost, microsoft/terminal#334),
// whether the call then reports success or failure.
[[nodiscard]] console_read_outcome console_read_outcome_of(bool succeeded, std::uint32_t count,
                                                           std::uint32_t last_error) noexcept;

// Where the line in `text` ends: its first CR or LF, since Enter gives CR LF
// in line input mode and a lone CR without it; npos while it has not ended.
[[nodiscard]] std::size_t console_line_end(std::string_view text) noexcept;

}  // namespace trajet
