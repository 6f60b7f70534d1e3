// The protocol-buffers reply of the daemon (a "QUOR" payload): the envelope
// decoded, the reply it carries (sessions from their message or their JSON
// text, gc replies and process trees from theirs), and the texts of both.
// Two encodings of a message one after the other are one message by the
// wire format's merge rule: a reply that decodes also decodes twice over,
// with the same member and request id.

#include <string>

#include "daemon/line_codec.hpp"
#include "daemon/quor_proto.hpp"
#include "debug_float.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace quor::daemon;
using quor::fuzz::require;

void look_at(const std::expected<DaemonResponse, DaemonWireError>& response) {
    if (!response) {
        (void)response.error().display();
        (void)response.error().fmt_debug();
        return;
    }
    (void)response->fmt_debug();
    if (const auto* metrics = std::get_if<DaemonResponse::Metrics>(&response->value))
        quor::fuzz::check_debug_f32(metrics->cpu_pct);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = quor::fuzz::as_text(data, size);
    auto message = pb::decode_daemon_to_client(bytes);
    if (!message) return 0;

    const std::string twice = std::string(bytes) + std::string(bytes);
    auto merged = pb::decode_daemon_to_client(twice);
    require(merged.has_value(), "a reply that decodes decodes twice over");
    require(merged->request_id == message->request_id, "twice over keeps the request id");
    require(merged->response.has_value() == message->response.has_value() &&
                (!message->response || merged->response->index() == message->response->index()),
            "twice over keeps the response member");

    look_at(response_from_proto(*message));
    look_at(response_from_proto(std::move(*merged)));
    look_at(decode_daemon_payload(bytes, kProtoPayloadTag));
    return 0;
}
