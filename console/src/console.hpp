#pragma once

// Both programs write and read through this console, which gives the standard
// streams as whole texts and lines of UTF-8, so that neither the dialogue nor
// the survey sees the calls of a platform.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace trajet {

// How reading a line of standard input ended.
enum class line_status {
    line,           // a line, without the line break that ended it
    end_of_input,   // the input ended before any character
    read_error,     // the system refused a read; see the error code
    interrupted,    // Ctrl+C ended the read at a Windows console, and the
                    // process outlived it (it ignores Ctrl+C)
    out_of_memory,  // the line is longer than the memory there is to hold it
};

struct line_read {
    line_status status = line_status::end_of_input;
    std::string line;
    std::error_code error;
};

// The program's standard streams, as the dialogue uses them: text written
// whole, and one line read. Writing to a console shows every character as
// written, whatever the console's code page.
class console {
public:
    console() = default;
    console(const console&) = delete;
    console& operator=(const console&) = delete;
    virtual ~console() = default;

    // Writes all of `text` (UTF-8) to standard output before returning, so
    // that it is there for the user before anything is read; gives the
    // system's code when it could not.
    [[nodiscard]] virtual std::error_code write_out(std::string_view text) = 0;

    // The same for standard error.
    [[nodiscard]] virtual std::error_code write_err(std::string_view text) = 0;

    // Reads one line of standard input (UTF-8). A last line that ends
    // without a line break is a line. At a Windows console a line ends at
    // CR, LF or CR LF, whatever the console's mode.
    [[nodiscard]] virtual line_read read_line() = 0;

protected:
    console(console&&) = default;
    console& operator=(console&&) = default;
};

// The process's own standard streams, set up once at start-up.
[[nodiscard]] console& standard_console();

// How many columns a line may fill on the terminal that standard output
// is, as the terminal tells (TIOCGWINSZ; on Windows the console window's
// width, less one: a console that does not process escape sequences moves to
// the next line as soon as the last column is written, so a line that fills
// it would leave an empty line after it), or nothing when standard output is
// no terminal or tells no width.
[[nodiscard]] std::optional<std::size_t> output_line_columns();

// The program's arguments after its name, in UTF-8: on POSIX `argv` as it
// is; on Windows read again from the command line in UTF-16
// (GetCommandLineW), since main's `argv` holds them in the ANSI code page,
// which cannot hold every character and is not UTF-8.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace trajet
