// The system's messages made into one line, from the texts that Windows
// gives in English and in French.

#include "system_message.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <system_error>
#include <string>

namespace {

struct message_case {
    const char* label;
    std::string system_text;  // as FormatMessageW gives it, in UTF-8
    std::string shown;
    friend void PrintTo(const message_case& c, std::ostream* os) { *os << c.label; }
};

class one_line_messages : public testing::TestWithParam<message_case> {};

TEST_P(one_line_messages, drop_the_line_breaks_and_the_final_full_stop) {
    EXPECT_EQ(discovery::detail::one_line_message(GetParam().system_text), GetParam().shown);
}

// The texts are FormatMessageW's real answers (FORMAT_MESSAGE_FROM_SYSTEM |
// FORMAT_MESSAGE_IGNORE_INSERTS, language 0) under Wine 8.0 with LANG=C.UTF-8
// and with LANG=fr_FR.UTF-8, converted to UTF-8; the Wine suite shows the
// whole path on the French one. Every system message ends with CR LF.
INSTANTIATE_TEST_SUITE_P(
    windows, one_line_messages,
    testing::Values(message_case{"access_denied_english", "Access denied.\r\n", "Access denied"},
                    message_case{"access_denied_french", "Acc\u00e8s refus\u00e9.\r\n", "Acc\u00e8s refus\u00e9"},
                    message_case{"semaphore_timeout_french",
                                 "D\u00e9passement du d\u00e9lai d'expiration du s\u00e9maphore.\r\n",
                                 "D\u00e9passement du d\u00e9lai d'expiration du s\u00e9maphore"},
                    // ERROR_DISK_CHANGE (107): the insert stays as it is.
                    message_case{"insert_kept", "Ins\u00e9rez le disque pour le lecteur %1.\r\n",
                                 "Ins\u00e9rez le disque pour le lecteur %1"},
                    // A message defined on two lines, whose line break FormatMessageW
                    // keeps when no width is given (its documentation), as Windows has
                    // some; white space inside a line stays.
                    message_case{"two_lines", "The first  line.\r\n  Then %2 on drive %1.\r\n",
                                 "The first  line. Then %2 on drive %1"},
                    message_case{"empty", "", ""}),
    [](const auto& test) { return std::string(test.param.label); });

// A refusal that leaves the library tells the call and the system's words
// from system_message, and keeps the native code for a caller to decide on.
TEST(system_failure, tells_the_call_and_the_system_words_and_keeps_the_code) {
    try {
        throw discovery::detail::system_failure(EACCES, "QueryDosDeviceW");
    } catch (const std::system_error& failure) {
        EXPECT_EQ(failure.code(), std::error_code(EACCES, std::system_category()));
        EXPECT_EQ(std::string(failure.what()), "QueryDosDeviceW: " + discovery::detail::system_message(EACCES));
    }
}

}  // namespace
