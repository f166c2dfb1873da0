// The portable watch over a fake platform and a scripted source of notices,
// on a clock of the test's own: which names are probed (only those that
// appear or whose node changes), when (once a burst has settled), and which
// events come of it.

#include "watch.hpp"

#include "event_summary.hpp"
#include "fake_platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using discovery::port_change;
using discovery::port_event;
using discovery::port_state;
using discovery::detail::watch_clock;
using discovery::detail::watch_notices;
using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::IsEmpty;
using trajet_test::fake_platform;
using trajet_test::summary;

constexpr milliseconds quiet{200};

// A source whose notices come at set times, each after a change that the
// test makes to the fake platform; its clock moves only as the watch waits.
class scripted_source final : public discovery::detail::watch_source {
public:
    struct step {
        milliseconds at;
        std::function<void()> change;  // what happens to the devices then
        watch_notices notices;         // what the system tells of it
    };

    void add(milliseconds at, std::function<void()> change, watch_notices notices) {
        script_.push_back({at, std::move(change), std::move(notices)});
    }

    [[nodiscard]] watch_clock::time_point now() const { return now_; }
    [[nodiscard]] milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(now_ - start_); }
    [[nodiscard]] const std::vector<std::optional<watch_clock::time_point>>& wake_times() const { return wakes_; }

    [[nodiscard]] watch_notices wait(milliseconds timeout) override {
        if (interrupted_) {
            interrupted_ = false;
            return {{}, false, false, true};
        }
        const bool unlimited = timeout == milliseconds::max();
        if (!script_.empty() && (unlimited || start_ + script_.front().at <= now_ + timeout)) {
            step next = std::move(script_.front());
            script_.erase(script_.begin());
            now_ = std::max(now_, start_ + next.at);
            if (next.change) {
                next.change();
            }
            return next.notices;
        }
        if (unlimited) {
            // The script is over: nothing would ever come.
            return {{}, false, false, true};
        }
        now_ += timeout;
        return {};
    }

    void wake_at(std::optional<watch_clock::time_point> when) override { wakes_.push_back(when); }
    [[nodiscard]] int descriptor() const noexcept override { return -1; }
    void interrupt() noexcept override { interrupted_ = true; }
    [[nodiscard]] discovery::watch_method method() const override { return {}; }

private:
    watch_clock::time_point start_ = watch_clock::time_point(std::chrono::hours(1000));
    watch_clock::time_point now_ = start_;
    std::vector<step> script_;
    std::vector<std::optional<watch_clock::time_point>> wakes_;
    bool interrupted_ = false;
};

watch_notices entries(std::vector<std::string> names) {
    return {std::move(names), false, false, false};
}
watch_notices stable_names() {
    return {{}, true, false, false};
}
watch_notices everything() {
    return {{}, false, true, false};
}
// A look of a source that polls: every node, and the stable names.
watch_notices look() {
    return {{}, true, true, false};
}

struct watched {
    explicit watched(std::vector<std::string> dev, discovery::probe_mode mode = discovery::probe_mode::open)
        : os("linux", std::move(dev)) {
        start(mode);
    }

    void start(discovery::probe_mode mode, const discovery::port_list& only = {}) {
        core = std::make_unique<discovery::detail::watch_core>(
            os, [this] { return std::make_unique<trajet_test::facts_view>(os); }, source, mode, quiet,
            [this] { return source.now(); }, only);
        before = os.calls().size();
    }

    // The calls of the fake made since the watch started.
    [[nodiscard]] std::vector<std::string> calls_since_start() const {
        return {os.calls().begin() + static_cast<std::ptrdiff_t>(before), os.calls().end()};
    }
    [[nodiscard]] std::vector<std::string> opens_since_start() const {
        std::vector<std::string> opens;
        for (const std::string& call : calls_since_start()) {
            if (call.starts_with("open ")) {
                opens.push_back(call);
            }
        }
        return opens;
    }

    fake_platform os;
    scripted_source source;
    std::unique_ptr<discovery::detail::watch_core> core;
    std::size_t before = 0;
};

TEST(watch, starts_from_the_survey_and_an_idle_watch_opens_nothing) {
    watched w({"ttyS0", "ttyUSB0", "null"});
    ASSERT_EQ(w.core->initial_survey().ports.size(), 2U);
    EXPECT_EQ(w.core->initial_survey().ports[1].name, "/dev/ttyUSB0");
    EXPECT_THAT(w.os.calls(), ElementsAre("list /dev", "open /dev/ttyS0", "close /dev/ttyS0", "open /dev/ttyUSB0",
                                          "close /dev/ttyUSB0"));
    EXPECT_THAT(w.core->wait(milliseconds(60'000)), IsEmpty());
    EXPECT_EQ(w.source.elapsed(), milliseconds(60'000));
    EXPECT_THAT(w.calls_since_start(), IsEmpty());
}

// A watch of named ports: /dev is not listed, another candidate that comes
// is neither probed nor told, and the named one is, when it goes.
TEST(watch, of_named_ports_looks_at_them_alone) {
    watched w({"ttyS0", "ttyS1"});
    const std::vector<std::string> before_named = w.os.calls();
    w.start(discovery::probe_mode::open, {"/dev/ttyS1"});
    ASSERT_EQ(w.core->initial_survey().ports.size(), 1U);
    EXPECT_EQ(w.core->initial_survey().ports[0].name, "/dev/ttyS1");
    const std::vector<std::string> initial(w.os.calls().begin() + static_cast<std::ptrdiff_t>(before_named.size()),
                                           w.os.calls().end());
    EXPECT_THAT(initial, testing::Not(testing::Contains("list /dev")));
    EXPECT_THAT(initial, testing::Not(testing::Contains("open /dev/ttyS0")));
    w.source.add(
        milliseconds(1000), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    w.source.add(
        milliseconds(2000), [&] { w.os.remove_entry("ttyS1"); }, entries({"ttyS1"}));

    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("retiré /dev/ttyS1 absent"));
    EXPECT_THAT(w.opens_since_start(), IsEmpty());
    EXPECT_THROW(w.start(discovery::probe_mode::open, {"/dev/tty0"}), std::invalid_argument);
}

// udev's way with a new port: the kernel makes the node, then udev sets its
// group and mode, each change a notice; the port is probed once, when the
// burst has been quiet for the quiet time.
TEST(watch, a_new_port_is_probed_once_after_its_burst_has_settled) {
    watched w({"ttyS0"});
    w.os.set_identity("/dev/ttyUSB0",
                      {0x0403, 0x6001, "A50285BI", "FTDI", "FT232R USB UART", 0, "ftdi_sio", "usb", {}, {}, {}});
    w.source.add(
        milliseconds(1000), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    w.source.add(
        milliseconds(1004), [&] { w.os.set_node("/dev/ttyUSB0", "node of /dev/ttyUSB0", "group"); },
        entries({"ttyUSB0"}));
    w.source.add(
        milliseconds(1009), [&] { w.os.set_node("/dev/ttyUSB0", "node of /dev/ttyUSB0", "mode"); },
        entries({"ttyUSB0"}));

    const std::vector<port_event> events = w.core->wait(milliseconds::max());
    EXPECT_THAT(summary(events), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    EXPECT_EQ(events.at(0).report.identity.product, "FT232R USB UART");
    EXPECT_EQ(w.source.elapsed(), milliseconds(1009) + quiet);
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyUSB0"));
}

TEST(watch, a_port_that_goes_is_reported_without_any_probe_with_its_last_identity) {
    watched w({"ttyS0", "ttyUSB0"});
    w.os.set_identity("/dev/ttyUSB0", {0x0403,
                                       0x6001,
                                       "A50285BI",
                                       "FTDI",
                                       "FT232R USB UART",
                                       0,
                                       "ftdi_sio",
                                       "usb",
                                       {"/dev/serial/by-id/usb-FTDI"},
                                       {},
                                       {}});
    w.start(discovery::probe_mode::open);
    w.source.add(
        milliseconds(500), [&] { w.os.remove_entry("ttyUSB0"); }, entries({"ttyUSB0"}));

    const std::vector<port_event> events = w.core->wait(milliseconds::max());
    EXPECT_THAT(summary(events), ElementsAre("retiré /dev/ttyUSB0 absent"));
    const discovery::port_report& gone = events.at(0).report;
    EXPECT_EQ(gone.error, std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(gone.detail, "lstat /dev/ttyUSB0: No such file or directory");
    EXPECT_EQ(gone.identity.serial_number, "A50285BI");
    EXPECT_THAT(gone.identity.by_id, ElementsAre("/dev/serial/by-id/usb-FTDI"));
    EXPECT_THAT(w.opens_since_start(), IsEmpty());
}

// A change of the node's answer (this user's access, where a link leads) is
// probed again; an event comes only when the probe tells otherwise.
TEST(watch, a_changed_node_is_probed_again_and_reported_when_its_outcome_changed) {
    watched w({"ttyACM0"});
    w.source.add(
        milliseconds(100),
        [&] {
            w.os.set_node("/dev/ttyACM0", "node of /dev/ttyACM0", "access 13");
            w.os.refuse_open("/dev/ttyACM0", discovery::detail::refusal::by_system(
                                                 std::error_code(EACCES, std::generic_category()), "open"));
        },
        entries({"ttyACM0"}));
    w.source.add(
        milliseconds(2000), [&] { w.os.set_node("/dev/ttyACM0", "node of /dev/ttyACM0", "access 1"); },
        entries({"ttyACM0"}));
    w.source.add(
        milliseconds(4000), [&] {}, watch_notices{});

    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("modifié /dev/ttyACM0 accès refusé"));
    // Another change of answer that the probe tells alike: probed, not told.
    EXPECT_THAT(w.core->wait(milliseconds(5000)), IsEmpty());
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyACM0", "open /dev/ttyACM0"));
}

// A notice whose node did not change in a way that can change the answer
// (a touch, a chmod that leaves this user's access as it was) opens nothing.
TEST(watch, a_notice_that_changes_no_answer_opens_nothing) {
    watched w({"ttyS0", "ttyUSB0"});
    w.source.add(
        milliseconds(100), [] {}, entries({"ttyUSB0", "ttyS0"}));
    EXPECT_THAT(w.core->wait(milliseconds(10'000)), IsEmpty());
    EXPECT_THAT(w.opens_since_start(), IsEmpty());
}

TEST(watch, a_node_made_anew_under_the_same_name_is_removed_then_added) {
    watched w({"ttyUSB0"});
    w.source.add(
        milliseconds(100), [&] { w.os.set_node("/dev/ttyUSB0", "another node"); }, entries({"ttyUSB0"}));
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())),
                ElementsAre("retiré /dev/ttyUSB0 absent", "ajouté /dev/ttyUSB0 disponible"));
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyUSB0"));
}

// A node made, then bound over (or changed in any way) without a notice,
// before its burst was quiet: the watch reads the node again when the quiet
// time is up, sees it moved, and waits once more, so it reports the node as
// it ends up.
TEST(watch, a_node_that_moved_without_a_notice_is_waited_for_again) {
    watched w({});
    w.source.add(
        milliseconds(100), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    w.source.add(
        milliseconds(150), [&] { w.os.set_node("/dev/ttyUSB0", "bound pseudo-terminal"); }, watch_notices{});

    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    EXPECT_EQ(w.source.elapsed(), milliseconds(100) + 2 * quiet);
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyUSB0"));
}

// A name removed and made again: told together (queued at once, read in
// one go), the watch sees only how it ends up, a node under the name, which
// waits for its burst as any change does; told apart, the removal is told
// at once, and the name made again is added once its own burst is quiet.
TEST(watch, a_name_removed_then_made_again_is_told_as_it_ends_up) {
    struct row {
        const char* label;
        milliseconds made_again_at;  // after the removal at 500 ms, told then
        bool another_node;
        std::vector<std::vector<std::string>> reports;  // each wait's events
        std::vector<milliseconds> reported_at;
        std::vector<std::string> opens;
    };
    const std::vector<row> rows = {
        {"the same node, told together", milliseconds(0), false, {}, {}, {}},
        {"another node, told together",
         milliseconds(0),
         true,
         {{"retiré /dev/ttyUSB0 absent", "ajouté /dev/ttyUSB0 disponible"}},
         {milliseconds(500) + quiet},
         {"open /dev/ttyUSB0"}},
        {"the same node, told apart",
         milliseconds(50),
         false,
         {{"retiré /dev/ttyUSB0 absent"}, {"ajouté /dev/ttyUSB0 disponible"}},
         {milliseconds(500), milliseconds(550) + quiet},
         {"open /dev/ttyUSB0"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        watched w({"ttyS0", "ttyUSB0"});
        const auto make_again = [&] {
            w.os.add_entry("ttyUSB0");
            if (r.another_node) {
                w.os.set_node("/dev/ttyUSB0", "another node");
            }
        };
        if (r.made_again_at == milliseconds(0)) {
            w.source.add(
                milliseconds(500),
                [&] {
                    w.os.remove_entry("ttyUSB0");
                    make_again();
                },
                entries({"ttyUSB0", "ttyUSB0"}));
        } else {
            w.source.add(
                milliseconds(500), [&] { w.os.remove_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
            w.source.add(milliseconds(500) + r.made_again_at, make_again, entries({"ttyUSB0"}));
        }
        for (std::size_t i = 0; i < r.reports.size(); ++i) {
            EXPECT_THAT(summary(w.core->wait(milliseconds(5000))), testing::ElementsAreArray(r.reports[i]));
            EXPECT_EQ(w.source.elapsed(), r.reported_at[i]);
        }
        EXPECT_THAT(w.core->wait(milliseconds(5000)), IsEmpty()) << "nothing more";
        EXPECT_THAT(w.opens_since_start(), testing::ElementsAreArray(r.opens));
    }
}

TEST(watch, a_name_made_and_removed_within_its_burst_gives_nothing) {
    watched w({"ttyS0"});
    w.source.add(
        milliseconds(100), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    w.source.add(
        milliseconds(120), [&] { w.os.remove_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    EXPECT_THAT(w.core->wait(milliseconds(5000)), IsEmpty());
    EXPECT_THAT(w.opens_since_start(), IsEmpty());
}

// Something that keeps changing /dev is reported all the same, ten quiet
// times after its first change.
TEST(watch, a_burst_that_never_quiets_is_reported_after_ten_quiet_times) {
    watched w({});
    w.source.add(
        milliseconds(0), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    for (int at = 100; at < 5000; at += 100) {
        w.source.add(
            milliseconds(at), [] {}, entries({"ttyUSB0"}));
    }
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    EXPECT_EQ(w.source.elapsed(), 10 * quiet);
}

// udev, loaded, may take longer than the quiet time to finish a new node:
// its last step, its database entry, gives no notice, so the watch looks
// for it after each quiet time, and reports the node once it is there, with
// the stable names made before it; a node that is never finished is
// reported fifty quiet times after it came.
TEST(watch, a_new_node_is_reported_once_the_device_manager_is_done_with_it) {
    watched w({});
    discovery::port_identity adapter;
    adapter.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    w.source.add(
        milliseconds(100),
        [&] {
            w.os.add_entry("ttyUSB0");
            w.os.set_setting_up("/dev/ttyUSB0", true);
        },
        entries({"ttyUSB0"}));
    w.source.add(
        milliseconds(650),
        [&] {
            w.os.set_identity("/dev/ttyUSB0", adapter);
            w.os.set_setting_up("/dev/ttyUSB0", false);
        },
        watch_notices{});
    w.source.add(
        milliseconds(20'000),
        [&] {
            w.os.add_entry("ttyUSB1");
            w.os.set_setting_up("/dev/ttyUSB1", true);
        },
        entries({"ttyUSB1"}));

    const std::vector<port_event> events = w.core->wait(milliseconds::max());
    EXPECT_THAT(summary(events), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    EXPECT_EQ(events.at(0).report.identity.by_id, adapter.by_id);
    EXPECT_EQ(w.source.elapsed(), milliseconds(100) + 3 * quiet) << "at the first look after udev was done";
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("ajouté /dev/ttyUSB1 disponible"));
    EXPECT_EQ(w.source.elapsed(), milliseconds(20'000) + 50 * quiet);
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyUSB0", "open /dev/ttyUSB1"));
}

// Entries that are no candidates (another kind of device, a link's target)
// probe nothing themselves, but the candidates' nodes are read again: a
// candidate link whose target went is probed and told.
TEST(watch, other_entries_are_no_candidates_but_a_link_whose_target_changed_is_probed) {
    watched w({"ttyGPS", "pts", "ttyS0"});
    w.source.add(
        milliseconds(100),
        [&] {
            w.os.set_node("/dev/ttyGPS", "node of /dev/ttyGPS", "target gone");
            w.os.refuse_open("/dev/ttyGPS", discovery::detail::refusal::by_system(
                                                std::error_code(ENOENT, std::generic_category()), "open"));
        },
        entries({"sda1", "hidraw0"}));
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("modifié /dev/ttyGPS absent"));
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyGPS"));
}

// udev's stable names: each candidate's identity is read again, and only
// those whose identity changed are told; nothing is opened.
TEST(watch, new_stable_names_are_read_again_without_opening) {
    watched w({"ttyS0", "ttyUSB0"});
    discovery::port_identity adapter;
    adapter.driver = "ftdi_sio";
    w.os.set_identity("/dev/ttyUSB0", adapter);
    w.start(discovery::probe_mode::open);
    adapter.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    w.source.add(
        milliseconds(100), [&] { w.os.set_identity("/dev/ttyUSB0", adapter); }, stable_names());

    const std::vector<port_event> events = w.core->wait(milliseconds::max());
    EXPECT_THAT(summary(events), ElementsAre("modifié /dev/ttyUSB0 disponible"));
    EXPECT_EQ(events.at(0).report.identity.by_id, adapter.by_id);
    EXPECT_THAT(w.calls_since_start(), ElementsAre("identity /dev/ttyS0", "identity /dev/ttyUSB0"));
}

// Where the system gives no notice, each poll reads every candidate's node
// again: what appeared, went or changed is noted, and told once it has
// stayed so for the quiet time; the rest is not opened.
TEST(watch, a_poll_finds_what_came_went_and_changed_and_opens_only_that) {
    watched w({"ttyS0", "ttyUSB0", "ttyACM0"});
    w.source.add(
        milliseconds(1000),
        [&] {
            w.os.remove_entry("ttyUSB0");
            w.os.add_entry("ttyUSB1");
            w.os.set_node("/dev/ttyACM0", "node of /dev/ttyACM0", "access 13");
        },
        everything());
    w.source.add(
        milliseconds(2000), [] {}, everything());
    w.source.add(
        milliseconds(3000), [] {}, everything());

    // In the order of the listing, then the names that left it.
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())),
                ElementsAre("ajouté /dev/ttyUSB1 disponible", "retiré /dev/ttyUSB0 absent"));
    EXPECT_EQ(w.source.elapsed(), milliseconds(1000) + quiet);
    EXPECT_THAT(w.core->wait(milliseconds(2500)), IsEmpty());
    // ttyACM0 was probed again, and told alike: no event.
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyACM0", "open /dev/ttyUSB1"));
}

// Windows: the candidates are the 256 COM names, and those that are DOS
// devices exist; a poll finds the one that came.
TEST(watch, windows_com_names_that_become_dos_devices_are_added) {
    fake_platform os("win32");
    os.set_node("COM3", "\\Device\\Serial2");
    scripted_source source;
    discovery::detail::watch_core core(
        os, [&] { return std::make_unique<trajet_test::facts_view>(os); }, source, discovery::probe_mode::open, quiet,
        [&] { return source.now(); });
    ASSERT_EQ(core.initial_survey().ports.size(), 256U);
    const std::size_t before = os.calls().size();
    source.add(
        milliseconds(1000), [&] { os.set_node("COM7", "\\Device\\VCP0"); }, everything());
    source.add(
        milliseconds(2000), [] {}, everything());
    EXPECT_THAT(summary(core.wait(milliseconds::max())), ElementsAre("ajouté COM7 disponible"));
    EXPECT_THAT(std::vector<std::string>(os.calls().begin() + static_cast<std::ptrdiff_t>(before), os.calls().end()),
                ElementsAre("open COM7", "close COM7"));
}

TEST(watch, without_opening_a_new_port_is_examined_not_opened) {
    watched w({"ttyS0"}, discovery::probe_mode::no_open);
    w.source.add(
        milliseconds(100), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("ajouté /dev/ttyUSB0 non essayé"));
    EXPECT_THAT(w.calls_since_start(), ElementsAre("examine /dev/ttyUSB0"));
    EXPECT_THAT(w.os.calls(), testing::Not(testing::Contains(testing::StartsWith("open "))));
}

// A caller with a poll loop of its own waits with a time-out of zero when
// the descriptor is readable; the watch reads the notices and has the
// descriptor made readable again when the changes are due.
TEST(watch, a_wait_of_zero_takes_the_notices_and_asks_to_be_woken_when_they_are_due) {
    watched w({});
    w.source.add(
        milliseconds(0), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    EXPECT_THAT(w.core->wait(milliseconds(0)), IsEmpty());
    ASSERT_FALSE(w.source.wake_times().empty());
    const std::optional<watch_clock::time_point> due = w.source.wake_times().back();
    ASSERT_TRUE(due);
    EXPECT_EQ(*due, w.source.now() + quiet);
    w.source.add(
        quiet, [] {}, watch_notices{});
    EXPECT_THAT(summary(w.core->wait(milliseconds(0))), IsEmpty()) << "not yet due at the moment of the wait";
    EXPECT_THAT(summary(w.core->wait(quiet)), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    EXPECT_FALSE(w.source.wake_times().back()) << "nothing more is due";
}

// A name made and gone again before its probe (under churn, a node removed
// while the burst settled): neither added nor, when its removal is told,
// removed.
TEST(watch, a_name_gone_before_its_probe_is_told_neither_added_nor_removed) {
    watched w({"ttyS0"});
    w.source.add(
        milliseconds(100), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    // The open finds no node: the entry went between the settling and it.
    w.os.fail_open("/dev/ttyUSB0", [&] { w.os.remove_entry("ttyUSB0"); });
    w.os.refuse_open("/dev/ttyUSB0",
                     discovery::detail::refusal::by_system(std::error_code(ENOENT, std::generic_category()), "open"));
    w.source.add(
        milliseconds(2000), [] {}, entries({"ttyUSB0"}));
    EXPECT_THAT(w.core->wait(milliseconds(5000)), IsEmpty());
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyUSB0"));
}

// How many processes of other users may hold a port is a fact of the
// machine: a probe that tells only another count is no change of the port.
TEST(watch, a_count_of_processes_not_inspected_that_moves_alone_is_no_change) {
    watched w({"ttyUSB0"});
    discovery::detail::before_opening known;
    known.held.holders_not_inspected = 190;
    w.os.set_known("/dev/ttyUSB0", known);
    w.start(discovery::probe_mode::open);
    w.source.add(
        milliseconds(100),
        [&] {
            w.os.set_node("/dev/ttyUSB0", "node of /dev/ttyUSB0", "access 13");
            known.held.holders_not_inspected = 185;
            w.os.set_known("/dev/ttyUSB0", known);
        },
        entries({"ttyUSB0"}));
    EXPECT_THAT(w.core->wait(milliseconds(5000)), IsEmpty());
    EXPECT_THAT(w.opens_since_start(), ElementsAre("open /dev/ttyUSB0"));
}

// A source that polls gives no notice of /dev/serial: each look reads the
// identities again, and tells those that changed; nothing is opened.
TEST(watch, a_look_reads_the_stable_names_again) {
    watched w({"ttyS0", "ttyUSB0"});
    discovery::port_identity adapter;
    adapter.driver = "ftdi_sio";
    w.os.set_identity("/dev/ttyUSB0", adapter);
    w.start(discovery::probe_mode::open);
    adapter.by_id = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
    w.source.add(
        milliseconds(1000), [] {}, look());
    w.source.add(
        milliseconds(2000), [&] { w.os.set_identity("/dev/ttyUSB0", adapter); }, look());

    const std::vector<port_event> events = w.core->wait(milliseconds::max());
    EXPECT_THAT(summary(events), ElementsAre("modifié /dev/ttyUSB0 disponible"));
    EXPECT_EQ(events.at(0).report.identity.by_id, adapter.by_id);
    EXPECT_EQ(w.source.elapsed(), milliseconds(2000) + quiet) << "the first look found nothing to tell";
    EXPECT_THAT(w.opens_since_start(), IsEmpty());
}

// A device without a port is read again when the watch reports what it saw
// (here a port that went as its driver let the device go, then a USB device
// that came with no driver): each device that came, went or changed is
// told, with its detail, even when no port changed.
TEST(watch, tells_the_devices_without_a_port_that_come_go_and_change) {
    using discovery::device_without_port;
    device_without_port claimed;
    claimed.problem = device_without_port::kind::claimed_by_program;
    claimed.device = "/sys/bus/usb/devices/1-1:1.0";
    claimed.wanted_driver = "ftdi_sio";
    claimed.identity.driver = "usbfs";
    claimed.holders = {{4242, "claimer"}};
    device_without_port unloaded;
    unloaded.problem = device_without_port::kind::driver_not_loaded;
    unloaded.device = "/sys/bus/usb/devices/1-2:1.0";
    unloaded.wanted_driver = "cdc_acm";

    watched w({"ttyUSB0"});
    discovery::port_identity adapter;
    adapter.bus = "usb";
    adapter.driver = "ftdi_sio";
    w.os.set_identity("/dev/ttyUSB0", adapter);
    w.start(discovery::probe_mode::open);
    EXPECT_THAT(w.core->initial_survey().devices_without_port, IsEmpty());
    w.source.add(
        milliseconds(500),
        [&] {
            w.os.remove_entry("ttyUSB0");
            w.os.set_devices_without_port({claimed});
        },
        entries({"ttyUSB0"}));
    // The port is told gone at once; the devices, once the unplugging has
    // settled.
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("retiré /dev/ttyUSB0 absent"));
    EXPECT_THAT(w.core->device_events(), IsEmpty());
    EXPECT_THAT(w.core->wait(milliseconds::max()), IsEmpty());
    EXPECT_EQ(w.source.elapsed(), milliseconds(500) + quiet);
    ASSERT_EQ(w.core->device_events().size(), 1U);
    EXPECT_EQ(w.core->device_events()[0].change, discovery::port_change::added);
    EXPECT_EQ(w.core->device_events()[0].device.detail,
              "réclamé par usbfs, à la place du pilote ftdi_sio ; le périphérique est ouvert par claimer (PID 4242)");

    // A device plugged in with no driver shows only in /dev/bus/usb.
    watch_notices usb;
    usb.usb_devices = true;
    w.source.add(
        milliseconds(2000),
        [&] {
            claimed.holders.clear();
            w.os.set_devices_without_port({claimed, unloaded});
        },
        usb);
    EXPECT_THAT(w.core->wait(milliseconds::max()), IsEmpty());
    ASSERT_EQ(w.core->device_events().size(), 2U);
    EXPECT_EQ(w.core->device_events()[0].change, discovery::port_change::changed);
    EXPECT_EQ(w.core->device_events()[0].device.detail,
              "réclamé par usbfs, à la place du pilote ftdi_sio ; aucun programme en vue n'a le périphérique "
              "ouvert");
    EXPECT_EQ(w.core->device_events()[1].change, discovery::port_change::added);
    EXPECT_EQ(w.core->device_events()[1].device.advice, "charger le module : modprobe cdc_acm");

    w.source.add(
        milliseconds(4000), [&] { w.os.set_devices_without_port({unloaded}); }, usb);
    EXPECT_THAT(w.core->wait(milliseconds::max()), IsEmpty());
    ASSERT_EQ(w.core->device_events().size(), 1U);
    EXPECT_EQ(w.core->device_events()[0].change, discovery::port_change::removed);
    EXPECT_EQ(w.core->device_events()[0].device.device, "/sys/bus/usb/devices/1-1:1.0");
    EXPECT_THAT(w.opens_since_start(), IsEmpty());
}

// A change costs what it changed: a port that comes or goes among many has
// its own node read, and no other; a pseudo-terminal, which no device
// serves, has the devices without a port left unread. A notice of another
// entry (a link's target) has every node read again, and the devices too.
TEST(watch, a_change_reads_what_it_changed_and_nothing_else) {
    watched w({"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyACM0"});
    const std::size_t reads = w.os.node_reads().size();
    const int device_reads = w.os.device_reads();
    const auto reads_since = [&](std::size_t from) {
        return std::vector<std::string>(w.os.node_reads().begin() + static_cast<std::ptrdiff_t>(from),
                                        w.os.node_reads().end());
    };
    w.source.add(
        milliseconds(1000), [&] { w.os.remove_entry("ttyS2"); }, entries({"ttyS2"}));
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("retiré /dev/ttyS2 absent"));
    // A name gone is read once, when told, and told at once.
    EXPECT_THAT(reads_since(reads), ElementsAre("/dev/ttyS2"));
    EXPECT_EQ(w.source.elapsed(), milliseconds(1000));
    w.source.add(
        milliseconds(2000), [&] { w.os.add_entry("ttyUSB0"); }, entries({"ttyUSB0"}));
    EXPECT_THAT(summary(w.core->wait(milliseconds::max())), ElementsAre("ajouté /dev/ttyUSB0 disponible"));
    // A name that came: when told, then once more when the burst has settled.
    EXPECT_THAT(reads_since(reads + 1), ElementsAre("/dev/ttyUSB0", "/dev/ttyUSB0"));
    EXPECT_EQ(w.os.device_reads(), device_reads);

    const std::size_t before_other = w.os.node_reads().size();
    w.source.add(
        milliseconds(3000), [] {}, entries({"pts"}));
    EXPECT_THAT(w.core->wait(milliseconds(2000)), IsEmpty());
    EXPECT_THAT(reads_since(before_other), testing::UnorderedElementsAre("/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS1",
                                                                         "/dev/ttyS3", "/dev/ttyUSB0"));
    EXPECT_EQ(w.os.device_reads(), device_reads + 1);
}

TEST(watch, an_interrupt_ends_the_wait_with_no_event) {
    watched w({});
    w.source.interrupt();
    EXPECT_THAT(w.core->wait(milliseconds::max()), IsEmpty());
    EXPECT_EQ(w.source.elapsed(), milliseconds(0));
}

// A source that the system tells of arrivals and removals (Windows) looks
// once at each notice and once more a settling time after the last one, and
// an idle one never looks: its wait sleeps for all of its time-out.
TEST(notified_looks, look_at_each_notice_and_once_after_it_and_never_when_idle) {
    using discovery::detail::notified_looks;
    const watch_clock::time_point start = watch_clock::now();
    notified_looks looks(milliseconds(1000));
    EXPECT_EQ(looks.wait_for(milliseconds::max(), start), milliseconds::max());
    EXPECT_FALSE(looks.due(start + std::chrono::hours(24)));

    looks.notified(start);
    EXPECT_EQ(looks.wait_for(milliseconds::max(), start), milliseconds(0));
    EXPECT_TRUE(looks.due(start));
    EXPECT_EQ(looks.wait_for(milliseconds::max(), start + milliseconds(400)), milliseconds(600));
    EXPECT_FALSE(looks.due(start + milliseconds(400)));
    // A second notice before the follow-up: a look now, the follow-up later.
    looks.notified(start + milliseconds(500));
    EXPECT_TRUE(looks.due(start + milliseconds(500)));
    EXPECT_FALSE(looks.due(start + milliseconds(1000)));
    EXPECT_TRUE(looks.due(start + milliseconds(1500)));
    EXPECT_FALSE(looks.due(start + std::chrono::hours(24)));
    EXPECT_EQ(looks.wait_for(milliseconds(300), start + milliseconds(1600)), milliseconds(300));
}

}  // namespace
