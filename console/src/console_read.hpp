#pragma once

// What a read of the Windows console gave, decided from the call's answer
// alone, so that the rules can be checked on any system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

namespace trajet {

// The first line of bytes read from a pipe or a file, as they come in
// pieces of any size. A byte order mark at the very start is no part of the
// line, as editors write one there (Notepad before Windows 10 1903 and
// PowerShell 5.1's -Encoding UTF8 write EF BB BF; PowerShell 5.1's ">"
// writes UTF-16LE after FF FE): after EF BB BF the bytes are the line's
// UTF-8 as before, and after FF FE (FE FF) they are UTF-16 little (big)
// endian, turned into UTF-8, with a lone surrogate, or a last odd byte, as
// U+FFFD. Without a mark the bytes are the line as they are. The line ends
// at its first LF, which is not part of it; what follows is left.
class input_line {
public:
    // Takes the next bytes of the input; true once the line has ended, and
    // then nothing more is taken.
    bool take(std::string_view bytes);

    // The line, once it has ended or the input has (what a mark began but
    // the input cut short is the line's own bytes); nothing when the input
    // ended before any byte of it, or held a mark alone.
    [[nodiscard]] std::optional<std::string> finish();

private:
    enum class encoding { undecided, utf8, utf16le, utf16be };
    void decide(bool at_end);
    bool take_decided(std::string_view bytes);

    encoding encoding_ = encoding::undecided;
    std::string start_;  // the first bytes, while they may be a mark
    std::string line_;
    std::string unit_;             // a UTF-16 unit's first byte, until its second
    char16_t high_surrogate_ = 0;  // a high surrogate, until its pair
    bool ended_ = false;
    bool any_content_ = false;  // a byte after the mark
};

// `line` with each Backspace (U+0008) applied as a console applies it: it
// and the character before it go, a Backspace at the start alone. A Windows
// console without line input gives Backspace as a character of its own
// ("SetConsoleMode": without ENABLE_LINE_INPUT, ReadConsole returns the
// characters as they are typed, with no editing).
[[nodiscard]] std::string with_backspaces_applied(std::string_view line);

}  // namespace trajet
