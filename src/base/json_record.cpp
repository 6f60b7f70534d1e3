/*
 * Reads JSON into typed C++ storage through a stack of frames, where each frame consumes the parse
 * events for one target value. The context hands each event (scalar, begin/end object or array,
 * key) to the top frame. The frame answers with a step that tells the context to keep the stack,
 * push a child, push a child and send it the same event, replace itself, finish, or fail. When a
 * frame finishes it is popped, and its parent hears about it through child_done, so finishing can
 * cascade up to the root. Events come either from parsed text, where error positions and lookahead
 * into the text are available, or from replaying a stored JsonContent tree. The builders at the
 * end return factories that bind frames to caller-owned output objects.
 */
#include "base/json_record.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/json_frames.hpp"
#include "base/text.hpp"

namespace quor {

// ---------------------------------------------------------------------------
// Frame defaults: events a frame never expects end the read.

JsonStep JsonFrame::key(JsonReadContext& cx, std::string_view) { return cx.fail_here("unexpected object member"); }
JsonStep JsonFrame::end_object(JsonReadContext& cx) { return cx.fail_here("unexpected end of object"); }
JsonStep JsonFrame::end_array(JsonReadContext& cx) { return cx.fail_here("unexpected end of array"); }
JsonStep JsonFrame::child_done(JsonReadContext&) { return JsonStep::Continue; }

// ---------------------------------------------------------------------------
// The context.

void JsonReadContext::start(JsonFramePtr root) {
    // The stack is rebuilt from scratch so that frames from an earlier read cannot receive events
    // for this one.
    stack_.clear();
    stack_.push_back(std::move(root));
    root_done_ = false;
}

// The offset and bracket flag are what fail_here and after_event use to place errors and to find
// where the next token may begin.
void JsonReadContext::set_event(std::size_t offset, bool bracket) {
    event_offset_ = offset;
    event_bracket_ = bracket;
}

void JsonReadContext::end_event() {
    // Lookahead in token_start begins from prev_end_. The size hint is cleared so that only frames
    // handling the begin_object or begin_array that carried it can read it.
    prev_end_ = after_event();
    size_hint_.reset();
}

template <class Deliver>
bool JsonReadContext::dispatch(Deliver deliver) {
    // The first recorded error stops the read: no frame sees any later event.
    if (error_) return false;
    // An empty stack means the root has already finished, so further events are accepted and
    // ignored.
    if (stack_.empty()) return true;
    for (;;) {
        // The loop repeats only for PushThis and Become. In both cases the new top frame must see
        // the same event, for example the '[' that opens a list element or the scalar that an
        // optional's inner frame should read.
        switch (deliver(*stack_.back())) {
            case JsonStep::Continue:
                return true;
            case JsonStep::Failed:
                // A frame may return Failed without recording a message, for instance when the
                // failure came from a nested call. A generic error is stored so that failed() is
                // always backed by an error.
                if (!error_) error_ = JsonReadError{"internal reader failure", std::nullopt};
                return false;
            case JsonStep::Push:
                stack_.push_back(std::move(pending_));
                return true;
            case JsonStep::PushThis:
                stack_.push_back(std::move(pending_));
                break;  // deliver the same event to the child
            case JsonStep::Become:
                stack_.back() = std::move(pending_);
                break;  // deliver the same event to the replacement
            case JsonStep::Done:
                return complete();
        }
    }
}

// Pops the finished frame and asks its parent what to do next. If the parent is also Done it is
// popped too, and so on; when nothing is left, the root is complete.
bool JsonReadContext::complete() {
    for (;;) {
        stack_.pop_back();
        if (stack_.empty()) {
            root_done_ = true;
            return true;
        }
        switch (stack_.back()->child_done(*this)) {
            case JsonStep::Continue:
                return true;
            case JsonStep::Done:
                continue;
            case JsonStep::Failed:
                if (!error_) error_ = JsonReadError{"internal reader failure", std::nullopt};
                return false;
            // Push, PushThis and Become make no sense without an event to deliver, so a parent
            // returning one of them from child_done is treated as an internal failure.
            default:
                error_ = JsonReadError{"internal reader failure", std::nullopt};
                return false;
        }
    }
}

bool JsonReadContext::on_scalar(const JsonScalar& value) {
    // Every on_* handler calls end_event even after a failure, so prev_end_ always follows the
    // last event delivered.
    const bool ok = dispatch([&](JsonFrame& f) { return f.scalar(*this, value); });
    end_event();
    return ok;
}

bool JsonReadContext::on_begin_object(std::optional<std::size_t> size) {
    // The hint is set before dispatch so that begin_object handlers can read it through
    // size_hint(), as UnitEnumFrame does. end_event then clears it.
    size_hint_ = size;
    const bool ok = dispatch([&](JsonFrame& f) { return f.begin_object(*this); });
    end_event();
    return ok;
}

bool JsonReadContext::on_key(std::string_view name) {
    const bool ok = dispatch([&](JsonFrame& f) { return f.key(*this, name); });
    end_event();
    return ok;
}

bool JsonReadContext::on_end_object() {
    const bool ok = dispatch([&](JsonFrame& f) { return f.end_object(*this); });
    end_event();
    return ok;
}

bool JsonReadContext::on_begin_array(std::optional<std::size_t> size) {
    size_hint_ = size;
    const bool ok = dispatch([&](JsonFrame& f) { return f.begin_array(*this); });
    end_event();
    return ok;
}

bool JsonReadContext::on_end_array() {
    const bool ok = dispatch([&](JsonFrame& f) { return f.end_array(*this); });
    end_event();
    return ok;
}

// Records the parser's own syntax error with the same first-error-wins rule, and returns false so
// a parser callback can stop.
bool JsonReadContext::fail_syntax(std::string message, std::size_t offset) {
    fail_with(std::move(message), offset);
    return false;
}

// True only while the top frame is stepping over a value that nobody reads.
bool JsonReadContext::top_is_skipping() const { return !stack_.empty() && stack_.back()->skipping(); }

// Replayed scalars already carry a classified number. Numbers from text are classified here on
// demand, and a malformed number records its error at the start of the event.
std::optional<JsonNumber> JsonReadContext::number(const JsonScalar& value) {
    if (value.number) return value.number;
    auto classified = classify_json_number(value.text);
    if (!classified) {
        fail_here(std::move(classified.error()));
        return std::nullopt;
    }
    return *classified;
}

TextPosition JsonReadContext::position_at(std::size_t offset) const {
    // There are two cheap cases before a full scan of the text. If the offset is the stream's
    // current offset, the stream already knows the position. If it is one byte further and that
    // byte is not a newline, only the column moves: for example, Tell 10 at column 4 with offset
    // 11 gives column 5.
    const std::size_t here = stream_->Tell();
    const std::string_view text = stream_->text();
    if (offset == here) return stream_->position();
    if (offset == here + 1 && here < text.size() && text[here] != '\n') {
        auto pos = stream_->position();
        ++pos.column;
        return pos;
    }
    return position_of_offset(text, offset);
}

JsonStep JsonReadContext::fail_with(std::string message, std::optional<std::size_t> offset) {
    // Only the first error is kept; later failures still return Failed but do not overwrite the
    // message.
    if (!error_) {
        JsonReadError error{std::move(message), std::nullopt};
        // A position is computed only when an offset is given and the events come from text;
        // replayed content has no text to point into.
        if (offset && !buffered()) error.position = position_at(*offset);
        error_ = std::move(error);
    }
    return JsonStep::Failed;
}

JsonStep JsonReadContext::fail_here(std::string message) { return fail_with(std::move(message), event_offset_); }

JsonStep JsonReadContext::fail_after(std::string message) { return fail_with(std::move(message), after_event()); }

JsonStep JsonReadContext::fail_token_start(std::string message) {
    // Points one byte past the start of the next token. When replaying there is no text, so the
    // offset is a placeholder that fail_with discards anyway.
    return fail_with(std::move(message), buffered() ? 0 : token_start() + 1);
}

JsonStep JsonReadContext::fail_at(std::string message, std::size_t offset) {
    return fail_with(std::move(message), offset);
}

JsonStep JsonReadContext::fail_floating(std::string message) {
    // With at most one frame on the stack, the failing value is the whole document, so the error
    // carries no position; deeper down it points just after the event that finished the value.
    if (stack_.size() <= 1) return fail_with(std::move(message), std::nullopt);
    return fail_after(std::move(message));
}

JsonStep JsonReadContext::invalid_type(std::string_view found, std::string_view expecting) {
    // Builds messages such as "invalid type: map, expected a sequence".
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expecting;
    return fail_here(std::move(message));
}

JsonStep JsonReadContext::invalid_type(const JsonScalar& found, std::string_view expecting) {
    // Turns a scalar into the description used in messages: for example, true checked against "a
    // string" gives "invalid type: boolean `true`, expected a string".
    switch (found.kind) {
        case JsonScalar::Kind::Null:
            return invalid_type("null", expecting);
        case JsonScalar::Kind::Bool:
            return invalid_type(found.boolean ? "boolean `true`" : "boolean `false`", expecting);
        case JsonScalar::Kind::String:
            return invalid_type("string " + quoted_form(found.text), expecting);
        case JsonScalar::Kind::Number: {
            const auto number = this->number(found);
            // If classifying the number failed, number() has already recorded that error, so
            // Failed is returned without a second message.
            if (!number) return JsonStep::Failed;
            return invalid_type(json_found_text(*number), expecting);
        }
    }
    return JsonStep::Failed;
}

JsonStep JsonReadContext::push(JsonFramePtr child) {
    // The frame is held in pending_ until dispatch sees the returned step and moves it onto the
    // stack. These helpers must therefore be returned directly from a frame's handler, and only
    // one of them per event.
    pending_ = std::move(child);
    return JsonStep::Push;
}

JsonStep JsonReadContext::push_this(JsonFramePtr child) {
    pending_ = std::move(child);
    return JsonStep::PushThis;
}

JsonStep JsonReadContext::become(JsonFramePtr replacement) {
    pending_ = std::move(replacement);
    return JsonStep::Become;
}

JsonStep JsonReadContext::enter_container() {
    // Nesting depth is counted only for text. Replayed content is not counted here.
    if (buffered()) return JsonStep::Continue;
    // Exceeding kJsonRecordDepthLimit fails just after the opening bracket that went too deep.
    if (++depth_ > kJsonRecordDepthLimit) return fail_after("recursion limit exceeded");
    return JsonStep::Continue;
}

void JsonReadContext::leave_container() {
    // The depth > 0 guard keeps the counter from wrapping around when it is already zero.
    if (!buffered() && depth_ > 0) --depth_;
}

namespace {

// These are the four whitespace bytes JSON allows between tokens.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::size_t JsonReadContext::next_nonspace(std::size_t from) const {
    // Without a stream the text is empty, so every lookahead reports npos.
    const std::string_view text = stream_ ? stream_->text() : std::string_view{};
    for (std::size_t i = from; i < text.size(); ++i)
        if (!is_json_space(text[i])) return i;
    return std::string_view::npos;
}

std::size_t JsonReadContext::token_start() const {
    // Finds the first byte of the next token after the last event. It skips whitespace, then at
    // most one ',' or ':' separator, then whitespace again. For text "1 , 2" with prev_end_ just
    // after 1, it lands on 2. When only whitespace remains, it returns the text size.
    const std::size_t size = text_size();
    std::size_t p = next_nonspace(prev_end_);
    if (p != std::string_view::npos && (byte(p) == ',' || byte(p) == ':')) p = next_nonspace(p + 1);
    return p == std::string_view::npos ? size : p;
}

// ---------------------------------------------------------------------------
// Frames.

namespace {

std::string backquoted(std::string_view name) {
    std::string out = "`";
    out += name;
    out += '`';
    return out;
}

std::string elements_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string invalid_length(std::size_t length, std::string_view expecting) {
    std::string message = "invalid length " + std::to_string(length) + ", expected ";
    message += expecting;
    return message;
}

// After the last element a fixed-length array wants, only its closing
// bracket may follow (text form).
JsonStep check_sequence_end(JsonReadContext& cx) {
    // Looks at the text right after the event that filled the last wanted element. This lets an
    // extra element be reported where it begins, instead of when the array finally closes.
    const auto npos = std::string_view::npos;
    const std::size_t o = cx.next_nonspace(cx.after_event());
    // The end of the text or a ']' is left to the normal end_array handling.
    if (o == npos || cx.byte(o) == ']') return JsonStep::Continue;
    if (cx.byte(o) == ',') {
        const std::size_t o2 = cx.next_nonspace(o + 1);
        if (o2 == npos) return cx.fail_at("trailing characters", cx.text_size());
        // For length 2, "[1,2,]" finds ',' and then ']', giving "trailing comma" just past the
        // ']'. "[1,2,3]" gives "trailing characters" just past the 3.
        if (cx.byte(o2) == ']') return cx.fail_at("trailing comma", o2 + 1);
        return cx.fail_at("trailing characters", o2 + 1);
    }
    return cx.fail_at("trailing characters", o + 1);
}

// Steps over one value, whatever it holds. Its containers count towards
// the nesting limit like those of any value that is read.
class SkipFrame final : public JsonFrame {
public:
    // A scalar at level 0 is the whole skipped value. Inside a container it is just one more item
    // to pass over.
    JsonStep scalar(JsonReadContext&, const JsonScalar&) override {
        return level_ == 0 ? JsonStep::Done : JsonStep::Continue;
    }
    JsonStep begin_object(JsonReadContext& cx) override {
        // level_ counts the containers that are open inside the skipped value. Each one still goes
        // through enter_container, so skipped input cannot nest deeper than read input.
        ++level_;
        return cx.enter_container();
    }
    // Keys inside skipped objects are ignored whatever they are.
    JsonStep key(JsonReadContext&, std::string_view) override { return JsonStep::Continue; }
    JsonStep end_object(JsonReadContext& cx) override { return leave(cx); }
    JsonStep begin_array(JsonReadContext& cx) override {
        ++level_;
        return cx.enter_container();
    }
    JsonStep end_array(JsonReadContext& cx) override { return leave(cx); }
    bool skipping() const override { return true; }

private:
    // Leaving the outermost skipped container brings level_ back to 0 and ends the skip.
    JsonStep leave(JsonReadContext& cx) {
        cx.leave_container();
        return --level_ == 0 ? JsonStep::Done : JsonStep::Continue;
    }

    std::size_t level_ = 0;
};

// A value that must be one scalar.
class ScalarValueFrame : public JsonFrame {
public:
    // expecting_ only views its text, so that text must outlive the frame; every caller in this
    // file passes a string literal.
    explicit ScalarValueFrame(std::string_view expecting) : expecting_(expecting) {}
    // A container where one scalar was expected is rejected at its opening bracket, for example
    // "invalid type: map, expected a boolean".
    JsonStep begin_object(JsonReadContext& cx) override { return cx.invalid_type("map", expecting_); }
    JsonStep begin_array(JsonReadContext& cx) override { return cx.invalid_type("sequence", expecting_); }

protected:
    std::string_view expecting_;
};

class BoolFrame final : public ScalarValueFrame {
public:
    explicit BoolFrame(bool& out) : ScalarValueFrame("a boolean"), out_(out) {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        // Only a JSON boolean is accepted; any other kind fails with the scalar's description.
        if (v.kind != JsonScalar::Kind::Bool) return cx.invalid_type(v, expecting_);
        out_ = v.boolean;
        return JsonStep::Done;
    }

private:
    bool& out_;
};

class StringFrame final : public ScalarValueFrame {
public:
    explicit StringFrame(std::string& out) : ScalarValueFrame("a string"), out_(out) {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (v.kind != JsonScalar::Kind::String) return cx.invalid_type(v, expecting_);
        // The text is copied, since the scalar's view need not outlive the event.
        out_.assign(v.text);
        return JsonStep::Done;
    }

private:
    std::string& out_;
};

class PathFrame final : public ScalarValueFrame {
public:
    explicit PathFrame(std::filesystem::path& out) : ScalarValueFrame("path string"), out_(out) {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (v.kind != JsonScalar::Kind::String) return cx.invalid_type(v, expecting_);
        // The string is copied before the path is built from it.
        out_ = std::filesystem::path(std::string(v.text));
        return JsonStep::Done;
    }

private:
    std::filesystem::path& out_;
};

// Accepts only null.
class UnitFrame final : public ScalarValueFrame {
public:
    UnitFrame() : ScalarValueFrame("unit") {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        // Only null is accepted, so other scalars fail with, for example, "invalid type: string
        // ..., expected unit".
        if (v.kind != JsonScalar::Kind::Null) return cx.invalid_type(v, expecting_);
        return JsonStep::Done;
    }
};

template <class T>
class IntegerFrame final : public ScalarValueFrame {
public:
    IntegerFrame(T& out, std::string_view name) : ScalarValueFrame(name), out_(out) {}
    // Accepts a number only if it fits T; for example, 300 read as u8 fails with "invalid value:
    // ..., expected u8".
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (v.kind != JsonScalar::Kind::Number) return cx.invalid_type(v, expecting_);
        const auto number = cx.number(v);
        if (!number) return JsonStep::Failed;
        switch (number->kind) {
            case JsonNumber::Kind::Unsigned:
                // Unsigned values are compared against T's maximum after widening to 64 bits, so
                // the comparison itself cannot narrow.
                if (number->unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    out_ = static_cast<T>(number->unsigned_value);
                    return JsonStep::Done;
                }
                break;
            case JsonNumber::Kind::Signed:
                // For unsigned T a Signed number never matches and falls through to the
                // invalid-value error. For signed T it must be at least T's minimum.
                if constexpr (std::is_signed_v<T>) {
                    if (number->signed_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                        out_ = static_cast<T>(number->signed_value);
                        return JsonStep::Done;
                    }
                }
                break;
            case JsonNumber::Kind::Float:
                // A number with a fraction or exponent is a type mismatch for an integer, not an
                // out-of-range value.
                return cx.invalid_type(json_found_text(*number), expecting_);
        }
        std::string message = "invalid value: " + json_found_text(*number) + ", expected ";
        message += expecting_;
        return cx.fail_here(std::move(message));
    }

private:
    T& out_;
};

// The nearest 32-bit value; beyond the 32-bit range an infinity of the sign.
float nearest_float(double value) {
    // Halfway between the largest float and 2^128: from here on, rounding
    // to nearest gives infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    // NaN is kept as NaN.
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Converting a double outside float's range to float is undefined in C++, so out-of-range
    // values are handled explicitly. From kOverflow upward, rounding to nearest gives infinity.
    if (value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    // Values between FLT_MAX and kOverflow round down to FLT_MAX rather than up to infinity.
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

template <class T>
class FloatFrame final : public ScalarValueFrame {
public:
    FloatFrame(T& out, std::string_view name) : ScalarValueFrame(name), out_(out) {}
    // Any JSON number is accepted. Integers are converted with static_cast, which may round large
    // magnitudes.
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (v.kind != JsonScalar::Kind::Number) return cx.invalid_type(v, expecting_);
        const auto number = cx.number(v);
        if (!number) return JsonStep::Failed;
        switch (number->kind) {
            case JsonNumber::Kind::Unsigned:
                out_ = static_cast<T>(number->unsigned_value);
                break;
            case JsonNumber::Kind::Signed:
                out_ = static_cast<T>(number->signed_value);
                break;
            case JsonNumber::Kind::Float:
                // float goes through nearest_float so that overflow becomes infinity instead of
                // undefined behavior; double takes the value as it is.
                if constexpr (std::is_same_v<T, float>)
                    out_ = nearest_float(number->float_value);
                else
                    out_ = number->float_value;
                break;
        }
        return JsonStep::Done;
    }

private:
    T& out_;
};

class OptionalFrame final : public JsonFrame {
public:
    // set_none_ runs on null. make_inner_ is called only for a non-null value, so storage for the
    // value is created only when one is present.
    OptionalFrame(std::function<void()> set_none, std::function<JsonFramePtr()> make_inner)
        : set_none_(std::move(set_none)), make_inner_(std::move(make_inner)) {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        // Only a top-level null means "absent"; a null inside a container goes to the inner frame.
        if (v.kind == JsonScalar::Kind::Null) {
            set_none_();
            return JsonStep::Done;
        }
        // Become swaps this frame for the inner one, which then receives the same scalar. Nothing
        // remains on the stack to handle the optional afterwards.
        return cx.become(make_inner_());
    }
    JsonStep begin_object(JsonReadContext& cx) override { return cx.become(make_inner_()); }
    JsonStep begin_array(JsonReadContext& cx) override { return cx.become(make_inner_()); }

private:
    std::function<void()> set_none_;
    std::function<JsonFramePtr()> make_inner_;
};

class ListFrame final : public JsonFrame {
public:
    // Each call to add_ makes room for one element and returns the frame that fills it.
    explicit ListFrame(std::function<JsonFramePtr()> add) : add_(std::move(add)) {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        // inside_ is false until the opening '['. Before that, a scalar or an object is the wrong
        // type for the list as a whole.
        if (!inside_) return cx.invalid_type(v, "a sequence");
        return cx.push_this(add_());
    }
    JsonStep begin_object(JsonReadContext& cx) override {
        if (!inside_) return cx.invalid_type("map", "a sequence");
        // Once inside, any value start opens a new element. push_this lets the element's frame see
        // the event that began it.
        return cx.push_this(add_());
    }
    JsonStep begin_array(JsonReadContext& cx) override {
        // The first '[' opens the list itself; later ones begin nested array elements.
        if (inside_) return cx.push_this(add_());
        inside_ = true;
        return cx.enter_container();
    }
    JsonStep end_array(JsonReadContext& cx) override {
        // end_array reaches this frame only when it is on top, and elements are complete by then,
        // so the ']' always closes this list.
        cx.leave_container();
        return JsonStep::Done;
    }

private:
    std::function<JsonFramePtr()> add_;
    bool inside_ = false;
};

class FixedListFrame final : public JsonFrame {
public:
    // element(i) returns the frame for position i. expecting_ is built once for messages, for
    // example "an array of length 3".
    FixedListFrame(std::size_t length, std::function<JsonFramePtr(std::size_t)> element)
        : length_(length),
          element_(std::move(element)),
          expecting_("an array of length " + std::to_string(length)) {}

    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (!inside_) return cx.invalid_type(v, expecting_);
        return next_element(cx);
    }
    JsonStep begin_object(JsonReadContext& cx) override {
        if (!inside_) return cx.invalid_type("map", expecting_);
        return next_element(cx);
    }
    JsonStep begin_array(JsonReadContext& cx) override {
        if (inside_) return next_element(cx);
        inside_ = true;
        // enter_container's Failed is passed on before any lookahead, so a depth failure is the
        // error reported.
        if (cx.enter_container() == JsonStep::Failed) return JsonStep::Failed;
        // For length 0 any element after '[' is an error, so the check runs right after the
        // bracket.
        if (length_ == 0 && !cx.buffered()) return check_sequence_end(cx);
        return JsonStep::Continue;
    }
    JsonStep child_done(JsonReadContext& cx) override {
        // The lookahead runs only once the last wanted element has finished, and only when reading
        // text.
        if (!cx.buffered() && next_ == length_ && extra_ == 0) return check_sequence_end(cx);
        return JsonStep::Continue;
    }
    JsonStep end_array(JsonReadContext& cx) override {
        if (extra_ > 0)
            return cx.fail_here(invalid_length(length_ + extra_, elements_text(length_) + " in sequence"));
        // With too few elements, for example 1 of 2, the message is "invalid length 1, expected an
        // array of length 2".
        if (next_ < length_) return cx.fail_here(invalid_length(next_, expecting_));
        cx.leave_container();
        return JsonStep::Done;
    }

private:
    JsonStep next_element(JsonReadContext& cx) {
        // next_ is the index given to element() and then advanced, so elements fill positions 0,
        // 1, 2 and so on.
        if (next_ < length_) return cx.push_this(element_(next_++));
        // In text form a surplus element fails where it begins, before any of it is read.
        if (!cx.buffered()) return cx.fail_token_start("trailing characters");
        ++extra_;
        // When replaying, surplus elements are skipped but counted so end_array can report the
        // full length.
        return cx.push_this(std::make_unique<SkipFrame>());
    }

    std::size_t length_;
    std::function<JsonFramePtr(std::size_t)> element_;
    std::string expecting_;
    bool inside_ = false;
    std::size_t next_ = 0;
    std::size_t extra_ = 0;
};

class RecordFrame final : public JsonFrame {
public:
    // record_ is an untyped pointer to the caller's record; each field reader casts it for its own
    // member. desc_ is shared, so one description serves all frames built from it.
    RecordFrame(std::shared_ptr<const json_detail::RecordDesc> desc, void* record)
        : desc_(std::move(desc)), record_(record) {}

    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        // Once in array form, every value start is the next field in order.
        if (mode_ == Mode::Array) return next_element(cx);
        return cx.invalid_type(v, desc_->expecting);
    }
    JsonStep begin_object(JsonReadContext& cx) override {
        if (mode_ == Mode::Array) return next_element(cx);
        mode_ = Mode::Object;
        // seen_ holds one flag per field and is sized only when the object opens; key and
        // end_object index into it.
        seen_.assign(desc_->fields.size(), false);
        return cx.enter_container();
    }
    JsonStep begin_array(JsonReadContext& cx) override {
        if (mode_ == Mode::Array) return next_element(cx);
        mode_ = Mode::Array;
        if (cx.enter_container() == JsonStep::Failed) return JsonStep::Failed;
        // A record with no fields accepts only "[]", so lookahead starts right after '['.
        if (desc_->fields.empty() && !cx.buffered()) return check_sequence_end(cx);
        return JsonStep::Continue;
    }
    // Names are matched by linear search in field order.
    JsonStep key(JsonReadContext& cx, std::string_view name) override {
        const auto& fields = desc_->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            // A field's second appearance fails rather than being read over the first value.
            if (seen_[i]) return cx.fail_here("duplicate field " + backquoted(name));
            seen_[i] = true;
            return cx.push(fields[i].reader(record_));
        }
        // Unknown members are read and thrown away.
        return cx.push(std::make_unique<SkipFrame>());
    }
    JsonStep end_object(JsonReadContext& cx) override {
        const auto& fields = desc_->fields;
        // Only fields marked Required for object form must have appeared; others keep whatever the
        // record held before.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen_[i] && fields[i].in_object == JsonMissing::Required)
                return cx.fail_here("missing field " + backquoted(fields[i].name));
        cx.leave_container();
        return JsonStep::Done;
    }
    JsonStep child_done(JsonReadContext& cx) override {
        // After the last field in array form, any text other than ']' is reported straight away
        // (text only).
        if (mode_ == Mode::Array && !cx.buffered() && next_ == desc_->fields.size() && extra_ == 0)
            return check_sequence_end(cx);
        return JsonStep::Continue;
    }
    JsonStep end_array(JsonReadContext& cx) override {
        const auto& fields = desc_->fields;
        if (extra_ > 0)
            return cx.fail_here(invalid_length(fields.size() + extra_, elements_text(fields.size()) + " in sequence"));
        // Missing trailing fields are allowed unless one of them is Required in array form. The
        // reported length is the index of the first required missing field: with 3 fields and one
        // given, a required field 1 gives "invalid length 1, expected ... with 3 elements".
        for (std::size_t i = next_; i < fields.size(); ++i)
            if (fields[i].in_array == JsonMissing::Required)
                return cx.fail_here(invalid_length(i, desc_->expecting + " with " + elements_text(fields.size())));
        cx.leave_container();
        return JsonStep::Done;
    }

private:
    enum class Mode : std::uint8_t { Start, Object, Array };

    JsonStep next_element(JsonReadContext& cx) {
        const auto& fields = desc_->fields;
        // Field i reads element i of the array.
        if (next_ < fields.size()) return cx.push_this(fields[next_++].reader(record_));
        // Surplus elements fail at their start in text form, and are skipped but counted when
        // replaying.
        if (!cx.buffered()) return cx.fail_token_start("trailing characters");
        ++extra_;
        return cx.push_this(std::make_unique<SkipFrame>());
    }

    std::shared_ptr<const json_detail::RecordDesc> desc_;
    void* record_;
    Mode mode_ = Mode::Start;
    std::vector<bool> seen_;
    std::size_t next_ = 0;
    std::size_t extra_ = 0;
};

// A unit variant: "name", or {"name": null}.
class UnitEnumFrame final : public JsonFrame {
public:
    // set_ receives the index of the chosen name in desc_->names.
    UnitEnumFrame(std::shared_ptr<const json_detail::EnumDesc> desc, std::function<void(std::size_t)> set)
        : desc_(std::move(desc)), set_(std::move(set)) {}

    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        // A bare string selects the variant at once; an unknown name lists the known ones in the
        // error.
        if (v.kind == JsonScalar::Kind::String) {
            const auto index = find(v.text);
            if (!index) return cx.fail_here(json_unknown_variant(v.text, desc_->names));
            set_(*index);
            return JsonStep::Done;
        }
        // Replayed input gets a type error. In text form, the error is "expected value" placed at
        // the offending token.
        if (cx.buffered()) return cx.invalid_type(v, "string or map");
        return cx.fail_token_start("expected value");
    }
    JsonStep begin_array(JsonReadContext& cx) override {
        if (cx.buffered()) return cx.invalid_type("sequence", "string or map");
        return cx.fail_token_start("expected value");
    }
    JsonStep begin_object(JsonReadContext& cx) override {
        // When replaying, an object must have exactly one member, according to the hint; a missing
        // hint counts as 0 and is rejected.
        if (cx.buffered() && cx.size_hint().value_or(0) != 1)
            return cx.fail_here("invalid value: map, expected map with a single key");
        // state_ moves Start → Key → Value → End. Only End lets the closing brace choose the
        // variant.
        state_ = State::Key;
        return cx.enter_container();
    }
    JsonStep key(JsonReadContext& cx, std::string_view name) override {
        const auto index = find(name);
        if (!index) return cx.fail_here(json_unknown_variant(name, desc_->names));
        chosen_ = *index;
        state_ = State::Value;
        // The member's value must be null, which UnitFrame checks.
        return cx.push(std::make_unique<UnitFrame>());
    }
    JsonStep child_done(JsonReadContext& cx) override {
        state_ = State::End;
        if (cx.buffered()) return JsonStep::Continue;
        // Only the closing brace may follow the variant's value.
        const std::size_t o = cx.next_nonspace(cx.after_event());
        // In text form, a second member or anything else after the value fails right where it
        // begins.
        if (o != std::string_view::npos && cx.byte(o) != '}') return cx.fail_at("expected value", o);
        return JsonStep::Continue;
    }
    JsonStep end_object(JsonReadContext& cx) override {
        // An empty object reaches here still in state Key, so it fails.
        if (state_ != State::End) return cx.fail_after("expected value");
        // The variant is stored only once the object is fully closed.
        set_(chosen_);
        cx.leave_container();
        return JsonStep::Done;
    }

private:
    enum class State : std::uint8_t { Start, Key, Value, End };

    std::optional<std::size_t> find(std::string_view name) const {
        for (std::size_t i = 0; i < desc_->names.size(); ++i)
            if (desc_->names[i] == name) return i;
        return std::nullopt;
    }

    std::shared_ptr<const json_detail::EnumDesc> desc_;
    std::function<void(std::size_t)> set_;
    State state_ = State::Start;
    std::size_t chosen_ = 0;
};

// How a value is built as a tree of one kind. A `Json` gets a member when
// its value comes, so a repeated key keeps its last value; a `JsonContent`
// gets a member at its key, so every member stays, in the order written.
struct JsonTree {
    using Node = Json;
    // Each hook builds or places one node; TreeFrame decides when each is called.
    static Node of_bool(bool value) { return value; }
    static Node of_string(std::string_view text) { return std::string(text); }
    static Node of_number(const JsonNumber& number) {
        switch (number.kind) {
            case JsonNumber::Kind::Unsigned: return number.unsigned_value;
            case JsonNumber::Kind::Signed: return number.signed_value;
            case JsonNumber::Kind::Float: return number.float_value;
        }
        return Node();
    }
    static Node object() { return Json::object(); }
    static Node array() { return Json::array(); }
    // The key is only remembered; the member is created in slot when its value arrives.
    static void key(Node&, std::string_view name, std::string& pending) { pending.assign(name); }
    static Node* slot(Node& top, const std::string& pending) {
        if (top.is_array()) {
            top.emplace_back();
            return &top.back();
        }
        // operator[] makes the member or reuses it, which is why a repeated key overwrites.
        return &top[pending];
    }
};

struct ContentTree {
    using Node = JsonContent;
    static Node of_bool(bool value) { return JsonContent::of_bool(value); }
    static Node of_string(std::string_view text) { return JsonContent::of_string(std::string(text)); }
    static Node of_number(const JsonNumber& number) { return JsonContent::of_number(number); }
    static Node object() { return container(JsonContent::Kind::Object); }
    static Node array() { return container(JsonContent::Kind::Array); }
    static void key(Node& top, std::string_view name, std::string&) {
        // The member is appended now with empty content and filled by the value that follows.
        top.members.push_back(JsonMember{std::string(name), JsonContent{}});
    }
    static Node* slot(Node& top, const std::string&) {
        if (top.kind == JsonContent::Kind::Array) return &top.items.emplace_back();
        // The slot is the value of the member key just appended.
        return &top.members.back().value;
    }

private:
    static Node container(JsonContent::Kind kind) {
        JsonContent node;
        node.kind = kind;
        return node;
    }
};

// Any value, as a tree: the containers still open are on a stack, the
// innermost last.
template <class Tree>
class TreeFrame final : public JsonFrame {
public:
    using Node = typename Tree::Node;

    explicit TreeFrame(Node& out) : out_(out) {}

    // Null leaves value default-constructed; the other kinds are built by the Tree hooks.
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        Node value;
        switch (v.kind) {
            case JsonScalar::Kind::Null:
                break;
            case JsonScalar::Kind::Bool:
                value = Tree::of_bool(v.boolean);
                break;
            case JsonScalar::Kind::String:
                value = Tree::of_string(v.text);
                break;
            case JsonScalar::Kind::Number: {
                const auto number = cx.number(v);
                if (!number) return JsonStep::Failed;
                value = Tree::of_number(*number);
                break;
            }
        }
        *slot() = std::move(value);
        // A scalar with no open container is the whole value, so the frame is done.
        return stack_.empty() ? JsonStep::Done : JsonStep::Continue;
    }
    JsonStep begin_object(JsonReadContext& cx) override { return open(cx, Tree::object()); }
    JsonStep begin_array(JsonReadContext& cx) override { return open(cx, Tree::array()); }
    JsonStep key(JsonReadContext&, std::string_view name) override {
        Tree::key(*stack_.back(), name, key_);
        return JsonStep::Continue;
    }
    JsonStep end_object(JsonReadContext& cx) override { return close(cx); }
    JsonStep end_array(JsonReadContext& cx) override { return close(cx); }

private:
    // Where the next value goes.
    Node* slot() {
        // With nothing open, the value goes to the caller's output itself.
        if (stack_.empty()) return &out_;
        return Tree::slot(*stack_.back(), key_);
    }
    JsonStep open(JsonReadContext& cx, Node container) {
        // The depth check comes first, so a too-deep container is never placed in the tree.
        if (cx.enter_container() == JsonStep::Failed) return JsonStep::Failed;
        Node* place = slot();
        *place = std::move(container);
        // Pointers on stack_ stay valid because only the innermost open container ever gains
        // members; each outer one is touched again only after its child has closed and been
        // popped.
        stack_.push_back(place);
        return JsonStep::Continue;
    }
    JsonStep close(JsonReadContext& cx) {
        // Closing the outermost container ends the frame.
        cx.leave_container();
        stack_.pop_back();
        return stack_.empty() ? JsonStep::Done : JsonStep::Continue;
    }

    Node& out_;
    std::vector<Node*> stack_;
    // Overwritten by each key and read by JsonTree::slot; ContentTree ignores it.
    std::string key_;  // the key of the member whose value comes next (Json only)
};

using JsonValueFrame = TreeFrame<JsonTree>;
using ContentFrame = TreeFrame<ContentTree>;

class MappedFrame final : public JsonFrame {
public:
    // finish_ runs once the inner value is complete and returns an error message, or nothing on
    // success.
    MappedFrame(JsonFramePtr inner, std::function<std::optional<std::string>()> finish)
        : inner_(std::move(inner)), finish_(std::move(finish)) {}
    // The first value event moves inner_ onto the stack and redelivers the event to it. Every
    // later event of the value goes to the inner frame, so this can happen only once.
    JsonStep scalar(JsonReadContext& cx, const JsonScalar&) override { return cx.push_this(std::move(inner_)); }
    JsonStep begin_object(JsonReadContext& cx) override { return cx.push_this(std::move(inner_)); }
    JsonStep begin_array(JsonReadContext& cx) override { return cx.push_this(std::move(inner_)); }
    JsonStep child_done(JsonReadContext& cx) override {
        // A message from finish_ becomes an error that points after the value, or has no position
        // if this is the root.
        if (auto error = finish_()) return cx.fail_floating(std::move(*error));
        return JsonStep::Done;
    }

private:
    JsonFramePtr inner_;
    std::function<std::optional<std::string>()> finish_;
};

// The tag of an internally tagged union.
class TagFrame final : public JsonFrame {
public:
    // desc_ is a reference: the TaggedFrame that pushes this frame holds the shared description
    // and outlives it on the stack.
    TagFrame(const json_detail::TaggedDesc& desc, std::size_t& out) : desc_(desc), out_(out) {}
    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (v.kind == JsonScalar::Kind::String) {
            for (std::size_t i = 0; i < desc_.tags.size(); ++i) {
                // A string tag is matched against the tag names and stored as its index.
                if (desc_.tags[i] == v.text) {
                    out_ = i;
                    return JsonStep::Done;
                }
            }
            return cx.fail_here(json_unknown_variant(v.text, desc_.tags));
        }
        // A number is accepted only when replaying and only if the description allows index tags.
        // It must be an unsigned value below the tag count: with 3 tags, 3 fails with "expected
        // variant index 0 <= i < 3".
        if (v.kind == JsonScalar::Kind::Number && cx.buffered() && desc_.index_tags_when_buffered) {
            const auto number = cx.number(v);
            if (!number) return JsonStep::Failed;
            if (number->kind == JsonNumber::Kind::Unsigned) {
                if (number->unsigned_value < desc_.tags.size()) {
                    out_ = static_cast<std::size_t>(number->unsigned_value);
                    return JsonStep::Done;
                }
                return cx.fail_here("invalid value: " + json_found_text(*number) + ", expected variant index 0 <= i < " +
                                    std::to_string(desc_.tags.size()));
            }
        }
        // Every other scalar, and a number in text form, is the wrong type for a tag.
        return cx.invalid_type(v, "variant identifier");
    }
    JsonStep begin_object(JsonReadContext& cx) override { return cx.invalid_type("map", "variant identifier"); }
    JsonStep begin_array(JsonReadContext& cx) override { return cx.invalid_type("sequence", "variant identifier"); }

private:
    const json_detail::TaggedDesc& desc_;
    std::size_t& out_;
};

class TaggedFrame final : public JsonFrame {
public:
    // out_.tag receives the tag index; out_.rest receives everything else as content.
    TaggedFrame(std::shared_ptr<const json_detail::TaggedDesc> desc, JsonTagged& out)
        : desc_(std::move(desc)), out_(out) {}

    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (mode_ == Mode::Array) return next_element(cx);
        return cx.invalid_type(v, desc_->expecting);
    }
    // Object form: the tag may appear anywhere among the members.
    JsonStep begin_object(JsonReadContext& cx) override {
        if (mode_ == Mode::Array) return next_element(cx);
        mode_ = Mode::Object;
        return cx.enter_container();
    }
    JsonStep begin_array(JsonReadContext& cx) override {
        if (mode_ == Mode::Array) return next_element(cx);
        // Array form: the first element is the tag and the rest are kept as content.
        mode_ = Mode::Array;
        return cx.enter_container();
    }
    JsonStep key(JsonReadContext& cx, std::string_view name) override {
        // The tag member goes to a TagFrame, and a second occurrence fails.
        if (name == desc_->tag_member) {
            if (tag_seen_) return cx.fail_here("duplicate field " + backquoted(name));
            tag_seen_ = true;
            return cx.push(std::make_unique<TagFrame>(*desc_, out_.tag));
        }
        // Any other member is stored in order as content. The reference to members_.back() stays
        // valid because the next push_back happens only after this child has finished.
        members_.push_back(JsonMember{std::string(name), JsonContent{}});
        return cx.push(std::make_unique<ContentFrame>(members_.back().value));
    }
    JsonStep end_object(JsonReadContext& cx) override {
        // An object without the tag member fails at its closing brace.
        if (!tag_seen_) return cx.fail_here("missing field " + backquoted(desc_->tag_member));
        out_.rest = JsonContent::object(std::move(members_));
        cx.leave_container();
        return JsonStep::Done;
    }
    JsonStep end_array(JsonReadContext& cx) override {
        // An empty array never reads a tag, so it fails here.
        if (!tag_seen_) return cx.fail_here("missing field " + backquoted(desc_->tag_member));
        out_.rest = JsonContent::array(std::move(items_));
        cx.leave_container();
        return JsonStep::Done;
    }

private:
    enum class Mode : std::uint8_t { Start, Object, Array };

    JsonStep next_element(JsonReadContext& cx) {
        // The first element is read as the tag, whatever kind it is.
        if (!tag_seen_) {
            tag_seen_ = true;
            return cx.push_this(std::make_unique<TagFrame>(*desc_, out_.tag));
        }
        // Later elements are kept as content. As with members_, items_ grows only after the
        // previous child has finished.
        return cx.push_this(std::make_unique<ContentFrame>(items_.emplace_back()));
    }

    std::shared_ptr<const json_detail::TaggedDesc> desc_;
    JsonTagged& out_;
    Mode mode_ = Mode::Start;
    bool tag_seen_ = false;
    std::vector<JsonMember> members_;
    std::vector<JsonContent> items_;
};

// Delivers a buffered value's events.
bool replay(JsonReadContext& cx, const JsonContent& value) {
    // Sends a stored value's events in the same order a parser would, stopping at the first
    // handler that returns false.
    JsonScalar scalar;
    switch (value.kind) {
        case JsonContent::Kind::Null:
            scalar.kind = JsonScalar::Kind::Null;
            return cx.on_scalar(scalar);
        case JsonContent::Kind::Bool:
            scalar.kind = JsonScalar::Kind::Bool;
            scalar.boolean = value.boolean;
            return cx.on_scalar(scalar);
        case JsonContent::Kind::Number:
            scalar.kind = JsonScalar::Kind::Number;
            // The stored number is already classified, so number() will not parse text for it.
            scalar.number = value.number;
            return cx.on_scalar(scalar);
        case JsonContent::Kind::String:
            scalar.kind = JsonScalar::Kind::String;
            scalar.text = value.string;
            return cx.on_scalar(scalar);
        case JsonContent::Kind::Array:
            // The element and member counts go along as size hints, which frames such as
            // UnitEnumFrame read when replaying.
            if (!cx.on_begin_array(value.items.size())) return false;
            for (const auto& item : value.items)
                if (!replay(cx, item)) return false;
            return cx.on_end_array();
        case JsonContent::Kind::Object:
            if (!cx.on_begin_object(value.members.size())) return false;
            for (const auto& member : value.members)
                if (!cx.on_key(member.name) || !replay(cx, member.value)) return false;
            return cx.on_end_object();
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders.

namespace json_detail {

JsonFramePtr optional_frame(std::function<void()> set_none, std::function<JsonFramePtr()> make_inner) {
    // The builders wrap frames so that other code can create them without seeing these types.
    return std::make_unique<OptionalFrame>(std::move(set_none), std::move(make_inner));
}

JsonFramePtr list_frame(std::function<JsonFramePtr()> add_element) {
    return std::make_unique<ListFrame>(std::move(add_element));
}

JsonFramePtr fixed_list_frame(std::size_t length, std::function<JsonFramePtr(std::size_t)> element) {
    return std::make_unique<FixedListFrame>(length, std::move(element));
}

JsonFramePtr mapped_frame(JsonFramePtr inner, std::function<std::optional<std::string>()> finish) {
    return std::make_unique<MappedFrame>(std::move(inner), std::move(finish));
}

JsonFramePtr unit_enum_frame(std::shared_ptr<const EnumDesc> desc, std::function<void(std::size_t)> set) {
    return std::make_unique<UnitEnumFrame>(std::move(desc), std::move(set));
}

JsonFramePtr record_frame(std::shared_ptr<const RecordDesc> desc, void* record) {
    return std::make_unique<RecordFrame>(std::move(desc), record);
}

std::optional<JsonReadError> read_content(const JsonContent& value, JsonFramePtr root) {
    try {
        // A context with no text stream: every error has no position, and the frames go down their
        // replay paths.
        JsonReadContext cx(nullptr);
        cx.start(std::move(root));
        // The return value is not needed, since the context keeps both the error and whether the
        // root finished.
        replay(cx, value);
        if (cx.failed()) return cx.error();
        // If replay ends before the root frame finishes, that is reported as an incomplete value.
        if (!cx.finished()) return JsonReadError{"incomplete value", std::nullopt};
        return std::nullopt;
    } catch (const std::exception& e) {
        // Exceptions thrown while building values are turned into an error with no position.
        return JsonReadError{e.what(), std::nullopt};
    }
}

}  // namespace json_detail

JsonValueReader<bool> json_bool() {
    // Each reader binds its frame to the caller's output object, which must outlive the read.
    return [](bool& out) -> JsonFramePtr { return std::make_unique<BoolFrame>(out); };
}

JsonValueReader<std::string> json_string() {
    return [](std::string& out) -> JsonFramePtr { return std::make_unique<StringFrame>(out); };
}

JsonValueReader<std::filesystem::path> json_path() {
    return [](std::filesystem::path& out) -> JsonFramePtr { return std::make_unique<PathFrame>(out); };
}

namespace {

template <class T>
JsonValueReader<T> integer_spec(std::string_view name) {
    return [name](T& out) -> JsonFramePtr { return std::make_unique<IntegerFrame<T>>(out, name); };
}

}  // namespace

JsonValueReader<std::uint8_t> json_u8() { return integer_spec<std::uint8_t>("u8"); }
JsonValueReader<std::uint16_t> json_u16() { return integer_spec<std::uint16_t>("u16"); }
JsonValueReader<std::uint32_t> json_u32() { return integer_spec<std::uint32_t>("u32"); }
JsonValueReader<std::uint64_t> json_u64() { return integer_spec<std::uint64_t>("u64"); }
// usize is read with the same range checks as the other unsigned integers, against std::size_t's
// maximum.
JsonValueReader<std::size_t> json_usize() { return integer_spec<std::size_t>("usize"); }
JsonValueReader<std::int32_t> json_i32() { return integer_spec<std::int32_t>("i32"); }
JsonValueReader<std::int64_t> json_i64() { return integer_spec<std::int64_t>("i64"); }

JsonValueReader<float> json_f32() {
    // The name strings given to the float frames appear only in type-error messages.
    return [](float& out) -> JsonFramePtr { return std::make_unique<FloatFrame<float>>(out, "f32"); };
}

JsonValueReader<double> json_f64() {
    return [](double& out) -> JsonFramePtr { return std::make_unique<FloatFrame<double>>(out, "f64"); };
}

JsonValueReader<Json> json_value() {
    // Repeated keys keep the last value here; json_content keeps every member in order.
    return [](Json& out) -> JsonFramePtr { return std::make_unique<JsonValueFrame>(out); };
}

JsonValueReader<JsonContent> json_content() {
    return [](JsonContent& out) -> JsonFramePtr { return std::make_unique<ContentFrame>(out); };
}

JsonValueReader<JsonTagged> json_tagged(std::string tag_member, std::string expecting, std::vector<std::string> tags,
                                 bool index_tags_when_buffered) {
    // The description is built once and shared by every frame this reader creates.
    auto desc = std::make_shared<json_detail::TaggedDesc>();
    desc->tag_member = std::move(tag_member);
    desc->expecting = std::move(expecting);
    desc->tags = std::move(tags);
    desc->index_tags_when_buffered = index_tags_when_buffered;
    // Captured as const so that frames cannot change the shared description.
    std::shared_ptr<const json_detail::TaggedDesc> shared = desc;
    return [shared](JsonTagged& out) -> JsonFramePtr { return std::make_unique<TaggedFrame>(shared, out); };
}

}  // namespace quor
