/*
 * Turns a DaemonWireError into text in two ways. display gives the message shown to a user, and
 * fmt_debug gives the variant's name with its fields, each by visiting the variant with a local
 * struct that has one call operator per alternative. payload_tag_hex gives a tag as fixed-width
 * hex for the display text.
 */
#include "daemon/wire_error.hpp"

#include "base/text.hpp"

namespace quor::daemon {

// The digits are filled from the right, one low nibble per step with the tag shifted down after
// each. The string starts as all '0', so leading zeros need no extra work: tag 0x1F gives 'f' at
// index 7, '1' at index 6 and "0000001f" in all.
std::string payload_tag_hex(std::uint32_t tag) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHex[tag & 0xF];
        tag >>= 4;
    }
    return out;
}

std::string DaemonWireError::display() const {
    struct Display {
        std::string operator()(const MissingPayload& e) const {
            return "missing protobuf payload: " + std::string(e.name);
        }
        std::string operator()(const UnknownPayloadProtocol& e) const {
            return "unsupported quor payload_protocol 0x" + payload_tag_hex(e.tag);
        }
        std::string operator()(const InvalidDaemonWire& e) const {
            return "invalid QUOR_DAEMON_WIRE value " + quoted_form(e.value) + " (expected json or proto)";
        }
        std::string operator()(const InvalidFrameLine& e) const { return "invalid quor daemon frame line: " + e.message; }
        std::string operator()(const Json& e) const { return "json conversion failed: " + e.message; }
        std::string operator()(const Base64& e) const { return "frame payload base64 decode failed: " + e.message; }
        std::string operator()(const Decode& e) const { return "protobuf decode failed: " + e.message; }
        std::string operator()(const InvalidSessionKind& e) const {
            return "invalid session kind enum value " + std::to_string(e.value);
        }
        std::string operator()(const U16OutOfRange& e) const {
            return std::string(e.field) + " value " + std::to_string(e.value) + " exceeds u16::MAX";
        }
    };
    // std::visit needs a call operator for every alternative, so a variant added to
    // DaemonWireError does not compile here until Display handles it too.
    return std::visit(Display{}, value);
}

std::string DaemonWireError::fmt_debug() const {
    struct Debug {
        std::string operator()(const MissingPayload& e) const {
            return "MissingPayload(" + quoted_form(e.name) + ")";
        }
        std::string operator()(const UnknownPayloadProtocol& e) const {
            // Unlike display, which shows the tag as eight hex digits, the debug form prints it in
            // decimal.
            return "UnknownPayloadProtocol(" + std::to_string(e.tag) + ")";
        }
        std::string operator()(const InvalidDaemonWire& e) const {
            return "InvalidDaemonWire(" + quoted_form(e.value) + ")";
        }
        std::string operator()(const InvalidFrameLine& e) const {
            return "InvalidFrameLine(" + quoted_form(e.message) + ")";
        }
        std::string operator()(const Json& e) const { return "Json(" + quoted_form(e.message) + ")"; }
        std::string operator()(const Base64& e) const { return "Base64(" + quoted_form(e.message) + ")"; }
        std::string operator()(const Decode& e) const { return "Decode(" + quoted_form(e.message) + ")"; }
        std::string operator()(const InvalidSessionKind& e) const {
            return "InvalidSessionKind(" + std::to_string(e.value) + ")";
        }
        std::string operator()(const U16OutOfRange& e) const {
            return "U16OutOfRange { field: " + quoted_form(e.field) + ", value: " + std::to_string(e.value) + " }";
        }
    };
    // As in display, every alternative needs a matching overload in Debug, and each string field
    // is passed through quoted_form.
    return std::visit(Debug{}, value);
}

}  // namespace quor::daemon
