/*
 * Unit tests of trajet::run_dialogue against a fake_console that records standard output, standard
 * error and each read, with the port source and the pause swapped for lambdas that count calls and
 * snapshot the output. Building a `run` performs the whole dialogue, so the tests only inspect its
 * fields afterwards. The cases cover the complete dialogue, discovery exceptions mapped to exit
 * statuses and messages, each kind of bad line_read mapped to a status and message with no pause,
 * and an output failure at either write. The snapshots out_at_read and output_at_pause check the
 * order of effects: ports line and prompt before the read, echo before the pause.
 */
#include "dialogue.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using trajet::exit_status;
using trajet::line_read;
using trajet::line_status;

// The exact prompt printed after the ports line, final newline included; the expected outputs
// below concatenate it.
std::string prompt_line() {
    return "Pour quitter le programme appuyer sur une touche du clavier\n";
}

// A console over strings. Standard input is a list of reads; standard output
// takes `room` bytes, then fails with ENOSPC, as write(2) does on a full disk
// or /dev/full. What the real system answers for each broken stream (ENOSPC,
// EPIPE from a pipe with no reader, EBADF, EIO from a terminal whose other
// end is gone, EISDIR) is a row of the streams table, run on the built
// program (trajet_streams_test.cpp).
class fake_console final : public trajet::console {
public:
    // The reads are served in order, one per read_line call.
    explicit fake_console(std::vector<line_read> input) : reads(std::move(input)) {}

    // A text is kept whole or refused whole, so no partial line is ever stored. Example: room 0
    // refuses the very first write; room equal to the length of the ports line plus the prompt
    // accepts both and refuses the echo.
    [[nodiscard]] std::error_code write_out(std::string_view text) override {
        if (out.size() + text.size() > room) {
            return {ENOSPC, std::generic_category()};
        }
        out += text;
        return {};
    }
    // Standard error never fails here, so every message the dialogue reports ends up in err.
    [[nodiscard]] std::error_code write_err(std::string_view text) override {
        err += text;
        return {};
    }
    // The snapshot and the count are taken before the emptiness check, so a read that finds
    // nothing left still counts. With the list used up it returns a default line_read, which the
    // end_of_input case below shows is reported as end of input.
    [[nodiscard]] line_read read_line() override {
        out_at_read = out;
        ++reads_taken;
        if (reads.empty()) {
            return {};
        }
        line_read next = reads.front();
        // reads_taken, not the size of this vector, tells the tests how many reads were asked for.
        reads.erase(reads.begin());
        return next;
    }

    std::string out;
    std::string err;
    // npos means no limit; run overwrites it before the dialogue starts.
    std::size_t room = std::string::npos;
    int reads_taken = 0;
    // Stays empty if read_line is never called, so "never read" differs from "read with nothing
    // written yet".
    std::optional<std::string> out_at_read;
    std::vector<line_read> reads;
};

// A line read successfully: line status and text, with an empty error code.
line_read line(std::string text) {
    return {line_status::line, std::move(text), {}};
}

// One run of the dialogue, with what it did recorded.
struct run {
    // The dialogue runs to its end inside the constructor, so every field is final once a run
    // exists. By default the port source returns an empty list and output has no limit.
    explicit run(
        std::vector<line_read> input, trajet::port_source ports = [] { return discovery::port_list{}; },
        std::size_t room = std::string::npos)
        : io(std::move(input)) {
        io.room = room;
        // The port wrapper counts before delegating, so a source that throws is still counted
        // once. The pause lambda never sleeps: it records the duration and copies the output as it
        // stands at that moment.
        status = trajet::run_dialogue(
            io,
            [&] {
                ++port_calls;
                return ports();
            },
            [&](std::chrono::milliseconds time) {
                pauses.push_back(time);
                output_at_pause = io.out;
            });
    }

    fake_console io;
    exit_status status{};
    int port_calls = 0;
    std::vector<std::chrono::milliseconds> pauses;
    std::string output_at_pause;
};

// The ports keep the order the source gave (COM3 before COM10). The echo has two spaces after the
// equals sign.
TEST(dialogue, complete_run_lists_ports_prompts_echoes_and_pauses_one_second) {
    const run r({line("42")}, [] { return discovery::port_list{"COM3", "COM10"}; });
    const std::string expected = "['COM3', 'COM10']\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  42\n";
    EXPECT_EQ(r.io.out, expected);
    EXPECT_EQ(r.io.err, "");
    EXPECT_EQ(r.status, exit_status::done);
    EXPECT_EQ(r.port_calls, 1);
    // Both the ports line and the prompt must already be written when the line is read.
    EXPECT_EQ(r.io.out_at_read, "['COM3', 'COM10']\n" + prompt_line()) << "both lines are out before the read";
    // Exactly one pause, of one second.
    ASSERT_EQ(r.pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(r.output_at_pause, expected) << "the echo must be out before the pause";
}

// No port gives "[]". For " +007 ", the surrounding spaces, the plus sign and the leading zeros
// are dropped, so the echo is 7.
TEST(dialogue, no_port_shows_empty_list_and_goes_on) {
    const run r({line(" +007 ")});
    EXPECT_EQ(r.io.out, "[]\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  7\n");
    EXPECT_EQ(r.status, exit_status::done);
}

// "1_000" is echoed as 1000, and the second line "8" is never asked for.
TEST(dialogue, reads_one_line_only) {
    const run r({line("1_000"), line("8")});
    EXPECT_EQ(r.io.out, "[]\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  1000\n");
    EXPECT_EQ(r.io.reads_taken, 1);
}

struct discovery_failure_case {
    const char* label;
    trajet::port_source ports;
    exit_status status;
    std::string message;
    // Printing the label keeps gtest from dumping the bytes of the std::function member.
    friend void PrintTo(const discovery_failure_case& c, std::ostream* os) { *os << c.label; }
};

class discovery_failure_test : public testing::TestWithParam<discovery_failure_case> {};

// A discovery failure leaves stdout empty, reads no line and never pauses; only the message
// reaches err.
TEST_P(discovery_failure_test, shows_nothing_reads_nothing_and_says_why) {
    const run r({line("42")}, GetParam().ports);
    EXPECT_EQ(r.io.out, "");
    EXPECT_EQ(r.io.err, GetParam().message);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_TRUE(r.pauses.empty());
    EXPECT_EQ(r.io.reads_taken, 0);
}

// An unsupported platform and a runtime_error both give discovery_failed, while bad_alloc gives
// internal_failure. The control byte in the runtime_error text must come out as a literal
// backslash sequence in the message.
INSTANTIATE_TEST_SUITE_P(
    failures, discovery_failure_test,
    testing::Values(
        discovery_failure_case{"unsupported", []() -> discovery::port_list { throw discovery::unsupported_platform(); },
                               exit_status::discovery_failed, "trajet: Unsupported platform\n"},
        discovery_failure_case{"facility",
                               []() -> discovery::port_list { throw std::runtime_error("pilote\x1b[2J en panne"); },
                               exit_status::discovery_failed, "trajet: pilote\\x1b[2J en panne\n"},
        discovery_failure_case{"out_of_memory", []() -> discovery::port_list { throw std::bad_alloc(); },
                               exit_status::internal_failure, "trajet: m\xc3\xa9moire insuffisante\n"}),
    [](const auto& test) { return std::string(test.param.label); });

struct bad_input_case {
    const char* label;
    line_read input;
    exit_status status;
    std::string message;
    friend void PrintTo(const bad_input_case& c, std::ostream* os) { *os << c.label; }
};

class bad_input_test : public testing::TestWithParam<bad_input_case> {};

// Whatever the bad input, stdout holds exactly the ports line and the prompt, with no echo and no
// pause.
TEST_P(bad_input_test, ends_before_the_echo_with_no_pause) {
    const run r({GetParam().input});
    EXPECT_EQ(r.io.out, "[]\n" + prompt_line());
    EXPECT_EQ(r.io.err, GetParam().message);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_TRUE(r.pauses.empty());
}

// End of input, an interrupted read and any line that is no number give no_trip_number. A read
// error gives input_failed with the error's text, and out of memory gives internal_failure. A
// rejected line is quoted, with control bytes and quotes escaped by a backslash: l'un shows as
// 'l\'un'.
INSTANTIATE_TEST_SUITE_P(
    inputs, bad_input_test,
    testing::Values(
        bad_input_case{"end_of_input",
                       {},
                       exit_status::no_trip_number,
                       "trajet: aucun num\xc3\xa9ro de trajet : l'entr\xc3\xa9"
                       "e standard est termin\xc3\xa9"
                       "e\n"},
        bad_input_case{"read_error",
                       {line_status::read_error, "", std::error_code(EIO, std::generic_category())},
                       exit_status::input_failed,
                       "trajet: impossible de lire l'entr\xc3\xa9"
                       "e standard : Input/output error\n"},
        // Ctrl+C at a Windows console, in a process that ignores it.
        bad_input_case{"interrupted",
                       {line_status::interrupted, "", {}},
                       exit_status::no_trip_number,
                       "trajet: aucun num\xc3\xa9ro de trajet : la lecture a \xc3\xa9t\xc3\xa9 interrompue (Ctrl+C)\n"},
        bad_input_case{"line_too_long_for_memory",
                       {line_status::out_of_memory, "", {}},
                       exit_status::internal_failure,
                       "trajet: m\xc3\xa9moire insuffisante pour lire la ligne de l'entr\xc3\xa9"
                       "e standard\n"},
        bad_input_case{"bare_enter", line(""), exit_status::no_trip_number,
                       "trajet: ce n'est pas un num\xc3\xa9ro de trajet : ''\n"},
        bad_input_case{"letter", line("a"), exit_status::no_trip_number,
                       "trajet: ce n'est pas un num\xc3\xa9ro de trajet : 'a'\n"},
        bad_input_case{"inner_space", line("1 2"), exit_status::no_trip_number,
                       "trajet: ce n'est pas un num\xc3\xa9ro de trajet : '1 2'\n"},
        bad_input_case{"escape_sequence", line("\x1b[31m1"), exit_status::no_trip_number,
                       "trajet: ce n'est pas un num\xc3\xa9ro de trajet : '\\x1b[31m1'\n"},
        bad_input_case{"quote", line("l'un"), exit_status::no_trip_number,
                       "trajet: ce n'est pas un num\xc3\xa9ro de trajet : 'l\\'un'\n"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(dialogue, output_that_cannot_be_written_is_a_failure_at_either_write) {
    // The byte count of the ports line plus the prompt, so with this room the echo is the first
    // write that does not fit.
    const std::size_t before_echo = ("[]\n" + prompt_line()).size();
    // With room 0 the ports line already fails, before any read (reads_taken 0). With room
    // before_echo the failure comes at the echo, after exactly one read. Both must give
    // output_failed and the same message.
    for (const std::size_t room : {std::size_t{0}, before_echo}) {
        const run r(
            {line("42"), line("8")}, [] { return discovery::port_list{}; }, room);
        EXPECT_EQ(r.status, exit_status::output_failed) << "room " << room;
        EXPECT_EQ(r.io.err,
                  "trajet: impossible d'\xc3\xa9"
                  "crire sur la sortie standard\n");
        EXPECT_TRUE(r.pauses.empty());
        EXPECT_EQ(r.io.reads_taken, room == 0 ? 0 : 1) << "the line is read only once the prompt is out";
    }
}

}  // namespace
