#include "dialogue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using trajet::exit_status;

std::string prompt_line() {
    return "Pour quitter le programme appuyer sur une touche du clavier\n";
}

// One run of the dialogue over string streams, with what it did recorded.
struct run {
    explicit run(const std::string& input, trajet::port_source ports = [] { return discovery::port_list{}; })
        : in(input) {
        status = trajet::run_dialogue(
            in, out, err,
            [&] {
                ++port_calls;
                return ports();
            },
            [&](std::chrono::milliseconds time) {
                pauses.push_back(time);
                output_at_pause = out.str();
            });
    }

    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    exit_status status{};
    int port_calls = 0;
    std::vector<std::chrono::milliseconds> pauses;
    std::string output_at_pause;
};

TEST(dialogue, complete_run_lists_ports_prompts_echoes_and_pauses_one_second) {
    const run r("42\n", [] { return discovery::port_list{"COM3", "COM10"}; });
    const std::string expected = "['COM3', 'COM10']\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  42\n";
    EXPECT_EQ(r.out.str(), expected);
    EXPECT_EQ(r.err.str(), "");
    EXPECT_EQ(r.status, exit_status::done);
    EXPECT_EQ(r.port_calls, 1);
    ASSERT_EQ(r.pauses, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(r.output_at_pause, expected) << "the echo must be out before the pause";
}

TEST(dialogue, no_port_shows_empty_list_and_goes_on) {
    const run r(" +007 \n");
    EXPECT_EQ(r.out.str(), "[]\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  7\n");
    EXPECT_EQ(r.status, exit_status::done);
}

TEST(dialogue, last_line_without_line_break_is_read_and_only_the_first_line_is_taken) {
    EXPECT_EQ(run("-0").out.str(), "[]\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  0\n");
    run two("1_000\n8\n");
    EXPECT_EQ(two.out.str(), "[]\n" + prompt_line() + "Num\xc3\xa9ro du trajet =  1000\n");
    std::string rest;
    std::getline(two.in, rest);
    EXPECT_EQ(rest, "8");
}

struct discovery_failure_case {
    const char* label;
    trajet::port_source ports;
    std::string message;
    friend void PrintTo(const discovery_failure_case& c, std::ostream* os) { *os << c.label; }
};

class discovery_failure_test : public testing::TestWithParam<discovery_failure_case> {};

TEST_P(discovery_failure_test, shows_nothing_reads_nothing_and_says_why) {
    run r("42\n", GetParam().ports);
    EXPECT_EQ(r.out.str(), "");
    EXPECT_EQ(r.err.str(), GetParam().message);
    EXPECT_EQ(r.status, exit_status::discovery_failed);
    EXPECT_TRUE(r.pauses.empty());
    std::string unread;
    std::getline(r.in, unread);
    EXPECT_EQ(unread, "42");
}

INSTANTIATE_TEST_SUITE_P(
    failures, discovery_failure_test,
    testing::Values(
        discovery_failure_case{"unsupported", [] () -> discovery::port_list { throw discovery::unsupported_platform(); },
                               "trajet: Unsupported platform\n"},
        discovery_failure_case{"facility", [] () -> discovery::port_list { throw std::runtime_error("pilote\x1b[2J en panne"); },
                               "trajet: pilote\\x1b[2J en panne\n"}),
    [](const auto& test) { return std::string(test.param.label); });

struct bad_input_case {
    const char* label;
    std::string input;
    std::string message;
    friend void PrintTo(const bad_input_case& c, std::ostream* os) { *os << c.label; }
};

class bad_input_test : public testing::TestWithParam<bad_input_case> {};

TEST_P(bad_input_test, ends_before_the_echo_with_no_pause) {
    const run r(GetParam().input);
    EXPECT_EQ(r.out.str(), "[]\n" + prompt_line());
    EXPECT_EQ(r.err.str(), GetParam().message);
    EXPECT_EQ(r.status, exit_status::no_trip_number);
    EXPECT_TRUE(r.pauses.empty());
}

INSTANTIATE_TEST_SUITE_P(
    inputs, bad_input_test,
    testing::Values(
        bad_input_case{"end_of_input", "", "trajet: aucun num\xc3\xa9ro de trajet : l'entr\xc3\xa9" "e standard est termin\xc3\xa9" "e\n"},
        bad_input_case{"bare_enter", "\n", "trajet: ce n'est pas un num\xc3\xa9ro de trajet : ''\n"},
        bad_input_case{"letter", "a\n", "trajet: ce n'est pas un num\xc3\xa9ro de trajet : 'a'\n"},
        bad_input_case{"inner_space", "1 2\n", "trajet: ce n'est pas un num\xc3\xa9ro de trajet : '1 2'\n"},
        bad_input_case{"escape_sequence", "\x1b[31m1\n", "trajet: ce n'est pas un num\xc3\xa9ro de trajet : '\\x1b[31m1'\n"},
        bad_input_case{"quote", "l'un\n", "trajet: ce n'est pas un num\xc3\xa9ro de trajet : 'l\\'un'\n"}),
    [](const auto& test) { return std::string(test.param.label); });

// Accepts `room` bytes, then fails every write, as a full disk or a pipe
// with no reader does.
class failing_buffer final : public std::streambuf {
public:
    explicit failing_buffer(std::size_t room) : room_(room) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        if (written_.size() >= room_) {
            return traits_type::eof();
        }
        written_ += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t room_;
    std::string written_;
};

TEST(dialogue, output_that_cannot_be_written_is_a_failure_at_either_write) {
    const std::size_t before_echo = ("[]\n" + prompt_line()).size();
    for (const std::size_t room : {std::size_t{0}, before_echo}) {
        failing_buffer buffer(room);
        std::ostream out(&buffer);
        std::istringstream in("42\n8\n");
        std::ostringstream err;
        bool paused = false;
        const exit_status status = trajet::run_dialogue(
            in, out, err, [] { return discovery::port_list{}; }, [&](std::chrono::milliseconds) { paused = true; });
        EXPECT_EQ(status, exit_status::output_failed) << "room " << room;
        EXPECT_EQ(err.str(), "trajet: impossible d'\xc3\xa9" "crire sur la sortie standard\n");
        EXPECT_FALSE(paused);
        std::string next;
        std::getline(in, next);
        EXPECT_EQ(next, room == 0 ? "42" : "8") << "the line is read only once the prompt is out";
    }
}

}  // namespace
