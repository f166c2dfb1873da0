// This target checks the survey's JSON, given any bytes in every text of a
// survey: the output is JSON by a strict reader of RFC 8259 written here
// (UTF-8 throughout, no raw control character in a string, no lone surrogate,
// no duplicate key, nothing after the document), with no raw character that a
// terminal would take as a command; every string field decodes to its text
// exactly when that text is valid UTF-8, and otherwise to its bytes as the
// characters of their numbers; and the document has one line for the listing
// and one for each port.

#include "json.hpp"
#include "survey_bytes.hpp"
#include "utf8_reference.hpp"

#include <discovery/discovery.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using fuzz_reference::append_utf8;
using fuzz_reference::decode_at;
using fuzz_reference::valid_utf8;

// A failed property stops the process at once through a trap instead of throwing, so the fuzzing
// engine records the input as a crash; nothing says which property failed.
void require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

// One parsed node of any kind; an object keeps its keys and values in two parallel vectors, so
// keys[i] names items[i], and only the fields used by its kind are filled.
struct json_value {
    enum class type { null, boolean, number, string, array, object };
    type kind = type::null;
    std::string text;               // a string, decoded to UTF-8; a number or literal as written
    std::vector<std::string> keys;  // an object's, in order
    std::vector<json_value> items;  // an array's elements, or an object's values
};

// Linear search over the keys in their order; the reader uses it to refuse a duplicate key, and
// the checks use it to test whether an optional member is present.
bool has_member(const json_value& object, std::string_view key) {
    return std::find(object.keys.begin(), object.keys.end(), key) != object.keys.end();
}

// Recursive descent over the grammar of RFC 8259, section 2 onwards. Any
// departure fails the whole document.
class json_reader {
public:
    // The reader only views the text, so the string behind it must outlive the reader; reading
    // starts at offset zero.
    explicit json_reader(std::string_view text) : text_(text) {}

    // Whitespace may surround the single top-level value, but any byte left after it fails the
    // document, so "1 2" or "{} x" yields nullopt.
    std::optional<json_value> document() {
        skip_space();
        std::optional<json_value> value = read_value(0);
        skip_space();
        if (!value || at_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

private:
    // read_value refuses any depth above this, so 33 nested empty arrays parse while 34 fail,
    // instead of recursing without bound.
    static constexpr int deepest = 32;

    std::string_view text_;
    // Offset of the next unread byte; a failing method leaves it wherever it stopped, which is
    // harmless because any failure abandons the whole document.
    std::size_t at_ = 0;

    [[nodiscard]] bool more() const { return at_ < text_.size(); }
    // At the end this returns '\0', which read_value's switch sends to read_number, where it fails
    // as no digit.
    [[nodiscard]] char peek() const { return more() ? text_[at_] : '\0'; }

    // Only the four JSON whitespace bytes are skipped; a form feed or vertical tab stays and then
    // fails the parse.
    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }

    // The more() test keeps take('\0') from succeeding at the end, where peek also returns '\0'.
    bool take(char c) {
        if (peek() != c || !more()) {
            return false;
        }
        ++at_;
        return true;
    }

    // substr clamps at the end of the text, so a truncated "tru" compares unequal and fails
    // without reading past the end.
    bool take_word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    // Each nested array or object raises depth by one, and the first byte picks the grammar rule;
    // "trueX" takes "true" here and then fails at the caller, which finds no separator or end.
    std::optional<json_value> read_value(int depth) {
        if (depth > deepest) {
            return std::nullopt;
        }
        json_value value;
        switch (peek()) {
        case '{': return read_object(depth);
        case '[': return read_array(depth);
        case '"': {
            std::optional<std::string> text = read_string();
            if (!text) {
                return std::nullopt;
            }
            value.kind = json_value::type::string;
            value.text = std::move(*text);
            return value;
        }
        case 't':
        case 'f':
        case 'n': {
            constexpr std::array<std::string_view, 3> words{"true", "false", "null"};
            // find_if tries the words in order and take_word consumes only the one that matches,
            // so at 'f' "true" fails and "false" is taken.
            const auto word =
                std::find_if(words.begin(), words.end(), [&](std::string_view w) { return take_word(w); });
            if (word == words.end()) {
                return std::nullopt;
            }
            // Both true and false become boolean; the literal text is kept so the two can still be
            // told apart.
            value.kind = *word == "null" ? json_value::type::null : json_value::type::boolean;
            value.text = *word;
            return value;
        }
        default: return read_number();
        }
    }

    // Consumes a run of ASCII digits and reports whether there was at least one.
    bool digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    std::optional<json_value> read_number() {
        // The start is kept so the number keeps exactly its written bytes, e.g. "-0.5e+3".
        const std::size_t start = at_;
        take('-');
        // A leading 0 stands alone: for "012" take('0') succeeds, no digits are read, and "12" is
        // left to fail at the caller; a lone "-" fails because no digit follows.
        if (!take('0')) {
            if (!(peek() >= '1' && peek() <= '9') || !digits()) {
                return std::nullopt;
            }
        }
        // A point needs at least one digit after it, so "1." fails, and "1e+" fails the same way
        // below.
        if (take('.') && !digits()) {
            return std::nullopt;
        }
        if (take('e') || take('E')) {
            // At most one sign after the exponent letter.
            if (!take('+')) {
                take('-');
            }
            if (!digits()) {
                return std::nullopt;
            }
        }
        json_value value;
        value.kind = json_value::type::number;
        // Numbers are not converted; check_number compares this text with std::to_string, so "1.0"
        // or "1e0" would not match 1.
        value.text = text_.substr(start, at_ - start);
        return value;
    }

    // Reads exactly four hex digits of either case and moves past them, e.g. "00e9" gives 233;
    // with fewer than four bytes left it fails before reading any.
    std::optional<unsigned> hex4() {
        if (text_.size() - at_ < 4) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    }

    // "\uXXXX", a surrogate only as the first of a pair.
    std::optional<char32_t> read_u_escape() {
        // A low surrogate cannot come first; a value outside the surrogate range is returned as it
        // is.
        const std::optional<unsigned> first = hex4();
        if (!first || (*first >= 0xDC00 && *first <= 0xDFFF)) {
            return std::nullopt;
        }
        if (*first < 0xD800 || *first > 0xDBFF) {
            return static_cast<char32_t>(*first);
        }
        if (!take('\\') || !take('u')) {
            return std::nullopt;
        }
        const std::optional<unsigned> second = hex4();
        if (!second || *second < 0xDC00 || *second > 0xDFFF) {
            return std::nullopt;
        }
        // The pair combines as 0x10000 + (high - 0xD800) * 1024 + (low - 0xDC00); D83D followed by
        // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return static_cast<char32_t>(0x10000 + ((*first - 0xD800) << 10U) + (*second - 0xDC00));
    }

    std::optional<std::string> read_string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string decoded;
        while (true) {
            if (!more()) {
                return std::nullopt;
            }
            const auto byte = static_cast<unsigned char>(peek());
            if (byte == '"') {
                ++at_;
                return decoded;
            }
            // A raw control byte inside a string fails it; such characters may only appear
            // escaped.
            if (byte < 0x20) {
                return std::nullopt;
            }
            if (byte != '\\') {
                // Unescaped bytes are copied only as whole sequences that decode_at accepts; a
                // length of zero means the bytes at this position do not decode, and the string
                // fails.
                const fuzz_reference::decoded sequence = decode_at(text_, at_);
                if (sequence.length == 0) {
                    return std::nullopt;
                }
                decoded.append(text_.substr(at_, sequence.length));
                at_ += sequence.length;
                continue;
            }
            ++at_;
            if (!more()) {
                return std::nullopt;
            }
            const char letter = text_[at_++];
            switch (letter) {
            case '"': decoded += '"'; break;
            case '\\': decoded += '\\'; break;
            case '/': decoded += '/'; break;
            case 'b': decoded += '\b'; break;
            case 'f': decoded += '\f'; break;
            case 'n': decoded += '\n'; break;
            case 'r': decoded += '\r'; break;
            case 't': decoded += '\t'; break;
            case 'u': {
                const std::optional<char32_t> point = read_u_escape();
                if (!point) {
                    return std::nullopt;
                }
                append_utf8(decoded, *point);
                break;
            }
            default: return std::nullopt;
            }
        }
    }

    std::optional<json_value> read_array(int depth) {
        json_value array;
        array.kind = json_value::type::array;
        // read_value has already seen '[', so this only steps past it.
        take('[');
        skip_space();
        if (take(']')) {
            return array;
        }
        while (true) {
            skip_space();
            std::optional<json_value> item = read_value(depth + 1);
            if (!item) {
                return std::nullopt;
            }
            array.items.push_back(std::move(*item));
            skip_space();
            if (take(']')) {
                return array;
            }
            // After a comma another value is required, so "[1,]" fails when read_value meets ']'.
            if (!take(',')) {
                return std::nullopt;
            }
        }
    }

    std::optional<json_value> read_object(int depth) {
        json_value object;
        object.kind = json_value::type::object;
        take('{');
        skip_space();
        if (take('}')) {
            return object;
        }
        while (true) {
            skip_space();
            std::optional<std::string> key = read_string();
            skip_space();
            if (!key || !take(':')) {
                return std::nullopt;
            }
            if (has_member(object, *key)) {
                return std::nullopt;
            }
            skip_space();
            std::optional<json_value> value = read_value(depth + 1);
            if (!value) {
                return std::nullopt;
            }
            object.keys.push_back(std::move(*key));
            object.items.push_back(std::move(*value));
            skip_space();
            if (take('}')) {
                return object;
            }
            if (!take(',')) {
                return std::nullopt;
            }
        }
    }
};

// Looking up a member asserts it: a value that is not an object, or a missing key, traps, so every
// call also checks that the key is present.
const json_value& member(const json_value& object, std::string_view key) {
    require(object.kind == json_value::type::object);
    for (std::size_t i = 0; i < object.keys.size(); ++i) {
        if (object.keys[i] == key) {
            return object.items[i];
        }
    }
    __builtin_trap();
}

// What a string of these bytes must decode to: valid UTF-8 as it is, any
// other byte as the character of its number.
std::string expected_decoding(std::string_view bytes) {
    std::string text;
    // A byte that decode_at rejects becomes the code point of the same number, so a lone 0xFF
    // becomes U+00FF, two bytes in UTF-8, and decoding resumes at the next byte.
    for (std::size_t at = 0; at < bytes.size();) {
        const fuzz_reference::decoded sequence = decode_at(bytes, at);
        if (sequence.length == 0) {
            append_utf8(text, static_cast<unsigned char>(bytes[at]));
            ++at;
        } else {
            text.append(bytes.substr(at, sequence.length));
            at += sequence.length;
        }
    }
    return text;
}

// The decoded text must equal the reference decoding, and when valid_utf8 accepts the bytes it
// must also equal the bytes themselves.
void check_string(const json_value& value, std::string_view bytes) {
    require(value.kind == json_value::type::string);
    require(value.text == expected_decoding(bytes));
    if (valid_utf8(bytes)) {
        require(value.text == bytes);
    }
}

// An unknown text is null, a known one a string.
void check_text_or_null(const json_value& value, std::string_view bytes) {
    // A text of zero bytes is expected as null, never as the string "".
    if (bytes.empty()) {
        require(value.kind == json_value::type::null);
    } else {
        check_string(value, bytes);
    }
}

void check_names(const json_value& value, const std::vector<std::string>& names) {
    // The array must be exactly as long as the list, and elements are checked in order, so a
    // reordered list fails.
    require(value.kind == json_value::type::array && value.items.size() == names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        check_string(value.items[i], names[i]);
    }
}

void check_number(const json_value& value, long long number) {
    // Compared as text with the decimal spelling, so -13 must be written "-13".
    require(value.kind == json_value::type::number && value.text == std::to_string(number));
}

void check_error(const json_value& value, const std::error_code& error) {
    // A zero error code, false in a boolean test, must appear as null; any other must be an object
    // whose code, category name and message match exactly.
    if (!error) {
        require(value.kind == json_value::type::null);
        return;
    }
    check_number(member(value, "code"), error.value());
    check_string(member(value, "category"), error.category().name());
    check_string(member(value, "message"), error.message());
}

template <typename number>
void check_id(const json_value& value, const std::optional<number>& id, std::size_t digits) {
    if (!id) {
        require(value.kind == json_value::type::null);
        return;
    }
    // Identifiers are lowercase hex strings of fixed width: with 4 digits an id of 4660 must read
    // "1234", and an uppercase digit traps.
    require(value.kind == json_value::type::string && value.text.size() == digits);
    unsigned read = 0;
    for (const char c : value.text) {
        const bool decimal = c >= '0' && c <= '9';
        require(decimal || (c >= 'a' && c <= 'f'));
        read = read * 16 + static_cast<unsigned>(decimal ? c - '0' : c - 'a' + 10);
    }
    require(read == *id);
}

// Each of the eleven identity keys is read through member, so each must be present even when its
// value is null.
void check_identity(const json_value& value, const discovery::port_identity& identity) {
    check_id(member(value, "vendor_id"), identity.vendor_id, 4);
    check_id(member(value, "product_id"), identity.product_id, 4);
    check_text_or_null(member(value, "serial_number"), identity.serial_number);
    check_text_or_null(member(value, "manufacturer"), identity.manufacturer);
    check_text_or_null(member(value, "product"), identity.product);
    if (identity.interface_number) {
        check_number(member(value, "interface_number"), *identity.interface_number);
    } else {
        require(member(value, "interface_number").kind == json_value::type::null);
    }
    check_text_or_null(member(value, "driver"), identity.driver);
    check_text_or_null(member(value, "bus"), identity.bus);
    check_names(member(value, "by_id"), identity.by_id);
    check_names(member(value, "by_path"), identity.by_path);
    check_text_or_null(member(value, "friendly_name"), identity.friendly_name);
}

// Two lowercase hex digits per byte, high half first, so bytes 0x0A 0xFF give "0aff".
std::string hex_of(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) / 16];
        hex += digits[static_cast<unsigned char>(c) % 16];
    }
    return hex;
}

void check_port(const json_value& value, const discovery::port_report& report) {
    check_string(member(value, "name"), report.name);
    // name_hex is present exactly when the name is not valid UTF-8, and then holds its bytes in
    // hex: "a" followed by 0xFF must give "61ff".
    require(has_member(value, "name_hex") == !valid_utf8(report.name));
    if (!valid_utf8(report.name)) {
        check_string(member(value, "name_hex"), hex_of(report.name));
    }
    // Only the kind of state is checked, while label must be exactly discovery::label of the
    // state.
    require(member(value, "state").kind == json_value::type::string);
    check_string(member(value, "label"), discovery::label(report.state));
    check_error(member(value, "error"), report.error);
    check_string(member(value, "detail"), report.detail);
    check_identity(member(value, "identity"), report.identity);

    const json_value& holders = member(value, "holders");
    // Holders and locks are matched to the report's vectors position by position, with equal
    // counts.
    require(holders.kind == json_value::type::array && holders.items.size() == report.holders.size());
    for (std::size_t i = 0; i < report.holders.size(); ++i) {
        check_number(member(holders.items[i], "pid"), report.holders[i].pid);
        check_string(member(holders.items[i], "command"), report.holders[i].command);
    }
    if (report.holders_not_inspected) {
        // The count is widened to long long so check_number can compare its decimal text.
        check_number(member(value, "holders_not_inspected"), static_cast<long long>(*report.holders_not_inspected));
    } else {
        require(member(value, "holders_not_inspected").kind == json_value::type::null);
    }
    const json_value& locks = member(value, "locks");
    require(locks.kind == json_value::type::array && locks.items.size() == report.locks.size());
    for (std::size_t i = 0; i < report.locks.size(); ++i) {
        require(member(locks.items[i], "type").kind == json_value::type::string);
        // A lock file whose process is unknown (one this user may not read)
        // has no pid to give.
        if (report.locks[i].type == discovery::port_lock::kind::lock_file && report.locks[i].pid == 0) {
            require(member(locks.items[i], "pid").kind == json_value::type::null);
        } else {
            check_number(member(locks.items[i], "pid"), report.locks[i].pid);
        }
        check_text_or_null(member(locks.items[i], "lock_file"), report.locks[i].lock_file);
    }
    check_names(member(value, "stale_lock_files"), report.stale_lock_files);
}

// Printable ASCII and the line feed between lines, nothing else: nothing
// raw that a terminal would act on, and no byte that a reader could decode
// otherwise in another code page.
void check_terminal_safe(std::string_view output) {
    for (const char c : output) {
        // Any byte from 0x80 up fails whether char is signed or not, so the JSON must carry all
        // non-ASCII text as escapes.
        require(c == '\n' || (c >= 0x20 && c < 0x7F));
    }
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Every line, the last one included, must end in a line feed, or the check traps; the views
    // point into the text and leave the feed out, and empty text gives no lines.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        require(end != std::string_view::npos);
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Each port's object is a line of its own, which a line-by-line reader can
// take alone.
void check_lines(std::string_view output, const discovery::survey_result& survey) {
    const std::vector<std::string_view> lines = lines_of(output);
    // "{", then a line each for listing, blind_spots, serial_lines_outside
    // and machine_notes; the ports, one a line between their brackets; the
    // devices without a port (none here) on one line; "}".
    const std::size_t ports = survey.ports.size();
    // Index of the first port line: the opening brace, the four member lines and the line opening
    // the ports array come before it.
    constexpr std::size_t first_port = 6;
    // With ports the layout adds the closing bracket, the devices line and "}", so 2 ports give 11
    // lines; with none the ports array takes one line, giving 8.
    require(lines.size() == (ports == 0 ? 8 : first_port + ports + 3));
    for (std::size_t i = 0; i < ports; ++i) {
        std::string_view line = lines[first_port + i];
        // Each port line has four spaces of indent, and all but the last a trailing comma; both
        // are removed before the line is parsed alone and checked against the same report.
        require(line.substr(0, 4) == "    ");
        line.remove_prefix(4);
        if (i + 1 < ports) {
            require(!line.empty() && line.back() == ',');
            line.remove_suffix(1);
        }
        const std::optional<json_value> alone = json_reader(line).document();
        require(alone.has_value());
        check_port(*alone, survey.ports[i]);
    }
}

}  // namespace

// Builds a survey from the input bytes, writes it as JSON, then checks it for terminal output,
// strict syntax, its listing and ports, and its line layout; it returns 0 whenever no property
// traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const survey_fuzz::fuzz_survey made = survey_fuzz::survey_from_bytes({reinterpret_cast<const char*>(data), size});
    // The reference points into made, which lives until the function returns.
    const discovery::survey_result& survey = made.survey;
    std::ostringstream out;
    survey::write_json(out, survey);
    const std::string output = out.str();

    check_terminal_safe(output);
    const std::optional<json_value> document = json_reader(output).document();
    require(document.has_value());
    // Six top-level keys are required, though only listing and ports are read here; check_lines
    // fixes the layout of the other four.
    require(document->keys.size() == 6);
    const json_value& listing = member(*document, "listing");
    check_text_or_null(member(listing, "directory"), survey.listing.directory);
    check_text_or_null(member(listing, "pattern"), survey.listing.pattern);
    check_error(member(listing, "error"), survey.listing.error);
    const json_value& ports = member(*document, "ports");
    require(ports.kind == json_value::type::array && ports.items.size() == survey.ports.size());
    for (std::size_t i = 0; i < survey.ports.size(); ++i) {
        check_port(ports.items[i], survey.ports[i]);
    }
    check_lines(output, survey);

    // A string alone, whatever its bytes.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // json_string must turn any bytes, including invalid UTF-8, into a complete document of one
    // string that decodes by the same rule.
    const std::optional<json_value> alone = json_reader(survey::json_string(bytes)).document();
    require(alone.has_value());
    check_string(*alone, bytes);
    return 0;
}
