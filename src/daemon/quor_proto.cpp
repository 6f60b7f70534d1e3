/*
 * Encodes client-to-daemon request envelopes and decodes daemon-to-client replies in the protobuf
 * wire format by hand, using protozero only for varints and the fixed-size buffer. Encoding runs
 * in two passes: the *_len functions compute each message's exact size, one string of that total
 * size is allocated, and Writer fills it front to back. Each length function must therefore skip
 * exactly the empty, zero or absent values its writer skips. Decoding walks a Cursor over the
 * bytes, and Decoder throws DecodeFailure with a prefix of enclosing fields, which
 * decode_daemon_to_client turns into an error string. session_from_proto then turns a decoded
 * session, or its JSON fallback, into the daemon's SessionSnapshot.
 */
#include "daemon/quor_proto.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include <protozero/exception.hpp>
#include <protozero/varint.hpp>
#include <protozero/buffer_fixed.hpp>

#include "base/text.hpp"

namespace quor::daemon::pb {

// ---------------------------------------------------------------------------
// Encoding.

namespace {

using Buffer = protozero::fixed_size_buffer_adaptor;

// Number of bytes a value takes as a varint, at 7 bits per byte: 127 takes 1, 300 takes 2, and
// 2^64−1 takes 10.
std::size_t varint_len(std::uint64_t value) { return static_cast<std::size_t>(protozero::length_of_varint(value)); }
// Key size ignores the wire type, because the shift leaves the three low bits zero and adding up
// to 7 there never lengthens the varint. Field 15 shifts to 120 (1 byte), and field 100 shifts to
// 800 (2 bytes).
std::size_t key_len(std::uint32_t field) { return varint_len(std::uint64_t{field} << 3); }
std::size_t varint_field_len(std::uint32_t field, std::uint64_t value) { return key_len(field) + varint_len(value); }
// Key, length prefix and body together. Example: field 1 with a 3-byte body takes 1 + 1 + 3 = 5
// bytes.
std::size_t delimited_len(std::uint32_t field, std::size_t length) {
    return key_len(field) + varint_len(length) + length;
}
// An empty string contributes nothing, matching write_text, which leaves it out.
std::size_t text_field_len(std::uint32_t field, const std::string& text) {
    return text.empty() ? 0 : delimited_len(field, text.size());
}

// A zero pid or start_time is left out, exactly as write_identity does. When both are zero this
// gives 0, and the enclosing identity is still written as a key and a zero length.
std::size_t identity_len(const ProcessIdentity& id) {
    return (id.pid != 0 ? varint_field_len(1, id.pid) : 0) + (id.start_time != 0 ? varint_field_len(2, id.start_time) : 0);
}

// The profile's present values in field-number order, with their numbers.
template <class Visit>
void each_present(const CtrlCProfile& p, Visit visit) {
    // ctrl_c_profile_encoded_len and write_profile_fields both go through this one list, so they
    // agree on which fields are present. fast_path (field 10) is handled by each caller instead.
    if (p.cli_pid) visit(1, *p.cli_pid);
    if (p.cli_observed_at_ms) visit(2, *p.cli_observed_at_ms);
    if (p.cli_handoff_at_ms) visit(3, *p.cli_handoff_at_ms);
    if (p.cli_return_ready_at_ms) visit(4, *p.cli_return_ready_at_ms);
    if (p.cli_handoff_ms) visit(5, *p.cli_handoff_ms);
    if (p.daemon_received_at_ms) visit(6, *p.daemon_received_at_ms);
    if (p.daemon_kill_started_at_ms) visit(7, *p.daemon_kill_started_at_ms);
    if (p.daemon_kill_finished_at_ms) visit(8, *p.daemon_kill_finished_at_ms);
    if (p.daemon_kill_ms) visit(9, *p.daemon_kill_ms);
}

// Body size of a packed repeated uint32: the varints sit back to back, with no key per element.
// Example: {1, 300} gives 1 + 2 = 3.
std::size_t packed_len(const std::vector<std::uint32_t>& values) {
    std::size_t length = 0;
    for (const auto value : values) length += varint_len(value);
    return length;
}

// The length of the message inside the envelope's oneof member.
struct RequestLen {
    // One overload per Request alternative, each mirroring the matching WriteRequest overload
    // field for field; std::visit picks the overload for the alternative held.
    std::size_t operator()(const CreateRequest& m) const { return text_field_len(1, m.spec_json); }
    std::size_t operator()(const SessionRequest& m) const { return text_field_len(1, m.session_id); }
    // Requests with no fields measure 0. client_to_daemon_encoded_len still adds their key and a
    // zero length, so the chosen oneof member is still on the wire.
    std::size_t operator()(const ListLiveCwdsRequest&) const { return 0; }
    std::size_t operator()(const TerminateRequest& m) const { return text_field_len(1, m.session_id); }
    // A present profile counts even when it has no fields, as a key plus a zero length.
    std::size_t operator()(const InterruptRequest& m) const {
        return text_field_len(1, m.session_id) +
               (m.profile ? delimited_len(2, ctrl_c_profile_encoded_len(*m.profile)) : 0);
    }
    // Unlike text fields, a present reason is counted even when empty, matching WriteRequest,
    // which writes it whenever the optional holds a value.
    std::size_t operator()(const AdoptKillRequest& m) const {
        return (m.pids.empty() ? 0 : delimited_len(1, packed_len(m.pids))) +
               (m.reason ? delimited_len(2, m.reason->size()) : 0);
    }
    std::size_t operator()(const GcPayloadRequest& m) const { return text_field_len(1, m.payload_json); }
    std::size_t operator()(const ShutdownRequest& m) const {
        return (m.client_version ? delimited_len(1, m.client_version->size()) : 0) +
               (m.expected_daemon ? delimited_len(2, identity_len(*m.expected_daemon)) : 0);
    }
    std::size_t operator()(const ReapOrphansRequest&) const { return 0; }
    std::size_t operator()(const MetricsRequest&) const { return 0; }
    // Zero is the value left out, as in the writer.
    std::size_t operator()(const ProcSnapshotRequest& m) const {
        return m.include_dead_since_ms != 0 ? varint_field_len(1, m.include_dead_since_ms) : 0;
    }
    std::size_t operator()(const AcquireClientLeaseRequest& m) const {
        return m.identity ? delimited_len(1, identity_len(*m.identity)) : 0;
    }
    std::size_t operator()(const ReleaseClientLeaseRequest& m) const {
        return m.identity ? delimited_len(1, identity_len(*m.identity)) : 0;
    }
    std::size_t operator()(const ApiSessionKillRequest& m) const { return text_field_len(1, m.session_id); }
};

// Appends to memory of a fixed size. Every length is known before its
// message is written, so a key, a length and the contents follow each other
// once, and nothing is ever moved.
class Writer {
public:
    // Holds the buffer by reference. Several Writers can be made over one buffer in turn, as
    // client_to_daemon_to_vec does, and each continues where the last one stopped.
    explicit Writer(Buffer& buffer) : buffer_(buffer) {}

    void varint(std::uint64_t value) { protozero::add_varint_to_buffer(&buffer_, value); }
    // Key layout: the field number shifted left by 3, with the wire type in the low bits. Field 2,
    // length-delimited, is (2 << 3) | 2 = 18.
    void key(std::uint32_t field, int wire) { varint((std::uint64_t{field} << 3) | static_cast<std::uint64_t>(wire)); }
    // Writes only the key and the length; the caller must then append exactly length bytes.
    void length_prefix(std::uint32_t field, std::size_t length) {
        key(field, 2);
        varint(length);
    }
    void varint_field(std::uint32_t field, std::uint64_t value) {
        key(field, 0);
        varint(value);
    }
    // Writes the bytes as given, empty or not. Callers that must leave out empty text use
    // write_text instead.
    void bytes_field(std::uint32_t field, std::string_view bytes) {
        length_prefix(field, bytes.size());
        buffer_.append(bytes.data(), bytes.size());
    }

private:
    Buffer& buffer_;
};

// A nested message of `length` bytes: its key, its length, then the fields
// `write` adds; an empty one is its key and a zero length.
template <class Write>
void write_nested(Writer& w, std::uint32_t field, std::size_t length, Write write) {
    // length must equal what write() appends. The sizes come from the same *_len functions that
    // sized the whole allocation.
    w.length_prefix(field, length);
    write();
}

void write_text(Writer& w, std::uint32_t field, const std::string& text) {
    if (!text.empty()) w.bytes_field(field, text);
}

// Written whenever called, so an identity with both fields zero still appears as an empty nested
// message.
void write_identity(Writer& w, std::uint32_t field, const ProcessIdentity& id) {
    write_nested(w, field, identity_len(id), [&] {
        if (id.pid != 0) w.varint_field(1, id.pid);
        if (id.start_time != 0) w.varint_field(2, id.start_time);
    });
}

// Writes the profile's fields without its own key or length. fast_path appears only when true, as
// varint 1.
void write_profile_fields(Writer& w, const CtrlCProfile& profile) {
    each_present(profile, [&](std::uint32_t number, std::uint64_t value) { w.varint_field(number, value); });
    if (profile.fast_path) w.varint_field(10, 1);
}

void write_profile(Writer& w, std::uint32_t field, const CtrlCProfile& profile) {
    write_nested(w, field, ctrl_c_profile_encoded_len(profile), [&] { write_profile_fields(w, profile); });
}

// Writes each request's fields in field-number order, skipping exactly what RequestLen leaves out.
struct WriteRequest {
    Writer& w;
    void operator()(const CreateRequest& m) const { write_text(w, 1, m.spec_json); }
    void operator()(const SessionRequest& m) const { write_text(w, 1, m.session_id); }
    void operator()(const ListLiveCwdsRequest&) const {}
    void operator()(const TerminateRequest& m) const { write_text(w, 1, m.session_id); }
    void operator()(const InterruptRequest& m) const {
        write_text(w, 1, m.session_id);
        if (m.profile) write_profile(w, 2, *m.profile);
    }
    // pids go out as one packed field, not one key per pid, and an empty list writes nothing.
    void operator()(const AdoptKillRequest& m) const {
        if (!m.pids.empty()) {
            // One packed field: the key, the length, the varints.
            w.length_prefix(1, packed_len(m.pids));
            for (const auto pid : m.pids) w.varint(pid);
        }
        if (m.reason) w.bytes_field(2, *m.reason);
    }
    void operator()(const GcPayloadRequest& m) const { write_text(w, 1, m.payload_json); }
    void operator()(const ShutdownRequest& m) const {
        if (m.client_version) w.bytes_field(1, *m.client_version);
        if (m.expected_daemon) write_identity(w, 2, *m.expected_daemon);
    }
    void operator()(const ReapOrphansRequest&) const {}
    void operator()(const MetricsRequest&) const {}
    void operator()(const ProcSnapshotRequest& m) const {
        if (m.include_dead_since_ms != 0) w.varint_field(1, m.include_dead_since_ms);
    }
    void operator()(const AcquireClientLeaseRequest& m) const {
        if (m.identity) write_identity(w, 1, *m.identity);
    }
    void operator()(const ReleaseClientLeaseRequest& m) const {
        if (m.identity) write_identity(w, 1, *m.identity);
    }
    void operator()(const ApiSessionKillRequest& m) const { write_text(w, 1, m.session_id); }
};

}  // namespace

// Same walk as write_profile_fields. Example: cli_pid 42 with fast_path true gives (1 + 1) + (1 +
// 1) = 4 bytes.
std::size_t ctrl_c_profile_encoded_len(const CtrlCProfile& profile) {
    std::size_t length = 0;
    each_present(profile, [&](std::uint32_t field, std::uint64_t value) { length += varint_field_len(field, value); });
    if (profile.fast_path) length += varint_field_len(10, 1);
    return length;
}

// The oneof member's field number is index + 1, so the order of Request's alternatives fixes the
// field numbers. request_id is field 100, whose key takes 2 bytes. Example: an alternative at
// index 1 whose body is one 5-byte text field 1, with an empty request_id, gives a body of 1 + 1 +
// 5 = 7 and an envelope of 1 + 1 + 7 = 9.
std::size_t client_to_daemon_encoded_len(const ClientToDaemon& message) {
    std::size_t length = text_field_len(100, message.request_id);
    if (message.request) {
        const auto field = static_cast<std::uint32_t>(message.request->index() + 1);
        length += delimited_len(field, std::visit(RequestLen{}, *message.request));
    }
    return length;
}

// Writes the bare profile fields only. The caller writes the enclosing key and length, sized by
// ctrl_c_profile_encoded_len.
void encode_ctrl_c_profile(Buffer& buffer, const CtrlCProfile& profile) {
    Writer w(buffer);
    write_profile_fields(w, profile);
}

// Writes the whole oneof member: its key, its measured length and then its body.
void encode_request_oneof(Buffer& buffer, const ClientToDaemon::Request& request) {
    Writer w(buffer);
    const auto field = static_cast<std::uint32_t>(request.index() + 1);
    write_nested(w, field, std::visit(RequestLen{}, request), [&] { std::visit(WriteRequest{w}, request); });
}

std::string client_to_daemon_to_vec(const ClientToDaemon& message) {
    // One allocation of exactly the encoded length, filled front to back.
    std::string out(client_to_daemon_encoded_len(message), '\0');
    Buffer buffer(out.data(), out.size());
    // The oneof is written before request_id (field 100). Protobuf readers accept fields in any
    // order, and the total is the same either way, so the buffer ends exactly full.
    if (message.request) encode_request_oneof(buffer, *message.request);
    // This new Writer continues at the buffer's current end, after the oneof.
    Writer w(buffer);
    write_text(w, 100, message.request_id);
    return out;
}

// ---------------------------------------------------------------------------
// Decoding.

namespace {

// Protobuf wire types as encoded in a key's low three bits; Decoder::key rejects 6 and 7.
enum WireType : int { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Names used in wire-type error text. "?" is returned only for a value outside 0–5, which key()
// never lets through.
std::string_view wire_type_name(int wire) {
    switch (wire) {
        case kVarint: return "Varint";
        case kFixed64: return "SixtyFourBit";
        case kLengthDelimited: return "LengthDelimited";
        case kStartGroup: return "StartGroup";
        case kEndGroup: return "EndGroup";
        case kFixed32: return "ThirtyTwoBit";
    }
    return "?";
}

// Thrown by Decoder::fail and caught only in decode_daemon_to_client, which returns its message.
struct DecodeFailure {
    std::string message;
};

// Walks a byte range without owning it. p advances as values are read, and done() is true once p
// reaches end.
struct Cursor {
    const char* p;
    const char* end;
    explicit Cursor(std::string_view bytes) : p(bytes.data()), end(bytes.data() + bytes.size()) {}
    bool done() const { return p == end; }
    std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

struct Key {
    std::uint32_t field = 0;
    int wire = 0;
};

// Lays out an alternative of the oneof `V` by its index, default-constructed.
template <class V, std::size_t... I>
void emplace_by_index(V& v, std::size_t index, std::index_sequence<I...>) {
    ((index == I ? (void)v.template emplace<I>() : void()), ...);
}

// Carries state across one decode: path_ feeds the error prefix and depth_ enforces the nesting
// limit. decode_daemon_to_client creates a fresh Decoder for each call.
class Decoder {
public:
    // Reads top-level fields until the bytes run out. Fields 1–15 select the response oneof, field
    // 100 sets request_id with the last occurrence winning, and anything else is skipped. Empty
    // input gives a default DaemonToClient with no response.
    DaemonToClient envelope(std::string_view bytes) {
        DaemonToClient out;
        Cursor c(bytes);
        while (!c.done()) {
            const Key k = key(c, "DaemonToClient");
            if (k.field >= 1 && k.field <= 15) {
                merge_response_oneof(out, k, c);
            } else if (k.field == 100) {
                out.request_id = string(c, k, "DaemonToClient.request_id");
            } else {
                skip(c, k, "DaemonToClient");
            }
        }
        return out;
    }

private:
    // Error text is prefixed with every enclosing field from path_. Example: a wrong wire type on
    // cli_pid inside a session's ctrl_c inside a CreatedResponse reads "DaemonToClient.response:
    // CreatedResponse.session: SessionSnapshot.ctrl_c: CtrlCProfile.cli_pid: invalid wire type:
    // …".
    [[noreturn]] void fail(std::string_view where, std::string_view what) const {
        std::string text;
        for (const auto& outer : path_) {
            text += outer;
            text += ": ";
        }
        text += where;
        text += ": ";
        text += what;
        throw DecodeFailure{std::move(text)};
    }

    static std::string field_name(std::string_view message, std::string_view field) {
        std::string out(message);
        out += '.';
        out += field;
        return out;
    }

    // The truncation error is caught before protozero's general exception, from which it derives,
    // so that running out of input is reported as underflow rather than as an invalid varint.
    std::uint64_t varint(Cursor& c, std::string_view where) const {
        const char* start = c.p;
        std::uint64_t value = 0;
        try {
            value = protozero::decode_varint(&c.p, c.end);
        } catch (const protozero::end_of_buffer_exception&) {
            fail(where, "buffer underflow");
        } catch (const protozero::exception&) {
            fail(where, "invalid varint");
        }
        // A tenth byte may only hold the value's top bit.
        if (c.p - start == 10 && static_cast<unsigned char>(start[9]) > 1) fail(where, "invalid varint");
        return value;
    }

    // Example: byte 0x08 is field 1, wire 0, and 0x12 is field 2, wire 2. A key above 32 bits, a
    // wire type of 6 or 7, or field 0 fails, so later code only sees wire types 0–5 and field
    // numbers from 1 upward.
    Key key(Cursor& c, std::string_view message) const {
        const std::uint64_t value = varint(c, message);
        if (value > 0xFFFFFFFFu) fail(message, "invalid key value: " + std::to_string(value));
        Key k;
        k.wire = static_cast<int>(value & 7);
        k.field = static_cast<std::uint32_t>(value >> 3);
        if (k.wire > kFixed32) fail(message, "invalid wire type value: " + std::to_string(k.wire));
        if (k.field == 0) fail(message, "invalid tag value: 0");
        return k;
    }

    // Example message: "invalid wire type: Varint (expected LengthDelimited)".
    void expect_wire(const Key& k, int wire, std::string_view where) const {
        if (k.wire == wire) return;
        fail(where, "invalid wire type: " + std::string(wire_type_name(k.wire)) + " (expected " +
                        std::string(wire_type_name(wire)) + ")");
    }

    std::uint64_t varint_field(Cursor& c, const Key& k, std::string_view where) const {
        expect_wire(k, kVarint, where);
        return varint(c, where);
    }
    // Narrowed to the low 32 bits, with no range check.
    std::uint32_t uint32(Cursor& c, const Key& k, std::string_view where) const {
        return static_cast<std::uint32_t>(varint_field(c, k, where));
    }
    // Goes through uint32 so that a negative int32, sent as a 10-byte sign-extended varint, comes
    // back intact. -1 arrives as 2^64−1, its low 32 bits are 0xFFFFFFFF, and that converts to -1.
    std::int32_t int32(Cursor& c, const Key& k, std::string_view where) const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(varint_field(c, k, where)));
    }
    // Any nonzero varint reads as true.
    bool boolean(Cursor& c, const Key& k, std::string_view where) const { return varint_field(c, k, where) != 0; }

    // Returns a view into the input, not a copy, and moves the cursor past it. A length beyond the
    // remaining bytes fails before anything is read.
    std::string_view delimited(Cursor& c, std::string_view where) const {
        const std::uint64_t length = varint(c, where);
        if (length > c.left()) fail(where, "buffer underflow");
        const std::string_view bytes(c.p, static_cast<std::size_t>(length));
        c.p += length;
        return bytes;
    }
    std::string bytes(Cursor& c, const Key& k, std::string_view where) const {
        expect_wire(k, kLengthDelimited, where);
        return std::string(delimited(c, where));
    }
    // Same as bytes but rejects data that is not UTF-8; that check is the only difference between
    // string fields and bytes fields.
    std::string string(Cursor& c, const Key& k, std::string_view where) const {
        expect_wire(k, kLengthDelimited, where);
        const std::string_view text = delimited(c, where);
        if (!is_valid_utf8(text)) fail(where, "invalid string value: data is not UTF-8 encoded");
        return std::string(text);
    }
    // Fixed32 is little-endian and is assembled from the highest address down. Bytes 00 00 80 3F
    // give bits 0x3F800000, which is 1.0f on any host.
    float float32(Cursor& c, const Key& k, std::string_view where) const {
        expect_wire(k, kFixed32, where);
        if (c.left() < 4) fail(where, "buffer underflow");
        std::uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(c.p[i]);
        c.p += 4;
        return std::bit_cast<float>(bits);
    }

    // Steps over a field this decoder does not know, by its wire type; an
    // error anywhere inside it is reported at the field.
    void skip(Cursor& c, const Key& k, std::string_view message) {
        // Example: an unknown field 42 in DaemonToClient is reported as "DaemonToClient.42".
        skip_value(c, k, field_name(message, std::to_string(k.field)));
    }

    // End-group (wire 4) falls to the default case, as a closing tag with no open group. A group
    // has no encoded length, so it is skipped by scanning to its matching end tag.
    void skip_value(Cursor& c, const Key& k, const std::string& where) {
        switch (k.wire) {
            case kVarint:
                varint(c, where);
                return;
            case kFixed64:
                if (c.left() < 8) fail(where, "buffer underflow");
                c.p += 8;
                return;
            case kLengthDelimited:
                delimited(c, where);
                return;
            case kFixed32:
                if (c.left() < 4) fail(where, "buffer underflow");
                c.p += 4;
                return;
            case kStartGroup:
                skip_group(c, k.field, where);
                return;
            default:
                fail(where, "unexpected end group tag");
        }
    }

    // Shares depth_ with nested messages, so groups and messages together count toward
    // kDecodeNestingLimit, and groups nested in groups recurse through skip_value. Input that ends
    // before the end tag fails as unterminated, and an end tag for a different field also fails.
    void skip_group(Cursor& c, std::uint32_t field, const std::string& where) {
        if (depth_ + 1 > kDecodeNestingLimit) fail(where, "recursion limit reached");
        ++depth_;
        for (;;) {
            if (c.done()) fail(where, "unterminated group");
            const Key inner = key(c, where);
            if (inner.wire == kEndGroup) {
                if (inner.field != field) fail(where, "unexpected end group tag");
                break;
            }
            skip_value(c, inner, where);
        }
        --depth_;
    }

    // Reads a nested message field: `handle(key, cursor)` takes each field it
    // knows and returns false for the others, which are skipped.
    template <class Handle>
    void nested(Cursor& c, const Key& k, const std::string& where, std::string_view message, Handle handle) {
        // The body is cut out of the outer cursor first. The outer cursor is therefore already
        // past the whole field when the inner loop runs, and nothing inside can read beyond the
        // body's length.
        expect_wire(k, kLengthDelimited, where);
        Cursor body(delimited(c, where));
        if (depth_ + 1 > kDecodeNestingLimit) fail(where, "recursion limit reached");
        ++depth_;
        path_.push_back(where);
        while (!body.done()) {
            const Key inner = key(body, message);
            // Inner key errors and unknown-field names use the message type name (for example
            // "CtrlCProfile.11"), while path_ supplies the field that holds it.
            if (!handle(inner, body)) skip(body, inner, message);
        }
        path_.pop_back();
        --depth_;
    }

    // Each field overwrites its slot, so a repeated occurrence keeps the last value. The numbers
    // match each_present, plus fast_path at 10.
    bool merge_ctrl_c_profile_field(CtrlCProfile& p, const Key& k, Cursor& c) {
        const auto where = [&](std::string_view field) { return field_name("CtrlCProfile", field); };
        switch (k.field) {
            case 1: p.cli_pid = uint32(c, k, where("cli_pid")); return true;
            case 2: p.cli_observed_at_ms = varint_field(c, k, where("cli_observed_at_ms")); return true;
            case 3: p.cli_handoff_at_ms = varint_field(c, k, where("cli_handoff_at_ms")); return true;
            case 4: p.cli_return_ready_at_ms = varint_field(c, k, where("cli_return_ready_at_ms")); return true;
            case 5: p.cli_handoff_ms = varint_field(c, k, where("cli_handoff_ms")); return true;
            case 6: p.daemon_received_at_ms = varint_field(c, k, where("daemon_received_at_ms")); return true;
            case 7: p.daemon_kill_started_at_ms = varint_field(c, k, where("daemon_kill_started_at_ms")); return true;
            case 8: p.daemon_kill_finished_at_ms = varint_field(c, k, where("daemon_kill_finished_at_ms")); return true;
            case 9: p.daemon_kill_ms = varint_field(c, k, where("daemon_kill_ms")); return true;
            case 10: p.fast_path = boolean(c, k, where("fast_path")); return true;
            default: return false;
        }
    }

    // An existing profile is kept and merged into, so a ctrl_c split across two occurrences
    // combines, and later values win.
    void merge_ctrl_c_profile(std::optional<CtrlCProfile>& slot, Cursor& c, const Key& k, const std::string& where) {
        if (!slot) slot.emplace();
        nested(c, k, where, "CtrlCProfile",
               [&](const Key& inner, Cursor& body) { return merge_ctrl_c_profile_field(*slot, inner, body); });
    }

    // Field 21 is repeated, so each occurrence appends one command string. The other fields
    // overwrite. The flags and *_pid_start fields become set values, which session_from_proto
    // tells apart from absent ones.
    bool merge_session_snapshot_field(SessionSnapshot& s, const Key& k, Cursor& c) {
        const auto where = [&](std::string_view field) { return field_name("SessionSnapshot", field); };
        switch (k.field) {
            case 1: s.id = string(c, k, where("id")); return true;
            case 2: s.kind = int32(c, k, where("kind")); return true;
            case 3: s.cwd = string(c, k, where("cwd")); return true;
            case 4: s.name = string(c, k, where("name")); return true;
            case 5: s.created_at = varint_field(c, k, where("created_at")); return true;
            case 6: s.detachable = boolean(c, k, where("detachable")); return true;
            case 7: s.background = boolean(c, k, where("background")); return true;
            case 8: s.attachable = boolean(c, k, where("attachable")); return true;
            case 9: s.repeat_interval_secs = varint_field(c, k, where("repeat_interval_secs")); return true;
            case 10: s.repeat_next_run_at = varint_field(c, k, where("repeat_next_run_at")); return true;
            case 11: s.repeat_running = boolean(c, k, where("repeat_running")); return true;
            case 12: s.daemon_pid = uint32(c, k, where("daemon_pid")); return true;
            case 13: s.worker_pid = uint32(c, k, where("worker_pid")); return true;
            case 14: s.worker_port = uint32(c, k, where("worker_port")); return true;
            case 15: s.root_pid = uint32(c, k, where("root_pid")); return true;
            case 16: s.exit_code = int32(c, k, where("exit_code")); return true;
            case 17: merge_ctrl_c_profile(s.ctrl_c, c, k, where("ctrl_c")); return true;
            case 18: s.backend = string(c, k, where("backend")); return true;
            case 19: s.launch_mode = string(c, k, where("launch_mode")); return true;
            case 20: s.repo_root = string(c, k, where("repo_root")); return true;
            case 21: s.command.push_back(string(c, k, where("command"))); return true;
            case 22: s.exited_at = varint_field(c, k, where("exited_at")); return true;
            case 23: s.daemon_pid_start = varint_field(c, k, where("daemon_pid_start")); return true;
            case 24: s.worker_pid_start = varint_field(c, k, where("worker_pid_start")); return true;
            case 25: s.root_pid_start = varint_field(c, k, where("root_pid_start")); return true;
            default: return false;
        }
    }

    // Shared by the four responses that carry a session; message is the response's type name, used
    // in error text. session_json is read as bytes, so it gets no UTF-8 check here.
    bool merge_session_payload_field(SessionPayload& m, std::string_view message, const Key& k, Cursor& c) {
        switch (k.field) {
            case 1: m.session_json = bytes(c, k, field_name(message, "session_json")); return true;
            case 2:
                // As with ctrl_c, a second session occurrence merges into the first.
                if (!m.session) m.session.emplace();
                nested(c, k, field_name(message, "session"), "SessionSnapshot", [&](const Key& inner, Cursor& body) {
                    return merge_session_snapshot_field(*m.session, inner, body);
                });
                return true;
            default: return false;
        }
    }

    // One field of a response message; false for a field it does not have.
    struct MergeField {
        // Visited on the response alternative currently held, so a field number is read with the
        // meaning it has in that response type. Returning false sends the field to skip.
        Decoder& d;
        const Key& k;
        Cursor& c;
        bool operator()(CreatedResponse& m) const { return d.merge_session_payload_field(m, "CreatedResponse", k, c); }
        bool operator()(SessionResponse& m) const { return d.merge_session_payload_field(m, "SessionResponse", k, c); }
        bool operator()(TerminatedResponse& m) const {
            return d.merge_session_payload_field(m, "TerminatedResponse", k, c);
        }
        bool operator()(InterruptedResponse& m) const {
            return d.merge_session_payload_field(m, "InterruptedResponse", k, c);
        }
        // paths is repeated: each occurrence of field 1 appends one path.
        bool operator()(LiveCwdsResponse& m) const {
            if (k.field != 1) return false;
            m.paths.push_back(d.string(c, k, "LiveCwdsResponse.paths"));
            return true;
        }
        bool operator()(AdoptKillAckResponse& m) const {
            if (k.field != 1) return false;
            m.accepted = d.uint32(c, k, "AdoptKillAckResponse.accepted");
            return true;
        }
        bool operator()(GcResponse& m) const {
            if (k.field != 1) return false;
            m.reply_json = d.bytes(c, k, "GcResponse.reply_json");
            return true;
        }
        bool operator()(ShutdownAckResponse& m) const {
            if (k.field != 1) return false;
            m.pid = d.uint32(c, k, "ShutdownAckResponse.pid");
            return true;
        }
        bool operator()(ErrorResponse& m) const {
            if (k.field != 1) return false;
            m.message = d.string(c, k, "ErrorResponse.message");
            return true;
        }
        bool operator()(ReapOrphansAckResponse& m) const {
            if (k.field == 1) {
                m.found = d.uint32(c, k, "ReapOrphansAckResponse.found");
                return true;
            }
            if (k.field == 2) {
                m.reaped = d.uint32(c, k, "ReapOrphansAckResponse.reaped");
                return true;
            }
            return false;
        }
        // cpu_pct is a fixed32 float, so any other wire type fails in expect_wire.
        bool operator()(MetricsResponse& m) const {
            if (k.field == 1) {
                m.pid = d.uint32(c, k, "MetricsResponse.pid");
                return true;
            }
            if (k.field == 2) {
                m.cpu_pct = d.float32(c, k, "MetricsResponse.cpu_pct");
                return true;
            }
            return false;
        }
        bool operator()(ProcSnapshotResponse& m) const {
            if (k.field != 1) return false;
            m.snapshot_json = d.bytes(c, k, "ProcSnapshotResponse.snapshot_json");
            return true;
        }
        bool operator()(ClientLeaseAcquiredResponse& m) const {
            if (k.field != 1) return false;
            m.lease_count = d.uint32(c, k, "ClientLeaseAcquiredResponse.lease_count");
            return true;
        }
        bool operator()(ClientLeaseReleasedResponse& m) const {
            if (k.field != 1) return false;
            m.lease_count = d.uint32(c, k, "ClientLeaseReleasedResponse.lease_count");
            return true;
        }
        bool operator()(ApiSessionKilledResponse& m) const {
            if (k.field != 1) return false;
            m.session_id = d.string(c, k, "ApiSessionKilledResponse.session_id");
            return true;
        }
    };

    // The index is the field number minus 1, so this list must follow the order of Response's
    // alternatives; envelope passes only 0–14.
    static std::string_view response_message_name(std::size_t index) {
        static constexpr std::string_view kNames[] = {
            "CreatedResponse",       "SessionResponse",        "LiveCwdsResponse",
            "TerminatedResponse",    "InterruptedResponse",    "AdoptKillAckResponse",
            "GcResponse",            "ShutdownAckResponse",    "ErrorResponse",
            "ReapOrphansAckResponse", "MetricsResponse",       "ProcSnapshotResponse",
            "ClientLeaseAcquiredResponse", "ClientLeaseReleasedResponse", "ApiSessionKilledResponse"};
        return kNames[index];
    }

    // One occurrence of a oneof member: merged into the member already held,
    // or replacing another member with a fresh message.
    void merge_response_oneof(DaemonToClient& out, const Key& k, Cursor& c) {
        using Response = DaemonToClient::Response;
        const std::size_t index = k.field - 1;
        // A repeat of the held member merges into it, while a different member discards it. Per
        // these names, field 2 twice merges two SessionResponse parts, whereas field 2 then field
        // 9 leaves only a fresh ErrorResponse.
        if (!out.response || out.response->index() != index) {
            // emplace() makes the variant hold its first alternative; emplace_by_index then
            // switches it to the alternative for index.
            out.response.emplace();
            emplace_by_index(*out.response, index, std::make_index_sequence<std::variant_size_v<Response>>{});
        }
        nested(c, k, "DaemonToClient.response", response_message_name(index), [&](const Key& inner, Cursor& body) {
            return std::visit(MergeField{*this, inner, body}, *out.response);
        });
    }

    std::vector<std::string> path_;  // the enclosing message fields, outermost first
    // Current nesting of messages and groups, checked against kDecodeNestingLimit before each
    // descent.
    std::size_t depth_ = 0;
};

}  // namespace

// DecodeFailure carries the path-prefixed message. Any other std::exception, such as
// std::bad_alloc, is returned as its what() text, and no partly decoded value is returned.
std::expected<DaemonToClient, std::string> decode_daemon_to_client(std::string_view bytes) {
    try {
        return Decoder().envelope(bytes);
    } catch (const DecodeFailure& failure) {
        return std::unexpected(failure.message);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Uses the decoded session message when it is present. Only when it is absent is session_json
// parsed, and a JSON error is wrapped as DaemonWireError::Json with its text.
std::expected<daemon::SessionSnapshot, DaemonWireError> session_from_proto(std::string_view session_json,
                                                                           const std::optional<SessionSnapshot>& session) {
    if (!session) {
        auto read = read_session_snapshot_json(session_json);
        if (!read) return std::unexpected(DaemonWireError{DaemonWireError::Json{read.error().text()}});
        return std::move(*read);
    }
    const SessionSnapshot& m = *session;
    daemon::SessionSnapshot out;
    // Kind 0 is protobuf's unset value and is reported as a missing payload. 1 and 2 map to the
    // two kinds, and any other number is returned as invalid. The kind is checked before
    // worker_port.
    switch (m.kind) {
        case 1: out.kind = SessionKind::Subprocess; break;
        case 2: out.kind = SessionKind::Pty; break;
        case 0: return std::unexpected(DaemonWireError{DaemonWireError::MissingPayload{"session kind"}});
        default: return std::unexpected(DaemonWireError{DaemonWireError::InvalidSessionKind{m.kind}});
    }
    // worker_port arrives as 32 bits but the daemon type holds 16. 8080 passes and 70000 is
    // rejected rather than truncated, which makes the later cast exact.
    if (m.worker_port > 0xFFFF)
        return std::unexpected(DaemonWireError{DaemonWireError::U16OutOfRange{"session.worker_port", m.worker_port}});
    out.id = m.id;
    out.backend = m.backend;
    out.launch_mode = m.launch_mode;
    out.repo_root = m.repo_root;
    out.command = m.command;
    out.cwd = m.cwd;
    out.name = m.name;
    out.created_at = m.created_at;
    // Absent flags take these defaults: detachable, background and repeat_running become false and
    // attachable becomes true. Absent *_pid_start fields become 0.
    out.detachable = m.detachable.value_or(false);
    out.background = m.background.value_or(false);
    out.attachable = m.attachable.value_or(true);
    out.repeat_interval_secs = m.repeat_interval_secs;
    out.repeat_next_run_at = m.repeat_next_run_at;
    out.repeat_running = m.repeat_running.value_or(false);
    out.daemon_pid = m.daemon_pid;
    out.worker_pid = m.worker_pid;
    out.worker_port = static_cast<std::uint16_t>(m.worker_port);
    out.root_pid = m.root_pid;
    out.daemon_pid_start = m.daemon_pid_start.value_or(0);
    out.worker_pid_start = m.worker_pid_start.value_or(0);
    out.root_pid_start = m.root_pid_start.value_or(0);
    out.exit_code = m.exit_code;
    out.exited_at = m.exited_at;
    out.ctrl_c = m.ctrl_c;
    return out;
}

}  // namespace quor::daemon::pb
