/*
 * Encodes and decodes the broker's protobuf messages by hand. Encoders write through protozero,
 * and each *_encoded_len applies the same skip-zero rules as its encoder, so the size is known
 * before anything is written. Decoding runs inside run_decoder, which supplies a Reader cursor and
 * a stack of (message, field) names. MessageScope pushes a message name while that message is
 * read, and each case records its field, so a DecodeFailure thrown deep inside carries the path at
 * which it happened; run_decoder turns it into a DecodeError value. Nested messages get a Reader
 * of their own, one level deeper, and unknown fields, groups included, are skipped.
 */
#include "procsup/broker_wire.hpp"

#include <protozero/exception.hpp>
#include <protozero/pbf_writer.hpp>
#include <protozero/varint.hpp>

#include "base/text.hpp"

namespace quor::procsup {
namespace {

// ---- encoding --------------------------------------------------------------

using Writer = protozero::basic_pbf_writer<std::string>;

// Sizes of one field with a tag of one byte (field numbers 1 to 15).
std::size_t varint_field_len(std::uint64_t value) {
    // Zero costs nothing because put_varint writes nothing for it. Otherwise the size is one tag
    // byte plus the varint, so 300 gives 1 + 2 = 3. Every encoder here uses field numbers 1 to 15,
    // so a one-byte tag holds.
    return value == 0 ? 0 : 1 + static_cast<std::size_t>(protozero::length_of_varint(value));
}
std::size_t enum_field_len(std::int32_t value) {
    // Sign-extending to 64 bits makes -1 count as a ten-byte varint, 11 bytes with the tag, which
    // matches what put_enum writes.
    return varint_field_len(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}
std::size_t bytes_field_len(std::string_view value) {
    // Tag, length varint and data: "abc" gives 1 + 1 + 3 = 5, and 200 bytes give 1 + 2 + 200 =
    // 203.
    return value.empty() ? 0
                         : 1 + static_cast<std::size_t>(protozero::length_of_varint(value.size())) + value.size();
}

void put_varint(Writer& writer, protozero::pbf_tag_type tag, std::uint64_t value) {
    if (value != 0) writer.add_uint64(tag, value);
}
void put_enum(Writer& writer, protozero::pbf_tag_type tag, std::int32_t value) {
    // A negative value is written sign-extended to ten bytes, as int32 is.
    if (value != 0) writer.add_enum(tag, value);
}
void put_bytes(Writer& writer, protozero::pbf_tag_type tag, const std::string& value) {
    // An empty value writes nothing, which matches bytes_field_len returning 0.
    if (!value.empty()) writer.add_bytes(tag, value);
}

// ---- decoding --------------------------------------------------------------

constexpr int kNestingLimit = 100;

// The low three bits of a key; key() rejects 6 and 7.
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Thrown inside this file only; every decode_* entry turns it into a value.
struct DecodeFailure {
    DecodeError error;
};

// A field number and wire type split out of one key varint.
struct Key {
    std::uint32_t field;
    std::uint32_t wire;
};

// A cursor over one message's bytes; nested messages get a cursor of their
// own over exactly their bytes. The stack names where decoding is, for the
// error.
class Reader {
   public:
    using Stack = std::vector<std::pair<std::string, std::string>>;

    // pos_ and end_ point into bytes, which must outlive the Reader. The stack is shared by
    // reference with every nested Reader.
    Reader(std::string_view bytes, Stack& stack, int depth)
        : pos_(bytes.data()), end_(bytes.data() + bytes.size()), stack_(stack), depth_(depth) {}

    bool at_end() const { return pos_ == end_; }
    int depth() const { return depth_; }

    // fail copies the stack at the moment of throwing, so the pops made by MessageScope during
    // unwinding leave the error's path intact.
    [[noreturn]] void fail(std::string description) const { throw DecodeFailure{DecodeError{std::move(description), stack_}}; }

    std::uint64_t varint() {
        const char* start = pos_;
        std::uint64_t value = 0;
        try {
            // protozero's end-of-buffer and too-long exceptions are mapped to this decoder's own
            // messages.
            value = protozero::decode_varint(&pos_, end_);
        } catch (const protozero::end_of_buffer_exception&) {
            fail("buffer underflow");
        } catch (const protozero::varint_too_long_exception&) {
            fail("invalid varint");
        }
        // A tenth byte may only hold the value's top bit (the reader drops
        // the rest; the wire format does not allow it).
        if (pos_ - start == 10 && static_cast<unsigned char>(start[9]) > 1) fail("invalid varint");
        return value;
    }

    // Raw 0x0A splits into field 1 and wire type 2 (length-delimited). Raw values above 32 bits
    // are rejected.
    Key key() {
        const std::uint64_t raw = varint();
        if (raw > 0xFFFF'FFFFull) fail("invalid key value: " + std::to_string(raw));
        const auto wire = static_cast<std::uint32_t>(raw & 7);
        if (wire > kFixed32) fail("invalid wire type value: " + std::to_string(wire));
        const auto field = static_cast<std::uint32_t>(raw >> 3);
        // Raw keys 0 to 7 have field number 0, which is never valid.
        if (field == 0) fail("invalid tag value: 0");
        return Key{field, wire};
    }

    void expect_wire(const Key& key, std::uint32_t wanted) const {
        if (key.wire != wanted)
            fail("invalid wire type: " + wire_name(key.wire) + " (expected " + wire_name(wanted) + ")");
    }

    std::uint64_t uint64_field(const Key& key) {
        expect_wire(key, kVarint);
        return varint();
    }
    // Keeps the low 32 bits, so 2^32 + 5 decodes as 5.
    std::uint32_t uint32_field(const Key& key) { return static_cast<std::uint32_t>(uint64_field(key)); }
    // The low 32 bits are reinterpreted as signed, so the ten-byte encoding of -1 comes back as
    // -1.
    std::int32_t enum_field(const Key& key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(uint64_field(key))); }
    // Any nonzero value reads as true.
    bool bool_field(const Key& key) { return uint64_field(key) != 0; }

    // Returns a view into the same buffer, not a copy, and advances past the data.
    std::string_view length_delimited(const Key& key) {
        expect_wire(key, kLengthDelimited);
        const std::uint64_t length = varint();
        // The comparison is done in uint64_t, so even a huge declared length cannot overflow and
        // is caught here before pos_ moves.
        if (length > static_cast<std::uint64_t>(end_ - pos_)) fail("buffer underflow");
        const std::string_view out(pos_, static_cast<std::size_t>(length));
        pos_ += length;
        return out;
    }
    std::string bytes_field(const Key& key) { return std::string(length_delimited(key)); }
    std::string string_field(const Key& key) {
        const std::string_view text = length_delimited(key);
        // Only string fields must be valid UTF-8. bytes_field takes any content.
        if (!is_valid_utf8(text)) fail("invalid string value: data is not UTF-8 encoded");
        return std::string(text);
    }

    // A cursor over the nested message of a length-delimited field.
    Reader nested(const Key& key) {
        // The length is consumed before the depth check. Since that check throws, the cursor's new
        // position no longer matters.
        const std::string_view bytes = length_delimited(key);
        // The top-level Reader has depth 0, so at most 100 levels of nested messages are accepted.
        if (depth_ + 1 > kNestingLimit) fail("recursion limit reached");
        return Reader(bytes, stack_, depth_ + 1);
    }

    // Skips the value of a field this decoder does not know.
    void skip(const Key& key) { skip_value(key, depth_); }

   private:
    // Names a wire type in error text; a number outside the six is printed as digits.
    static std::string wire_name(std::uint32_t wire) {
        switch (wire) {
            case kVarint: return "Varint";
            case kFixed64: return "SixtyFourBit";
            case kLengthDelimited: return "LengthDelimited";
            case kStartGroup: return "StartGroup";
            case kEndGroup: return "EndGroup";
            case kFixed32: return "ThirtyTwoBit";
        }
        return std::to_string(wire);
    }

    // Fails rather than moving pos_ past end_.
    void skip_bytes(std::uint64_t count) {
        if (count > static_cast<std::uint64_t>(end_ - pos_)) fail("buffer underflow");
        pos_ += count;
    }

    // Advances past one field's value according to its wire type.
    void skip_value(const Key& key, int depth) {
        switch (key.wire) {
            case kVarint: varint(); return;
            case kFixed64: skip_bytes(8); return;
            case kFixed32: skip_bytes(4); return;
            case kLengthDelimited: skip_bytes(varint()); return;
            case kEndGroup: fail("unexpected end group tag");
            // Skips inner fields, recursing for inner groups, until an end tag. Start group 3
            // closed by end group 3 returns, while end group 4 in its place fails.
            case kStartGroup: {
                // Group nesting counts against the same limit as message nesting, starting from
                // the cursor's depth.
                if (depth + 1 > kNestingLimit) fail("recursion limit reached");
                for (;;) {
                    // Running out of bytes before the matching end tag counts as underflow.
                    if (at_end()) fail("buffer underflow");
                    const Key inner = this->key();
                    if (inner.wire == kEndGroup) {
                        if (inner.field != key.field) fail("unexpected end group tag");
                        return;
                    }
                    skip_value(inner, depth + 1);
                }
            }
        }
        // Only a wire value that no case above handles reaches this.
        fail("invalid wire type value: " + std::to_string(key.wire));
    }

    const char* pos_;
    const char* end_;
    Stack& stack_;
    int depth_;
};

// Names the message being read on the decoder's stack while it is read.
class MessageScope {
   public:
    // Pushes the message name with an empty field. The destructor pops it even while an exception
    // unwinds.
    MessageScope(Reader::Stack& stack, const char* message) : stack_(stack) { stack_.emplace_back(message, ""); }
    ~MessageScope() { stack_.pop_back(); }
    // Replaces the field name of the innermost message, so each field read overwrites the one
    // before.
    void field(const char* name) { stack_.back().second = name; }

   private:
    Reader::Stack& stack_;
};

// The stack outlives the Reader and scopes inside the try. Any other protozero exception becomes a
// DecodeError with an empty path.
template <typename T, typename Decode>
std::expected<T, DecodeError> run_decoder(std::string_view bytes, Decode decode) {
    Reader::Stack stack;
    try {
        Reader reader(bytes, stack, 0);
        // Every field starts at its default, so fields absent from the bytes stay zero or empty.
        T out{};
        decode(reader, stack, out);
        return out;
    } catch (DecodeFailure& failure) {
        return std::unexpected(std::move(failure.error));
    } catch (const protozero::exception& e) {
        return std::unexpected(DecodeError{e.what(), {}});
    }
}

}  // namespace

// ---- names -----------------------------------------------------------------

std::string_view fmt_broker_error_code(BrokerErrorCode code) {
    switch (code) {
        case BrokerErrorCode::Unspecified: return "Unspecified";
        case BrokerErrorCode::ErrorVersionUnsupported: return "ErrorVersionUnsupported";
        case BrokerErrorCode::ErrorServiceUnknown: return "ErrorServiceUnknown";
        case BrokerErrorCode::ErrorBackendSpawnFailed: return "ErrorBackendSpawnFailed";
        case BrokerErrorCode::ErrorRateLimited: return "ErrorRateLimited";
        case BrokerErrorCode::ErrorShuttingDown: return "ErrorShuttingDown";
        case BrokerErrorCode::ErrorPeerRejected: return "ErrorPeerRejected";
        case BrokerErrorCode::ErrorInternal: return "ErrorInternal";
        case BrokerErrorCode::ErrorVersionBlocked: return "ErrorVersionBlocked";
        case BrokerErrorCode::ErrorFdPressure: return "ErrorFdPressure";
    }
    // A value outside the ten enumerators also reads "Unspecified".
    return "Unspecified";
}

BrokerErrorCode broker_error_code_from_wire(std::int32_t value) {
    // 12 and -1 both become Unspecified; 4 becomes ErrorRateLimited.
    return value >= 0 && value <= 9 ? static_cast<BrokerErrorCode>(value) : BrokerErrorCode::Unspecified;
}

// For a stack [("Frame", "payload")] and "buffer underflow" this gives "failed to decode Protobuf
// message: Frame.payload: buffer underflow". An empty field name prints the message name alone.
std::string DecodeError::display() const {
    std::string out = "failed to decode Protobuf message: ";
    for (const auto& [message, field] : stack) {
        out += message;
        if (!field.empty()) out += "." + field;
        out += ": ";
    }
    out += description;
    return out;
}

// ---- Frame -----------------------------------------------------------------

std::size_t frame_encoded_len(const Frame& frame) {
    // Sums the same fields, with the same skip rules, that encode_frame writes.
    return varint_field_len(frame.envelope_version) + enum_field_len(frame.kind) +
           varint_field_len(frame.payload_protocol) + bytes_field_len(frame.payload) +
           varint_field_len(frame.request_id) + enum_field_len(frame.payload_encoding) +
           varint_field_len(frame.deadline_unix_ms) + bytes_field_len(frame.traceparent) +
           bytes_field_len(frame.tracestate);
}

void encode_frame(const Frame& frame, std::string& out) {
    // The writer appends to out, after anything already in it.
    Writer writer(out);
    put_varint(writer, 1, frame.envelope_version);
    put_enum(writer, 2, frame.kind);
    put_varint(writer, 3, frame.payload_protocol);
    put_bytes(writer, 4, frame.payload);
    put_varint(writer, 5, frame.request_id);
    put_enum(writer, 6, frame.payload_encoding);
    put_varint(writer, 7, frame.deadline_unix_ms);
    put_bytes(writer, 8, frame.traceparent);
    put_bytes(writer, 9, frame.tracestate);
}

std::string frame_to_vec(const Frame& frame) {
    std::string out;
    // The reserved size equals the encoded size, so the string never grows while encoding.
    out.reserve(frame_encoded_len(frame));
    encode_frame(frame, out);
    return out;
}

// Fields may come in any order. A field that repeats overwrites the earlier value, and unknown
// fields are skipped.
std::expected<Frame, DecodeError> decode_frame(std::string_view bytes) {
    return run_decoder<Frame>(bytes, [](Reader& reader, Reader::Stack& stack, Frame& frame) {
        MessageScope scope(stack, "Frame");
        while (!reader.at_end()) {
            const Key key = reader.key();
            switch (key.field) {
                case 1: scope.field("envelope_version"); frame.envelope_version = reader.uint32_field(key); break;
                case 2: scope.field("kind"); frame.kind = reader.enum_field(key); break;
                case 3: scope.field("payload_protocol"); frame.payload_protocol = reader.uint32_field(key); break;
                case 4: scope.field("payload"); frame.payload = reader.bytes_field(key); break;
                case 5: scope.field("request_id"); frame.request_id = reader.uint64_field(key); break;
                case 6: scope.field("payload_encoding"); frame.payload_encoding = reader.enum_field(key); break;
                case 7: scope.field("deadline_unix_ms"); frame.deadline_unix_ms = reader.uint64_field(key); break;
                case 8: scope.field("traceparent"); frame.traceparent = reader.string_field(key); break;
                case 9: scope.field("tracestate"); frame.tracestate = reader.string_field(key); break;
                // Clearing the field name makes a failure while skipping show just "Frame" in the
                // path.
                default: scope.field(""); reader.skip(key); break;
            }
        }
    });
}

// ---- Hello -----------------------------------------------------------------

std::size_t hello_encoded_len(const Hello& hello) {
    // Must list the same fields as encode_hello for the reserve in hello_to_vec to be exact.
    return varint_field_len(hello.hello_version) + varint_field_len(hello.envelope_version) +
           bytes_field_len(hello.service_name) + bytes_field_len(hello.client_version) +
           bytes_field_len(hello.extra_text) + varint_field_len(hello.client_capabilities) +
           bytes_field_len(hello.client_token) + bytes_field_len(hello.greeting) +
           varint_field_len(hello.resume_connection_id) + varint_field_len(hello.client_pid) +
           bytes_field_len(hello.package_name) + bytes_field_len(hello.package_version) +
           bytes_field_len(hello.opaque_13) + bytes_field_len(hello.opaque_14) + varint_field_len(hello.extra_number);
}

void encode_hello(const Hello& hello, std::string& out) {
    Writer writer(out);
    put_varint(writer, 1, hello.hello_version);
    put_varint(writer, 2, hello.envelope_version);
    put_bytes(writer, 3, hello.service_name);
    put_bytes(writer, 4, hello.client_version);
    put_bytes(writer, 5, hello.extra_text);
    put_varint(writer, 6, hello.client_capabilities);
    put_bytes(writer, 7, hello.client_token);
    put_bytes(writer, 8, hello.greeting);
    put_varint(writer, 9, hello.resume_connection_id);
    put_varint(writer, 10, hello.client_pid);
    put_bytes(writer, 11, hello.package_name);
    put_bytes(writer, 12, hello.package_version);
    put_bytes(writer, 13, hello.opaque_13);
    put_bytes(writer, 14, hello.opaque_14);
    put_varint(writer, 15, hello.extra_number);
}

std::string hello_to_vec(const Hello& hello) {
    std::string out;
    out.reserve(hello_encoded_len(hello));
    encode_hello(hello, out);
    return out;
}

// ---- HelloReply ------------------------------------------------------------

// One field of a Negotiated message, merged into `message`.
void merge_negotiated_field(Reader& reader, MessageScope& scope, const Key& key, Negotiated& message) {
    // Each warnings occurrence appends one entry; every other field keeps its last value.
    switch (key.field) {
        case 1: scope.field("negotiated_protocol"); message.negotiated_protocol = reader.uint32_field(key); break;
        case 2: scope.field("daemon_version"); message.daemon_version = reader.string_field(key); break;
        case 3: scope.field("backend_pipe"); message.backend_pipe = reader.string_field(key); break;
        case 4: scope.field("warnings"); message.warnings.push_back(reader.string_field(key)); break;
        case 5: scope.field("server_capabilities"); message.server_capabilities = reader.uint64_field(key); break;
        case 6: scope.field("keepalive_interval_secs"); message.keepalive_interval_secs = reader.uint64_field(key); break;
        case 7: scope.field("handle_passed_token"); message.handle_passed_token = reader.bytes_field(key); break;
        case 8: scope.field("connection_id"); message.connection_id = reader.uint64_field(key); break;
        default: scope.field(""); reader.skip(key); break;
    }
}

// A Negotiated message read from the nested bytes of `key`, merged into
// `message`.
void merge_negotiated_message(Reader& reader, Reader::Stack& stack, const Key& key, Negotiated& message) {
    // The Negotiated scope is pushed after the outer field name was set, so paths read like
    // HelloReply.result: Negotiated.warnings.
    Reader inner = reader.nested(key);
    MessageScope scope(stack, "Negotiated");
    while (!inner.at_end()) merge_negotiated_field(inner, scope, inner.key(), message);
}

// One entry of the details map: key field 1, value field 2; a repeated key
// keeps the later value.
void merge_details_entry(Reader& reader, Reader::Stack& stack, const Key& key, std::map<std::string, std::string>& details) {
    // A missing key or value becomes an empty string, so an entry holding only value "x" is stored
    // under key "".
    Reader inner = reader.nested(key);
    MessageScope scope(stack, "DetailsEntry");
    std::string entry_key;
    std::string entry_value;
    while (!inner.at_end()) {
        const Key field = inner.key();
        switch (field.field) {
            case 1: scope.field("key"); entry_key = inner.string_field(field); break;
            case 2: scope.field("value"); entry_value = inner.string_field(field); break;
            default: scope.field(""); inner.skip(field); break;
        }
    }
    details.insert_or_assign(std::move(entry_key), std::move(entry_value));
}

void merge_refused_field(Reader& reader, Reader::Stack& stack, MessageScope& scope, const Key& key, Refused& message) {
    switch (key.field) {
        case 1: scope.field("reason"); message.reason = reader.string_field(key); break;
        case 2: scope.field("daemon_min_protocol"); message.daemon_min_protocol = reader.uint32_field(key); break;
        case 3: scope.field("daemon_max_protocol"); message.daemon_max_protocol = reader.uint32_field(key); break;
        case 4: scope.field("code"); message.code = reader.enum_field(key); break;
        // Each occurrence of field 5 is one map entry, read from its own nested message.
        case 5: scope.field("details"); merge_details_entry(reader, stack, key, message.details); break;
        case 6: scope.field("retry_after_ms"); message.retry_after_ms = reader.uint64_field(key); break;
        default: scope.field(""); reader.skip(key); break;
    }
}

void merge_refused_message(Reader& reader, Reader::Stack& stack, const Key& key, Refused& message) {
    Reader inner = reader.nested(key);
    MessageScope scope(stack, "Refused");
    while (!inner.at_end()) merge_refused_field(inner, stack, scope, inner.key(), message);
}

// Field 1 or 2 of a HelloReply: merged into the alternative when it is
// already there, else into a fresh one that replaces the other.
void merge_hello_reply_result(Reader& reader, Reader::Stack& stack, const Key& key, HelloReply& reply) {
    // Field 1 twice merges into one Negotiated. Field 1 followed by field 2 discards the
    // Negotiated and starts a fresh Refused.
    if (key.field == 1) {
        // The wire type is checked before the variant is touched.
        reader.expect_wire(key, kLengthDelimited);
        if (!std::holds_alternative<Negotiated>(reply.result)) reply.result.emplace<Negotiated>();
        merge_negotiated_message(reader, stack, key, std::get<Negotiated>(reply.result));
    } else {
        reader.expect_wire(key, kLengthDelimited);
        if (!std::holds_alternative<Refused>(reply.result)) reply.result.emplace<Refused>();
        merge_refused_message(reader, stack, key, std::get<Refused>(reply.result));
    }
}

std::expected<HelloReply, DecodeError> decode_hello_reply(std::string_view bytes) {
    return run_decoder<HelloReply>(bytes, [](Reader& reader, Reader::Stack& stack, HelloReply& reply) {
        MessageScope scope(stack, "HelloReply");
        while (!reader.at_end()) {
            const Key key = reader.key();
            // Only fields 1 and 2 carry the result; every other field is skipped.
            if (key.field == 1 || key.field == 2) {
                scope.field("result");
                merge_hello_reply_result(reader, stack, key, reply);
            } else {
                scope.field("");
                reader.skip(key);
            }
        }
    });
}

// ---- HandoffAck ------------------------------------------------------------

std::expected<HandoffAck, DecodeError> decode_handoff_ack(std::string_view bytes) {
    // As with Frame, repeated fields keep the last value and unknown fields are skipped.
    return run_decoder<HandoffAck>(bytes, [](Reader& reader, Reader::Stack& stack, HandoffAck& ack) {
        MessageScope scope(stack, "HandoffAck");
        while (!reader.at_end()) {
            const Key key = reader.key();
            switch (key.field) {
                case 1: scope.field("token"); ack.token = reader.bytes_field(key); break;
                case 2: scope.field("accepted"); ack.accepted = reader.bool_field(key); break;
                case 3: scope.field("error_detail"); ack.error_detail = reader.string_field(key); break;
                case 4: scope.field("correlation_id"); ack.correlation_id = reader.uint64_field(key); break;
                default: scope.field(""); reader.skip(key); break;
            }
        }
    });
}

}  // namespace quor::procsup
