// The built trajet program under bad input and broken streams, case by case:
// its exact standard output and error, its status, and whether it paused.
// Each run is traced for sleeps (strace), or run under valgrind when
// TRAJET_TEST_WRAPPER=valgrind, in a private /dev with no device at all.

#include "private_dev.hpp"
#include "pty.hpp"
#include "scratch_tree.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using trajet_test::program_result;
using trajet_test::program_run;
using trajet_test::stream_end;

// In the private /dev there is no device, so every run prints an empty list and then the prompt
// before it reads.
std::string lines_before_input() {
    return "[]\nPour quitter le programme appuyer sur une touche du clavier\n";
}
// shown must already be quoted and escaped exactly as the program prints it.
std::string rejected(const std::string& shown) {
    return "trajet: ce n'est pas un num\xc3\xa9ro de trajet : " + shown + "\n";
}
// The same message for every broken output stream: full device, closed, or reader gone.
std::string no_output() {
    return "trajet: impossible d'\xc3\xa9"
           "crire sur la sortie standard\n";
}
std::string end_of_input() {
    return "trajet: aucun num\xc3\xa9ro de trajet : l'entr\xc3\xa9"
           "e standard est termin\xc3\xa9"
           "e\n";
}
// reason is the system's error text, for example "Is a directory" when standard input is a
// directory.
std::string cannot_read(const std::string& reason) {
    return "trajet: impossible de lire l'entr\xc3\xa9"
           "e standard : " +
           reason + "\n";
}
std::string out_of_memory() {
    return "trajet: m\xc3\xa9moire insuffisante pour lire la ligne de l'entr\xc3\xa9"
           "e standard\n";
}
// A line of 10,000,004 bytes: a minus sign, three zeros and ten million sevens. It is accepted and
// echoed as the minus sign and the sevens, so neither the length nor the leading zeros cause a
// rejection.
std::string ten_megabytes_of_digits() {
    return "-000" + std::string(10'000'000, '7');
}
// Ten million bytes with one escape byte in the middle. The error must quote the whole line with
// that byte escaped.
std::string ten_megabytes_of_garbage() {
    return std::string(5'000'000, '1') + "\x1b" + std::string(5'000'000, 'z');
}

enum class input_from {
    pipe,
    closed,
    directory,      // read gives EISDIR
    terminal_gone,  // the master of a pty whose slave has closed: read gives EIO
};
// reader_gone is a pipe whose read end is closed; full_device is /dev/full, opened before the
// private /dev hides it.
enum class output_to { pipe, closed, reader_gone, full_device };

struct stream_case {
    std::string label;
    std::string input;
    input_from source = input_from::pipe;
    output_to output = output_to::pipe;
    // The exact exit status expected from the program.
    int status = 0;
    std::optional<std::string> echo;  // the canonical number echoed, if any
    std::string err;                  // the exact standard error
    long memory_mib = 0;              // a limit on the program's address space, if not 0
    std::size_t sevens = 0;           // digits "7" sent before `input`, made only when the case runs
    friend void PrintTo(const stream_case& c, std::ostream* os) { *os << c.label; }
};

// Pipe in and out, status 0 and an empty standard error. The echo must follow the prompt, and the
// trace must show a one-second pause.
stream_case accepted(std::string label, std::string input, std::string echo) {
    return {std::move(label), std::move(input), input_from::pipe, output_to::pipe, 0, std::move(echo), ""};
}

// Status 2 and no echo, so the trace must show no pause either.
stream_case refused(std::string label, std::string input, const std::string& shown) {
    return {std::move(label), std::move(input), input_from::pipe, output_to::pipe, 2, std::nullopt, rejected(shown)};
}

#if defined(TRAJET_SANITIZED)
// Under a sanitizer build the case with an address-space limit is skipped.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// True only when TRAJET_TEST_WRAPPER is exactly "valgrind"; unset or any other value means strace.
bool under_valgrind() {
    const char* wrapper = std::getenv("TRAJET_TEST_WRAPPER");
    return wrapper != nullptr && std::string_view(wrapper) == "valgrind";
}

class trajet_streams : public testing::TestWithParam<stream_case> {};

TEST_P(trajet_streams, status_output_error_and_pause_are_exact) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    const stream_case& c = GetParam();
    // Each run goes through strace (to see the pause) or valgrind.
    if (under_valgrind()) {
        TRAJET_REQUIRE_PROGRAM("/usr/bin/valgrind", "valgrind");
    } else {
        TRAJET_REQUIRE_PROGRAM("/usr/bin/strace", "strace");
    }
    // Only the case with a memory limit is skipped; every other case still runs under these tools.
    if (c.memory_mib != 0 && (under_valgrind() || sanitized || trajet_test::emulated())) {
        GTEST_SKIP() << "valgrind, the sanitizers and an emulator need far more address space than the limit";
    }
    // Opened before the private /dev hides the machine's: /dev/full, and the
    // standard input of the cases that are no pipe.
    const int full_device = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full_device, 0) << "/dev/full: " << std::strerror(errno);
    // Opened only for the directory case; otherwise -1, which the close after the run checks for.
    const int directory = c.source == input_from::directory ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    std::optional<trajet_test::pty> terminal;
    // The slave side is closed before the program starts, so the master handed over as standard
    // input returns EIO when read. The pty lives in the optional until the test ends, beyond the
    // run.
    if (c.source == input_from::terminal_gone) {
        terminal.emplace().close_slave();
    }
    // It must be built after the descriptors above are opened, and it lives until the test ends,
    // so the program lists no device.
    const trajet_test::private_dev dev;

    // Holds strace's log. It is created under valgrind too, where it stays unused.
    const trajet_test::scratch_tree scratch;  // for strace's log
    program_run run;
    if (under_valgrind()) {
        // No gdbserver: its FIFOs in /tmp are named by the process id, which
        // is the same in every test's PID namespace, so tests that run side
        // by side would take each other's.
        run.command = {"/usr/bin/valgrind", "-q", "--vgdb=no", "--error-exitcode=99", "--leak-check=full"};
    } else {
        // -f follows every thread and child, -qq silences strace's own notices, only the two sleep
        // calls are traced, and -o sends the trace to a file instead of mixing it into the
        // program's standard error.
        run.command = {"/usr/bin/strace",         "-f", "-qq", "-e", "trace=nanosleep,clock_nanosleep", "-o",
                       scratch.file("strace.log")};
    }
    const std::vector<std::string> program = trajet_test::program_command(TRAJET_PROGRAM);
    // The program's own command follows the wrapper's arguments, so the wrapper runs it.
    run.command.insert(run.command.end(), program.begin(), program.end());
    // The sevens are built here, just before the run, and go ahead of the case's input.
    run.input = std::string(c.sevens, '7') + c.input;
    run.address_space_mib = c.memory_mib;
    // Maps each source onto a stream_end; the descriptor cases hand over the descriptor opened
    // above.
    switch (c.source) {
    case input_from::pipe: run.in = stream_end::pipe; break;
    case input_from::closed: run.in = stream_end::closed; break;
    case input_from::directory:
        run.in = stream_end::descriptor;
        run.in_descriptor = directory;
        break;
    case input_from::terminal_gone:
        run.in = stream_end::descriptor;
        run.in_descriptor = terminal->master();
        break;
    }
    switch (c.output) {
    case output_to::pipe: run.out = stream_end::pipe; break;
    case output_to::closed: run.out = stream_end::closed; break;
    case output_to::reader_gone: run.out = stream_end::broken_pipe; break;
    case output_to::full_device:
        run.out = stream_end::descriptor;
        run.out_descriptor = full_device;
        break;
    }
    // The descriptors are closed only after the run has finished with them.
    const program_result r = trajet_test::run_program(run);
    ::close(full_device);
    if (directory >= 0) {
        ::close(directory);
    }

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Standard output is compared only for a pipe, the one output the test can read back.
    if (c.output == output_to::pipe) {
        EXPECT_EQ(r.out, lines_before_input() + (c.echo ? "Num\xc3\xa9ro du trajet =  " + *c.echo + "\n" : ""));
    }
    if (!under_valgrind()) {
        // The regex matches both traced calls, because "nanosleep(" is also the end of
        // "clock_nanosleep(". It looks only for a sleep of exactly 1 s and 0 ns.
        const std::string trace = scratch.read("strace.log");
        const bool paused = std::regex_search(trace, std::regex("nanosleep\\(.*tv_sec=1, tv_nsec=0"));
        // A pause is expected only when a number was echoed and the status is 0. Every rejected
        // line and every broken stream must end without sleeping.
        EXPECT_EQ(paused, c.echo.has_value() && c.status == 0) << trace;
    }
}

// Accepted: CRLF endings, a missing final line break, a second line left unread, and input
// starting with a UTF-8 or UTF-16LE byte order mark, both decoded to "42". The ten megabytes of
// digits are accepted too.
INSTANTIATE_TEST_SUITE_P(accepted_lines, trajet_streams,
                         testing::Values(accepted("plain", "42\n", "42"),
                                         accepted("spaces_sign_zeros", " +007 \n", "7"),
                                         accepted("minus_zero", "-0\n", "0"), accepted("underscore", "1_000\n", "1000"),
                                         accepted("negative", "-12\n", "-12"), accepted("crlf", "42\r\n", "42"),
                                         accepted("no_final_line_break", "42", "42"),
                                         accepted("only_first_line_read", "5\nabc\n", "5"),
                                         // As Notepad and PowerShell 5.1 write a file.
                                         accepted("utf8_byte_order_mark",
                                                  "\xef\xbb\xbf"
                                                  "42\n",
                                                  "42"),
                                         accepted("utf16le_byte_order_mark",
                                                  std::string("\xff\xfe"
                                                              "4\0"
                                                              "2\0"
                                                              "\r\0\n\0",
                                                              10),
                                                  "42"),
                                         accepted("ten_megabytes_of_digits", ten_megabytes_of_digits() + "\n",
                                                  "-" + std::string(10'000'000, '7'))),
                         [](const auto& test) { return test.param.label; });

INSTANTIATE_TEST_SUITE_P(
    rejected_lines, trajet_streams,
    testing::Values(refused("bare_enter", "\n", "''"), refused("carriage_return_only", "\r\n", R"('\r')"),
                    refused("spaces", "    \n", "'    '"), refused("letters", "abc\n", "'abc'"),
                    refused("decimal", "1.5\n", "'1.5'"), refused("inner_space", "1 2\n", "'1 2'"),
                    refused("double_underscore", "1__0\n", "'1__0'"), refused("leading_underscore", "_1\n", "'_1'"),
                    refused("trailing_underscore", "1_\n", "'1_'"), refused("plus_alone", "+\n", "'+'"),
                    refused("minus_alone", "-\n", "'-'"), refused("two_signs", "+-1\n", "'+-1'"),
                    refused("double_minus", "--1\n", "'--1'"), refused("hexadecimal", "0x10\n", "'0x10'"),
                    refused("exponent", "1e3\n", "'1e3'"),
                    refused("arabic_indic_digits", "\xd9\xa4\xd9\xa2\n", "'\xd9\xa4\xd9\xa2'"),
                    refused("nul_inside",
                            std::string("4\0"
                                        "2\n",
                                        4),
                            R"('4\x002')"),
                    refused("invalid_utf8",
                            "4\xff"
                            "2\n",
                            R"('4\xff2')"),
                    refused("no_break_space",
                            "\xc2\xa0"
                            "42\n",
                            R"('\u00a042')"),
                    refused("escape_sequence", "\x1b[31m42\n", R"('\x1b[31m42')"),
                    refused("byte_order_mark_inside",
                            "4\xef\xbb\xbf"
                            "2\n",
                            R"('4\ufeff2')"),
                    refused("byte_order_mark_alone", "\xef\xbb\xbf\n", "''"),
                    refused("ten_megabytes_of_garbage", ten_megabytes_of_garbage() + "\n",
                            "'" + std::string(5'000'000, '1') + "\\x1b" + std::string(5'000'000, 'z') + "'")),
    [](const auto& test) { return test.param.label; });

// End of input, from an empty pipe or a closed stdin, gives status 2. A read error gives 4 with
// the system's text, and out of memory gives 5. Every output failure gives 3, even with the valid
// line "42". The large case sends 40 << 20 = 41,943,040 sevens under a 32 MiB address-space limit,
// so the line cannot be held.
INSTANTIATE_TEST_SUITE_P(
    broken_streams, trajet_streams,
    testing::Values(
        stream_case{"no_input", "", input_from::pipe, output_to::pipe, 2, std::nullopt, end_of_input()},
        stream_case{"stdin_closed", "", input_from::closed, output_to::pipe, 2, std::nullopt, end_of_input()},
        stream_case{"stdin_a_directory", "", input_from::directory, output_to::pipe, 4, std::nullopt,
                    cannot_read("Is a directory")},
        stream_case{"stdin_terminal_gone", "", input_from::terminal_gone, output_to::pipe, 4, std::nullopt,
                    cannot_read("Input/output error")},
        stream_case{"line_larger_than_memory", "\n", input_from::pipe, output_to::pipe, 5, std::nullopt,
                    out_of_memory(), 32, std::size_t{40} << 20U},
        stream_case{"stdout_full", "42\n", input_from::pipe, output_to::full_device, 3, std::nullopt, no_output()},
        stream_case{"stdout_closed", "42\n", input_from::pipe, output_to::closed, 3, std::nullopt, no_output()},
        stream_case{"stdout_reader_gone", "42\n", input_from::pipe, output_to::reader_gone, 3, std::nullopt,
                    no_output()}),
    [](const auto& test) { return test.param.label; });

}  // namespace
