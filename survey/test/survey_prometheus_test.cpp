// The watch's metrics file read by the real engines, Debian's own: node
// exporter's textfile collector serves it, a Prometheus server scrapes it,
// and its query API answers which port a board is on and whether it is
// free, as the ports of a private /dev come, go and are held.

#include "built_survey.hpp"
#include "metrics.hpp"
#include "private_dev.hpp"
#include "scratch_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <cctype>
#include <cstdint>
#include <memory>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testing::HasSubstr;

// The socket calls take every address family's address as a sockaddr.
const sockaddr* as_address(const sockaddr_in& address) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own conversion.
    return reinterpret_cast<const sockaddr*>(&address);
}

// A TCP port of 127.0.0.1 that is free now: the kernel's choice for a
// socket bound to port 0, closed again for the server to take.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, as_address(address), length) == 0 &&
                       // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own conversion.
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : -1;
}

// The body of an HTTP/1.0 GET on 127.0.0.1:`port`, or nothing when no
// server answers there yet.
std::string http_get(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    std::string response;
    if (::connect(fd, as_address(address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            std::array<char, 4096> buffer{};
            for (ssize_t got = 0; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                response.append(buffer.data(), static_cast<std::size_t>(got));
            }
        }
    }
    ::close(fd);
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

std::string url_encoded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            constexpr std::string_view digits = "0123456789ABCDEF";
            out += '%';
            out += digits[byte >> 4U];
            out += digits[byte & 0xFU];
        }
    }
    return out;
}

// What jq makes of a document.
std::string jq(const std::string& filter, const std::string& input) {
    trajet_test::program_run run;
    run.command = {TRAJET_JQ, "-r", filter};
    run.input = input;
    const trajet_test::program_result read = trajet_test::run_program(run);
    return read.status == 0 ? read.out : "jq failed: " + read.err + input;
}

// A Prometheus server that scrapes a node exporter every 100 ms, both on
// free ports of 127.0.0.1, with data of their own in `files`; the test
// stops them when it ends.
class engines {
public:
    explicit engines(const trajet_test::scratch_tree& files)
        : exporter_port_(free_port()), prometheus_port_(free_port()) {
        files.write("prometheus.yml",
                    "global:\n  scrape_interval: 100ms\n  scrape_timeout: 100ms\n"
                    "scrape_configs:\n  - job_name: lab\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:" +
                        std::to_string(exporter_port_) + "']\n");
        trajet_test::program_run exporter;
        exporter.command = {TRAJET_NODE_EXPORTER,
                            "--web.listen-address=127.0.0.1:" + std::to_string(exporter_port_),
                            "--collector.disable-defaults",
                            "--collector.textfile",
                            "--collector.textfile.directory=" + files.file("textfile"),
                            "--log.level=warn"};
        exporter_ = std::make_unique<trajet_test::started_program>(exporter);
        trajet_test::program_run server;
        server.command = {TRAJET_PROMETHEUS, "--config.file=" + files.file("prometheus.yml"),
                          "--storage.tsdb.path=" + files.file("data"),
                          "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port_), "--log.level=warn"};
        server_ = std::make_unique<trajet_test::started_program>(server);
    }
    engines(const engines&) = delete;
    engines& operator=(const engines&) = delete;
    engines(engines&&) = delete;
    engines& operator=(engines&&) = delete;
    ~engines() {
        for (const auto* program : {server_.get(), exporter_.get()}) {
            ::kill(program->pid(), SIGTERM);
        }
        server_->finish(std::chrono::seconds(20));
        exporter_->finish(std::chrono::seconds(20));
    }

    // What node_exporter serves, as the server scrapes it.
    [[nodiscard]] std::string exported() const { return http_get(exporter_port_, "/metrics"); }

    // The answer to `query`, one line per series as `lines` (a jq filter
    // over each result) writes it, once it is `wanted` or after 60 s (a
    // guard against a hang: the caller checks the answer).
    [[nodiscard]] std::string answer(const std::string& query, const std::string& lines,
                                     const std::string& wanted) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string document = http_get(prometheus_port_, "/api/v1/query?query=" + url_encoded(query));
            got = document.empty() ? "(no answer)"
                                   : jq("[.data.result[] | " + lines + "] | sort | join(\"\\n\")", document);
            if (got == wanted + "\n") {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return got;
    }

private:
    int exporter_port_;
    int prometheus_port_;
    std::unique_ptr<trajet_test::started_program> exporter_;
    std::unique_ptr<trajet_test::started_program> server_;
};

// "Which port is the board on, and is it free?": the state of its port.
// (A pseudo-terminal has no identity to match, no serial number and no
// stable name: the board of a serial number is asked below of surveys made
// up with one, and the labels are checked against udev in the real-kernel
// suite.)
constexpr const char* board_query = R"(trajet_port_state{port="/dev/ttyUSB0"} == 1)";
constexpr const char* board_lines = R"(.metric.port + " " + .metric.state)";

// A candidate whose name carries what could break a label: a quote, a
// brace, a line feed and a backslash.
constexpr const char* hostile_name = "ttyEvil\"} 1\nfake 1\\x";

TEST(survey_prometheus, answers_which_port_is_the_board_and_whether_it_is_free) {
    TRAJET_REQUIRE_PRIVATE_DEV();
    TRAJET_REQUIRE_PROGRAM(TRAJET_PROMETHEUS, "prometheus");
    TRAJET_REQUIRE_PROGRAM(TRAJET_NODE_EXPORTER, "prometheus-node-exporter");
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");
    trajet_test::private_dev dev;
    dev.add_pty("ttyUSB0");
    dev.add_pty(hostile_name);
    const trajet_test::scratch_tree files;
    std::filesystem::create_directories(files.file("textfile"));
    const std::string metrics = files.file("textfile/trajet.prom");
    trajet_test::program_run run;
    run.command = trajet_test::survey_command({"--watch", "--json", "--metrics-file", metrics});
    auto watch = std::make_unique<trajet_test::started_program>(run);
    ASSERT_THAT(watch->wait_for_lines(1), HasSubstr("\"event\": \"survey\""));
    const engines lab(files);

    EXPECT_EQ(lab.answer(board_query, board_lines, "/dev/ttyUSB0 available"), "/dev/ttyUSB0 available\n");
    // node_exporter read the file whole, with no error of its own.
    EXPECT_THAT(lab.exported(), HasSubstr("node_textfile_scrape_error 0\n"));
    // The hostile name is one label, read back as trajet::printable shows
    // it, and no series of its own.
    EXPECT_EQ(lab.answer(R"(trajet_port_state{port=~".*Evil.*"} == 1)", board_lines,
                         R"(/dev/ttyEvil"} 1\nfake 1\x5cx available)"),
              "/dev/ttyEvil\"} 1\\nfake 1\\x5cx available\n");
    EXPECT_EQ(lab.answer("count(fake)", ".value[1]", ""), "\n");

    // Unplugged: the watch takes its series out, and the board is nowhere.
    dev.remove_pty("ttyUSB0");
    EXPECT_EQ(lab.answer(board_query, board_lines, ""), "\n");

    // Plugged again and held: the watch sees it come, but not a hold in
    // place, which a survey of the moment tells (as a timer runs it).
    dev.add_pty("ttyUSB0");
    EXPECT_EQ(lab.answer(board_query, board_lines, "/dev/ttyUSB0 available"), "/dev/ttyUSB0 available\n");
    ASSERT_EQ(::kill(watch->pid(), SIGTERM), 0);
    EXPECT_EQ(watch->finish().status, 0);
    const trajet_test::lock_holder holder("/dev/ttyUSB0", trajet_test::lock_kind::none, false, "picocom");
    trajet_test::program_run survey_now;
    survey_now.command = trajet_test::survey_command({"--no-open", "--metrics-file", metrics});
    const trajet_test::program_result once = trajet_test::run_program(survey_now);
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(lab.answer(board_query, board_lines, "/dev/ttyUSB0 in_use"), "/dev/ttyUSB0 in_use\n");
    EXPECT_EQ(lab.answer(R"(trajet_port_holders{port="/dev/ttyUSB0"})", ".value[1]", "1"), "1\n");
}

// "Which port is the board with serial A10K3F2, and is it free?", asked by
// the serial number that trajet_port_info carries: a pseudo-terminal has
// no identity, so the surveys here are made up, as a host's would be with
// its boards plugged in, and written as the watch writes them.
discovery::survey_result lab_host(const std::string& board_port, discovery::port_state board_state) {
    discovery::survey_result survey;
    survey.listing = {"/dev", "tty[A-Za-z]*", {}};
    for (const std::string& name : {std::string("/dev/ttyUSB0"), std::string("/dev/ttyUSB1")}) {
        discovery::port_report report;
        report.name = name;
        report.identity.vendor_id = 0x0403;
        report.identity.product_id = 0x6001;
        report.identity.bus = "usb";
        report.identity.serial_number = name == board_port ? "A10K3F2" : "FT9Z" + name.substr(name.size() - 1);
        report.state = name == board_port ? board_state : discovery::port_state::available;
        survey.ports.push_back(std::move(report));
    }
    if (board_port.empty()) {
        survey.ports.pop_back();
    }
    return survey;
}

void write_host(const std::string& path, const discovery::survey_result& survey) {
    std::ostringstream text;
    survey::write_metrics(text, survey, std::chrono::system_clock::now());
    survey::replace_file(path, text.str());
}

TEST(survey_prometheus, answers_which_port_the_board_of_a_serial_number_is_on) {
    TRAJET_REQUIRE_PROGRAM(TRAJET_PROMETHEUS, "prometheus");
    TRAJET_REQUIRE_PROGRAM(TRAJET_NODE_EXPORTER, "prometheus-node-exporter");
    TRAJET_REQUIRE_PROGRAM(TRAJET_JQ, "jq");
    const trajet_test::scratch_tree files;
    std::filesystem::create_directories(files.file("textfile"));
    const std::string metrics = files.file("textfile/trajet.prom");
    write_host(metrics, lab_host("/dev/ttyUSB0", discovery::port_state::available));
    const engines lab(files);
    // The board's port and its state, joined on the port's name.
    const std::string board_of_serial = R"(trajet_port_state == 1 and on(port) trajet_port_info{serial="A10K3F2"})";

    EXPECT_EQ(lab.answer(board_of_serial, board_lines, "/dev/ttyUSB0 available"), "/dev/ttyUSB0 available\n");
    // Plugged again under the other name, and held there.
    write_host(metrics, lab_host("/dev/ttyUSB1", discovery::port_state::in_use));
    EXPECT_EQ(lab.answer(board_of_serial, board_lines, "/dev/ttyUSB1 in_use"), "/dev/ttyUSB1 in_use\n");
    // Unplugged: no port is the board's.
    write_host(metrics, lab_host("", discovery::port_state::available));
    EXPECT_EQ(lab.answer(board_of_serial, board_lines, ""), "\n");
}

}  // namespace
