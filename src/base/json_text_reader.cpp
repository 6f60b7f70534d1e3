// Reading records from JSON text: RapidJSON's SAX reader tokenizes the text
// and feeds the record frames, stopping at the first record error; errors of
// the text itself are described the same way wherever they are found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "base/json_frames.hpp"
#include "base/json_record.hpp"
#include "base/text.hpp"

// RapidJSON 1.1.0 tests for room on its parse stack with `stackTop_ + n`
// while the stack is still unallocated (a null pointer): undefined
// behaviour on the first push of every parse. The test as later RapidJSON
// releases write it, for the one stack the reader below uses.
template <>
template <typename T>
void rapidjson::internal::Stack<rapidjson::CrtAllocator>::Reserve(size_t count) {
    // Compares the bytes the push needs with the room left between the stack's top and end. While
    // the stack is still unallocated both pointers are null, the room is zero, and any positive
    // request goes to Expand.
    if (RAPIDJSON_UNLIKELY(static_cast<std::ptrdiff_t>(sizeof(T) * count) > stackEnd_ - stackTop_)) Expand<T>(count);
}

namespace quor {

namespace {

// Compared with what cx.next_nonspace returns, to tell whether anything but whitespace follows the
// value.
constexpr auto npos = std::string_view::npos;

// Only the four whitespace bytes JSON allows between tokens; other Unicode spaces are not skipped.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a non-hex byte so the caller can still step over all four escape digits before
// reporting.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Offsets are byte offsets into the text that position_of_offset later turns into line and column.
// They point one past the offending byte: a bad byte at index 4 is reported at offset 5.
struct Fault {
    std::string message;
    std::size_t offset;  // the error's place: the reading position after it
};

// The first fault of the JSON string starting with the quote at `start`, in
// the order a reader going from left to right meets them; none for a sound
// string.
std::optional<Fault> string_fault(std::string_view text, std::size_t start) {
    const std::size_t n = text.size();
    // Gives none when `start` is not a quote, so callers fall back to their own message.
    if (start >= n || text[start] != '"') return std::nullopt;
    // Every truncation inside the string is placed at the end of the text.
    const Fault eof{"EOF while parsing a string", n};
    std::size_t i = start + 1;
    // `segment` starts the current run of unescaped bytes. UTF-8 is checked one run at a time, so
    // the bytes of escape sequences never take part in the check.
    std::size_t segment = i;
    bool valid_utf8 = true;

    auto hex4 = [&](unsigned& value) -> std::optional<Fault> {
        if (i + 4 > n) return eof;
        bool ok = true;
        value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int digit = hex_value(text[i + k]);
            if (digit < 0) ok = false;
            // A bad digit adds 0 only to keep the loop simple; `value` means nothing once `ok` is
            // false.
            value = value * 16 + static_cast<unsigned>(digit < 0 ? 0 : digit);
        }
        i += 4;
        if (!ok) return Fault{"invalid escape", i};
        return std::nullopt;
    };

    for (;;) {
        // Fast scan over ordinary bytes. It stops at a quote, a backslash or a control byte below
        // 0x20.
        while (i < n) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++i;
        }
        if (i >= n) return eof;
        // Once false it stays false, so later runs are not re-checked. Invalid UTF-8 is reported
        // only at the closing quote, so an escape or control-character fault further on is
        // returned first.
        if (valid_utf8 && !is_valid_utf8(text.substr(segment, i - segment))) valid_utf8 = false;
        const char c = text[i];
        if (c == '"') {
            ++i;
            if (!valid_utf8) return Fault{"invalid unicode code point", i};
            return std::nullopt;
        }
        // The only case left is a raw control byte, placed just after it.
        if (c != '\\') {
            ++i;
            return Fault{"control character (\\u0000-\\u001F) found while parsing a string", i};
        }
        ++i;
        if (i >= n) return eof;
        const char escape = text[i++];
        switch (escape) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u': {
                unsigned first = 0;
                if (auto fault = hex4(first)) return fault;
                // A first code unit in DC00–DFFF, with no leading unit before it, fails here just
                // after its four digits.
                if (first >= 0xDC00 && first <= 0xDFFF) return Fault{"lone leading surrogate in hex escape", i};
                if (first >= 0xD800 && first <= 0xDBFF) {
                    if (i >= n) return eof;
                    if (text[i] != '\\') return Fault{"unexpected end of hex escape", i + 1};
                    ++i;
                    if (i >= n) return eof;
                    if (text[i] != 'u') return Fault{"unexpected end of hex escape", i + 1};
                    ++i;
                    unsigned second = 0;
                    if (auto fault = hex4(second)) return fault;
                    if (second < 0xDC00 || second > 0xDFFF) return Fault{"lone leading surrogate in hex escape", i};
                }
                break;
            }
            default:
                return Fault{"invalid escape", i};
        }
        // The next unescaped run starts after the escape.
        segment = i;
    }
}

// Returns the byte as an unsigned value so it can be compared with '[' or '{'; -1 means only
// whitespace precedes `end`. For "[ " and end 2 it gives '['.
int last_nonspace_before(std::string_view text, std::size_t end) {
    while (end > 0) {
        const char c = text[end - 1];
        if (!is_json_space(c)) return static_cast<unsigned char>(c);
        --end;
    }
    return -1;
}

// Runs over every byte a number may contain, so "number out of range" lands after the whole
// literal: "1e999," read from 0 ends at 5.
std::size_t number_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (!(is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
        ++i;
    }
    return i;
}

// Describes a fault RapidJSON found at `offset`. `token` is the first byte
// of the token being read when it stopped.
Fault describe_syntax_error(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset,
                            std::size_t token) {
    const std::size_t n = text.size();
    const bool at_end = offset >= n;
    switch (code) {
        case rapidjson::kParseErrorDocumentEmpty:
            // At the end of the text the input held only whitespace; otherwise the first token is
            // not a value.
            return at_end ? Fault{"EOF while parsing a value", n} : Fault{"expected value", offset + 1};
        case rapidjson::kParseErrorValueInvalid: {
            if (at_end) {
                // A value missing at the end right after '[' is an unfinished list. "[1," still
                // reports "EOF while parsing a value".
                const bool list = last_nonspace_before(text, n) == '[';
                return Fault{list ? "EOF while parsing a list" : "EOF while parsing a value", n};
            }
            const char previous = offset > 0 ? text[offset - 1] : ' ';
            // A letter just before the stop means a literal such as true, false or null broke off
            // partway.
            if (is_ascii_letter(previous)) return Fault{"expected ident", offset + 1};
            if (previous == '-') return Fault{"invalid number", offset + 1};
            // A ']' whose nearest non-space predecessor is ',' closes a list with a trailing
            // comma.
            if (text[offset] == ']' && last_nonspace_before(text, offset) == ',')
                return Fault{"trailing comma", offset + 1};
            return Fault{"expected value", offset + 1};
        }
        case rapidjson::kParseErrorObjectMissName:
            if (at_end) {
                const bool object = last_nonspace_before(text, n) == '{';
                return Fault{object ? "EOF while parsing an object" : "EOF while parsing a value", n};
            }
            // A '}' where a member name should start follows a comma after the last member;
            // anything else is a key that is not a string.
            return Fault{text[offset] == '}' ? "trailing comma" : "key must be a string", offset + 1};
        case rapidjson::kParseErrorObjectMissColon:
            return at_end ? Fault{"EOF while parsing an object", n} : Fault{"expected `:`", offset + 1};
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            return at_end ? Fault{"EOF while parsing an object", n} : Fault{"expected `,` or `}`", offset + 1};
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            return at_end ? Fault{"EOF while parsing a list", n} : Fault{"expected `,` or `]`", offset + 1};
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        case rapidjson::kParseErrorStringEscapeInvalid:
        case rapidjson::kParseErrorStringMissQuotationMark:
        case rapidjson::kParseErrorStringInvalidEncoding:
            // String errors are scanned again from the token's opening quote, so message and place
            // follow string_fault. The generic escape message covers the case where that scan
            // finds nothing.
            if (auto fault = string_fault(text, token)) return *fault;
            return Fault{"invalid escape", offset < n ? offset + 1 : n};
        case rapidjson::kParseErrorNumberTooBig:
            return Fault{"number out of range", number_end(text, offset)};
        case rapidjson::kParseErrorNumberMissFraction:
        case rapidjson::kParseErrorNumberMissExponent:
            return at_end ? Fault{"EOF while parsing a value", n} : Fault{"invalid number", offset + 1};
        default:
            return Fault{"expected value", offset < n ? offset + 1 : n};
    }
}

// RapidJSON handler: hands every event to the record frames.
class TextHandler {
public:
    // Holds references only: the context and the stream must outlive the parse.
    TextHandler(JsonReadContext& cx, const JsonCountingStream& stream) : cx_(cx), stream_(stream) {}

    bool Null() { return scalar(JsonScalar{JsonScalar::Kind::Null, false, {}, std::nullopt}); }
    bool Bool(bool value) { return scalar(JsonScalar{JsonScalar::Kind::Bool, value, {}, std::nullopt}); }
    // Numbers arrive as written (kParseNumbersAsStringsFlag).
    bool Int(int) { return false; }
    // Under the numbers-as-strings flag every number arrives through RawNumber. Returning false
    // from these callbacks would stop the parse.
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view number(text, length);
        const std::size_t end = stream_.Tell();
        // A leading zero may not be followed by more digits.
        const std::string_view all = stream_.text();
        // "01" arrives as "0" with the stream at 1 and a digit there, so "invalid number" is
        // reported at offset 2, after that digit.
        if ((number == "0" || number == "-0") && end < all.size() && is_digit(all[end]))
            return cx_.fail_syntax("invalid number", end + 1);
        return scalar(JsonScalar{JsonScalar::Kind::Number, false, number, std::nullopt});
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view value(text, length);
        // The decoded text is validated before any frame sees it.
        if (!checked(value)) return false;
        return scalar(JsonScalar{JsonScalar::Kind::String, false, value, std::nullopt});
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view name(text, length);
        if (!checked(name)) return false;
        // Keys and scalars record the stream position with false, structural events with true,
        // before the context dispatches the event.
        cx_.set_event(stream_.Tell(), false);
        return cx_.on_key(name);
    }
    bool StartObject() {
        cx_.set_event(stream_.Tell(), true);
        return cx_.on_begin_object(std::nullopt);
    }
    bool EndObject(rapidjson::SizeType) {
        cx_.set_event(stream_.Tell(), true);
        return cx_.on_end_object();
    }
    bool StartArray() {
        cx_.set_event(stream_.Tell(), true);
        return cx_.on_begin_array(std::nullopt);
    }
    bool EndArray(rapidjson::SizeType) {
        cx_.set_event(stream_.Tell(), true);
        return cx_.on_end_array();
    }

private:
    // Records where the token ended before the frame sees it, so errors the frames raise can be
    // placed there.
    bool scalar(const JsonScalar& value) {
        cx_.set_event(stream_.Tell(), false);
        return cx_.on_scalar(value);
    }

    // Strings that are read (not stepped over) must be Unicode text: the
    // decoded bytes are invalid only for raw invalid UTF-8 or an escaped
    // trailing surrogate standing alone.
    bool checked(std::string_view decoded) {
        // Values a frame only steps over are not checked, so an unknown member may hold invalid
        // text without failing.
        if (cx_.top_is_skipping() || is_valid_utf8(decoded)) return true;
        if (auto fault = string_fault(stream_.text(), cx_.token_start()))
            return cx_.fail_syntax(std::move(fault->message), fault->offset);
        // Used when the re-scan finds no fault; the place is then the current stream position.
        return cx_.fail_syntax("invalid unicode code point", stream_.Tell());
    }

    JsonReadContext& cx_;
    const JsonCountingStream& stream_;
};

}  // namespace

namespace json_detail {

std::optional<JsonReadError> read_text(std::string_view text, JsonFramePtr root) {
    try {
        JsonCountingStream stream(text);
        JsonReadContext cx(&stream);
        cx.start(std::move(root));
        TextHandler handler(cx, stream);
        rapidjson::Reader reader;
        // Iterative parsing avoids recursion on deep nesting. Stop-when-done leaves trailing text
        // for the check below, with its own message. Numbers-as-strings keeps each number exactly
        // as written.
        constexpr unsigned kFlags =
            rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
        const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
        // Checked before the parse result: a frame's failure makes the handler return false, and
        // RapidJSON then reports only a termination error, while the frame's own message is
        // already held in `cx`.
        if (cx.failed()) return cx.error();
        if (result.IsError()) {
            // token_start lets string faults be re-scanned from the opening quote of the string
            // that failed.
            const Fault fault = describe_syntax_error(text, result.Code(), result.Offset(), cx.token_start());
            return JsonReadError{fault.message, position_of_offset(text, fault.offset)};
        }
        // The parser stopped cleanly, but the frames still expect more of the value.
        if (!cx.finished()) return JsonReadError{"EOF while parsing a value", position_of_offset(text, text.size())};
        const std::size_t rest = cx.next_nonspace(stream.Tell());
        // The position is one past the first stray byte after the value.
        if (rest != npos) return JsonReadError{"trailing characters", position_of_offset(text, rest + 1)};
        return std::nullopt;
    } catch (const std::exception& e) {
        // Exceptions thrown by frames or by allocation become a positionless error carrying their
        // what() text.
        return JsonReadError{e.what(), std::nullopt};
    }
}

}  // namespace json_detail

}  // namespace quor
