// The Windows console's answers to a read, as plain values, built on every
// system so that each can be checked anywhere.

#include "console_read.hpp"

#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace trajet {

// Ctrl+C is checked before success, so a read with no characters and error 995 counts as
// interrupted whatever the call returned; with count 0 and error 0, a successful call is
// end_of_input.
console_read_outcome console_read_outcome_of(bool succeeded, std::uint32_t count, std::uint32_t last_error) noexcept {
    // The value of winerror.h, which only Windows has.
    constexpr std::uint32_t error_operation_aborted = 995;
    if (count == 0 && last_error == error_operation_aborted) {
        return console_read_outcome::interrupted;
    }
    if (!succeeded) {
        return console_read_outcome::failure;
    }
    return count == 0 ? console_read_outcome::end_of_input : console_read_outcome::characters;
}

// For CR LF this gives the CR's place, so cutting there drops both.
std::size_t console_line_end(std::string_view text) noexcept {
    return text.find_first_of("\r\n");
}

}  // namespace trajet

namespace trajet {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Encodes as the shortest UTF-8 form. The callers pass only values built from UTF-16 units, which
// never exceed 0x10FFFF.
void append_code_point(std::string& out, char32_t point) {
    const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (point < 0x80) {
        out += byte(point);
    } else if (point < 0x800) {
        out += byte(0xC0 | (point >> 6));
        out += byte(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += byte(0xE0 | (point >> 12));
        out += byte(0x80 | ((point >> 6) & 0x3F));
        out += byte(0x80 | (point & 0x3F));
    } else {
        out += byte(0xF0 | (point >> 18));
        out += byte(0x80 | ((point >> 12) & 0x3F));
        out += byte(0x80 | ((point >> 6) & 0x3F));
        out += byte(0x80 | (point & 0x3F));
    }
}

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_mark = "\xFF\xFE";
constexpr std::string_view utf16be_mark = "\xFE\xFF";

}  // namespace

// The bytes wait while they are still a proper prefix of a mark: EF BB waits, but EF 41 settles on
// UTF-8 with no mark. At the end of the input, a lone FF is kept as a UTF-8 byte of the line.
void input_line::decide(bool at_end) {
    const std::string_view start = start_;
    const std::array<std::string_view, 3> marks{utf8_mark, utf16le_mark, utf16be_mark};
    const auto may_still_be = [&](std::string_view mark) {
        return start.size() < mark.size() && mark.starts_with(start);
    };
    if (!at_end && std::any_of(marks.begin(), marks.end(), may_still_be)) {
        return;  // it may still be one of the marks
    }
    std::size_t mark_size = 0;
    encoding_ = encoding::utf8;
    if (start.starts_with(utf8_mark)) {
        mark_size = utf8_mark.size();
    } else if (start.starts_with(utf16le_mark)) {
        encoding_ = encoding::utf16le;
        mark_size = utf16le_mark.size();
    } else if (start.starts_with(utf16be_mark)) {
        encoding_ = encoding::utf16be;
        mark_size = utf16be_mark.size();
    }
    // A copy is made because start views start_, and that view dangles once start_ is cleared.
    const std::string rest = start_.substr(mark_size);
    start_.clear();
    take_decided(rest);
}

bool input_line::take(std::string_view bytes) {
    if (ended_) {
        return true;
    }
    if (encoding_ == encoding::undecided) {
        start_.append(bytes);
        decide(false);
        // Deciding may already have passed the bytes through take_decided, which may have found
        // the LF.
        return ended_;
    }
    return take_decided(bytes);
}

bool input_line::take_decided(std::string_view bytes) {
    // Only bytes after the mark count: FF FE alone leaves this false, and finish then gives
    // nothing.
    any_content_ = any_content_ || !bytes.empty();
    if (encoding_ == encoding::utf8) {
        // The bytes are copied unchecked up to the LF; a CR before the LF stays in the line.
        const std::size_t end = bytes.find('\n');
        line_.append(bytes.substr(0, end));
        ended_ = end != std::string_view::npos;
        return ended_;
    }
    // Bytes are paired into units across pieces, through unit_.
    for (const char byte : bytes) {
        unit_ += byte;
        if (unit_.size() < 2) {
            continue;
        }
        const auto first = static_cast<unsigned char>(unit_[0]);
        const auto second = static_cast<unsigned char>(unit_[1]);
        unit_.clear();
        // After FF FE, the bytes 41 00 give 0x0041; after FE FF, the bytes 00 41 give the same.
        const auto unit =
            static_cast<char16_t>(encoding_ == encoding::utf16le ? first | (second << 8U) : (first << 8U) | second);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
        if (high_surrogate_ != 0 && low) {
            const char32_t high_bits = char32_t{high_surrogate_} - char32_t{0xD800};
            const char32_t low_bits = char32_t{unit} - char32_t{0xDC00};
            append_code_point(line_, char32_t{0x10000} + (high_bits << 10U) + low_bits);
            high_surrogate_ = 0;
            continue;
        }
        // A high surrogate without its pair becomes U+FFFD, and the current unit is then read on
        // its own.
        if (high_surrogate_ != 0) {
            append_code_point(line_, replacement_character);
            high_surrogate_ = 0;
        }
        if (high) {
            high_surrogate_ = unit;
        } else if (unit == u'\n') {
            ended_ = true;
            return true;
        } else {
            append_code_point(line_, low ? replacement_character : char32_t{unit});
        }
    }
    return false;
}

std::optional<std::string> input_line::finish() {
    if (encoding_ == encoding::undecided) {
        decide(true);
    }
    // A half unit or an unpaired high surrogate left by a cut-short input becomes U+FFFD.
    if (!ended_ && (high_surrogate_ != 0 || !unit_.empty())) {
        append_code_point(line_, replacement_character);
        high_surrogate_ = 0;
        unit_.clear();
    }
    if (!any_content_) {
        return std::nullopt;
    }
    return std::move(line_);
}

// "a\xC3\xA9\b" gives "a": the Backspace removes the continuation byte A9, then the lead C3; a
// Backspace at the start removes nothing.
std::string with_backspaces_applied(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        if (c != '\b') {
            out += c;
            continue;
        }
        // The whole character before it: its continuation bytes, then its
        // first byte.
        while (!out.empty() && is_utf8_continuation(out.back())) {
            out.pop_back();
        }
        if (!out.empty()) {
            out.pop_back();
        }
    }
    return out;
}

}  // namespace trajet
