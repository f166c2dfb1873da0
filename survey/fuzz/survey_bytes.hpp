#pragma once

// This header makes a survey from fuzz input, so that one input fills every
// text of a survey: the input is cut into fields at each 0xFF byte (no UTF-8
// text holds one, so a field can hold any other byte, valid UTF-8 or not).
// The first field gives the numbers and choices, a byte each in a fixed order
// (0 once it runs out); the others, in order, are the texts: the listing's
// directory and pattern, then for each port its name, detail, serial number,
// manufacturer, product, driver, bus and friendly name, then its by-id and
// by-path names, its holders' commands, its lock files and its stale lock
// files, as many as the numbers say. Texts that run out are empty.

#include <discovery/discovery.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace survey_fuzz {

struct fuzz_survey {
    discovery::survey_result survey;
    bool show_all = false;
};

class field_source {
public:
    explicit field_source(std::string_view input) {
        const std::size_t end = input.find('\xff');
        numbers_ = input.substr(0, end);
        texts_ = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        more_texts_ = end != std::string_view::npos;
    }

    unsigned number() {
        if (numbers_.empty()) {
            return 0;
        }
        const auto byte = static_cast<unsigned char>(numbers_.front());
        numbers_.remove_prefix(1);
        return byte;
    }

    // Two bytes, the first one high.
    unsigned number16() {
        const unsigned high = number();
        return high << 8U | number();
    }

    std::string text() {
        if (!more_texts_) {
            return {};
        }
        const std::size_t end = texts_.find('\xff');
        std::string field(texts_.substr(0, end));
        more_texts_ = end != std::string_view::npos;
        texts_ = more_texts_ ? texts_.substr(end + 1) : std::string_view();
        return field;
    }

private:
    std::string_view numbers_;
    std::string_view texts_;
    bool more_texts_ = false;
};

// An error of either category, with the value that the byte gives.
inline std::error_code error_from(unsigned choice, unsigned value) {
    if ((choice & 1U) == 0) {
        return {};
    }
    const int code = static_cast<int>(value);
    return (choice & 2U) != 0 ? std::error_code(code, std::generic_category())
                              : std::error_code(code, std::system_category());
}

inline fuzz_survey survey_from_bytes(std::string_view input) {
    field_source in(input);
    fuzz_survey made;
    const unsigned listing_choice = in.number();
    made.show_all = (listing_choice & 4U) != 0;
    made.survey.listing.error = error_from(listing_choice, in.number());
    made.survey.listing.directory = in.text();
    made.survey.listing.pattern = in.text();

    const unsigned ports = in.number() % 9;
    for (unsigned p = 0; p < ports; ++p) {
        discovery::port_report report;
        report.state = static_cast<discovery::port_state>(in.number() % 7);
        const unsigned choice = in.number();
        report.error = error_from(choice, in.number());
        discovery::port_identity& identity = report.identity;
        if ((choice & 4U) != 0) {
            identity.vendor_id = static_cast<std::uint16_t>(in.number16());
        }
        if ((choice & 8U) != 0) {
            identity.product_id = static_cast<std::uint16_t>(in.number16());
        }
        if ((choice & 16U) != 0) {
            identity.interface_number = static_cast<std::uint8_t>(in.number());
        }
        report.holders_not_inspected = in.number();
        if ((choice & 32U) != 0) {
            report.holders_not_inspected = std::nullopt;
        }
        const unsigned counts = in.number();
        const auto count = [counts](unsigned shift) { return (counts >> shift) % 3; };

        report.name = in.text();
        report.detail = in.text();
        for (std::string* text : {&identity.serial_number, &identity.manufacturer, &identity.product, &identity.driver,
                                  &identity.bus, &identity.friendly_name}) {
            *text = in.text();
        }
        for (unsigned i = count(0); i > 0; --i) {
            identity.by_id.push_back(in.text());
        }
        for (unsigned i = count(2); i > 0; --i) {
            identity.by_path.push_back(in.text());
        }
        for (unsigned i = count(4); i > 0; --i) {
            const auto pid = static_cast<long>(in.number16());
            report.holders.push_back({pid, in.text()});
        }
        for (unsigned i = count(6); i > 0; --i) {
            discovery::port_lock lock;
            lock.type = static_cast<discovery::port_lock::kind>(in.number() % 4);
            lock.pid = static_cast<long>(in.number()) - 1;
            lock.lock_file = in.text();
            report.locks.push_back(lock);
        }
        for (unsigned i = in.number() % 3; i > 0; --i) {
            report.stale_lock_files.push_back(in.text());
        }
        made.survey.ports.push_back(std::move(report));
    }
    return made;
}

}  // namespace survey_fuzz
