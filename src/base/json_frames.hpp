#pragma once
// The inside of the record readers: the events a frame receives and the
// context that drives a stack of frames, from JSON text (through the
// RapidJSON SAX reader) or from a buffered value.
//
// A frame reads one value. It receives that value's events; for a member or
// element it wants read by another frame it pushes that frame (`push` for
// the next value, `push_this` for the value the current event starts) and
// hears back through `child_done`. It reports errors through the context,
// which places them: after a scalar or key that was read, before a bracket
// that was met, or wherever the frame says.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"

namespace quor {

// One scalar value of the input.
struct JsonScalar {
    enum class Kind : std::uint8_t { Null, Bool, Number, String };
    Kind kind = Kind::Null;
    bool boolean = false;
    // The string's text, or (read from text) the number as written.
    std::string_view text;
    // The number, when it comes from a buffered value.
    std::optional<JsonNumber> number;
};

// The text being read, with the line and column of the reading position
// counted as the parser takes each byte. Serves as RapidJSON's input stream.
class JsonCountingStream {
public:
    using Ch = char;

    explicit JsonCountingStream(std::string_view text) : text_(text) {}

    Ch Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    Ch Take() {
        if (pos_ >= text_.size()) return '\0';
        const char c = text_[pos_++];
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        return c;
    }
    std::size_t Tell() const { return pos_; }

    // Writing is never used: the reader does not parse in place.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

    std::string_view text() const { return text_; }
    // Position after the bytes taken so far (line from 1, column in bytes).
    TextPosition position() const { return {line_, column_}; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
};

inline constexpr std::size_t kJsonRecordDepthLimit = 128;

class JsonReadContext {
public:
    // Reading from text (through `stream`) or from a buffered value.
    explicit JsonReadContext(const JsonCountingStream* stream) : stream_(stream) {}

    void start(JsonFramePtr root);
    bool finished() const { return root_done_; }
    bool failed() const { return error_.has_value(); }
    const std::optional<JsonReadError>& error() const { return error_; }

    // ---- events (return false once the read has failed) ----
    // In the text form the caller first states where the event's token is:
    // `offset` is the reading position when the event is delivered (after a
    // scalar or key, at a bracket), `bracket` whether the token is a bracket
    // the parser has not taken yet.
    void set_event(std::size_t offset, bool bracket);
    bool on_scalar(const JsonScalar& value);
    bool on_begin_object(std::optional<std::size_t> size);
    bool on_key(std::string_view name);
    bool on_end_object();
    bool on_begin_array(std::optional<std::size_t> size);
    bool on_end_array();
    // Ends the read with an error of the text itself.
    bool fail_syntax(std::string message, std::size_t offset);
    // True when the frame receiving the next event only steps over values.
    bool top_is_skipping() const;

    // ---- for frames ----
    bool buffered() const { return stream_ == nullptr; }
    // Members or elements of the container whose begin event is current
    // (buffered form only).
    std::optional<std::size_t> size_hint() const { return size_hint_; }
    // The number of a scalar; an out-of-range number fails the read (none).
    std::optional<JsonNumber> number(const JsonScalar& value);

    JsonStep fail_here(std::string message);         // where the current event was met
    JsonStep fail_after(std::string message);        // after the current event's token
    JsonStep fail_token_start(std::string message);  // at the first byte of the current value
    JsonStep fail_at(std::string message, std::size_t offset);
    // An error found after a value was read: positioned after it, unless the
    // failing frame reads the whole input.
    JsonStep fail_floating(std::string message);
    JsonStep invalid_type(const JsonScalar& found, std::string_view expecting);
    JsonStep invalid_type(std::string_view found, std::string_view expecting);

    JsonStep push(JsonFramePtr child);       // the next value goes to `child`
    JsonStep push_this(JsonFramePtr child);  // the current event starts `child`'s value
    JsonStep become(JsonFramePtr replacement);

    // A frame takes a container of its own; fails past the depth limit.
    JsonStep enter_container();
    void leave_container();

    // Text form only: lookahead in the raw text.
    std::size_t after_event() const { return event_offset_ + (event_bracket_ ? 1 : 0); }
    std::size_t next_nonspace(std::size_t from) const;  // npos at the end of the text
    char byte(std::size_t offset) const { return stream_->text()[offset]; }
    std::size_t text_size() const { return stream_ ? stream_->text().size() : 0; }

    // The offset just after the last event's token (text form).
    std::size_t previous_end() const { return prev_end_; }
    // The first byte of the token after `previous_end()`.
    std::size_t token_start() const;

private:
    template <class Deliver>
    bool dispatch(Deliver deliver);
    bool complete();
    JsonStep fail_with(std::string message, std::optional<std::size_t> offset);
    TextPosition position_at(std::size_t offset) const;
    void end_event();

    const JsonCountingStream* stream_;
    std::vector<JsonFramePtr> stack_;
    JsonFramePtr pending_;
    std::optional<JsonReadError> error_;
    bool root_done_ = false;
    std::size_t event_offset_ = 0;
    bool event_bracket_ = false;
    std::size_t prev_end_ = 0;
    std::size_t depth_ = 0;
    std::optional<std::size_t> size_hint_;
};

// Classifies a number as written in JSON text: integers within 64 bits are
// unsigned or (negative) signed; "-0", fractions, exponents and longer
// integers are floating point. Fails with "number out of range" when the
// value is beyond the floating-point range.
std::expected<JsonNumber, std::string> classify_json_number(std::string_view text);

}  // namespace quor
