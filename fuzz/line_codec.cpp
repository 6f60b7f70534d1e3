// The daemon line codec over one line as read from the daemon: the frame
// line ("QUOR-FRAME/1 <tag> <Base64>"), the reply it carries in any of the
// three forms, Base64 alone, and the wire-mode setting. Base64 reads only
// canonical text, so what it reads writes back as the same text; a frame
// written again from what was read reads the same; a plain JSON line reads
// as the same reply when it comes as the payload of a "QUJS" frame (which
// it can when it is not empty).

#include <string>

#include "daemon/base64.hpp"
#include "daemon/line_codec.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace quor::daemon;
using quor::fuzz::require;

std::string frame_line(std::uint32_t tag, std::string_view payload) {
    return std::string(kFramePrefix) + payload_tag_hex(tag) + " " + base64_encode(payload) + "\n";
}

std::string outcome(const std::expected<DaemonResponse, DaemonWireError>& reply) {
    if (!reply) {
        (void)reply.error().fmt_debug();
        return "error " + reply.error().display();
    }
    return "ok " + reply->fmt_debug();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = quor::fuzz::as_text(data, size);

    if (auto mode = wire_mode_from(std::string(line)); !mode) (void)mode.error().display();

    if (auto bytes = base64_decode(line)) require(base64_encode(*bytes) == line, "only canonical Base64 reads");
    auto back = base64_decode(base64_encode(line));
    require(back && *back == line, "Base64 reads back what it wrote");

    const auto frame = parse_frame_line(line);
    const std::string reply = outcome(decode_reply_line(line));
    if (!frame) {
        (void)frame.error().display();
        return 0;
    }
    if (*frame) {
        const auto again = parse_frame_line(frame_line((*frame)->tag, (*frame)->payload));
        require(again && *again && **again == **frame, "a frame written again reads the same");
    } else if (!line.empty()) {
        // (A frame's payload is never empty.)
        require(outcome(decode_reply_line(frame_line(kJsonPayloadTag, line))) == reply,
                "a JSON line and its \"QUJS\" frame read alike");
    }
    return 0;
}
