/*
 * Sends a GC insert to the daemon through daemon_gc_request. That function first makes sure a
 * daemon is running for the state directory, then does one request and reply round trip, and takes
 * the GC reply out of the general response.
 */
#include "daemon/registration.hpp"

#include "daemon/daemon_start.hpp"
#include "daemon/transport.hpp"

namespace quor::daemon {

std::expected<void, IoError> send_gc_insert(const std::filesystem::path& state_dir, const GcInsert& entry,
                                            const ClientContext& context) {
    // A relative (or empty) directory would put the daemon's files, and the
    // pruning of them, in whatever folder the hook runs in.
    if (!state_dir.is_absolute())
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "daemon state directory must be an absolute path"});
    GcRequest request;
    // created_unix is cast to std::int64_t for the insert; the other fields are passed over
    // unchanged.
    request.value = GcRequest::Insert{entry.kind,     entry.path,     entry.repo_root,
                                      entry.branch,   entry.agent_id, static_cast<std::int64_t>(entry.created_unix)};
    auto reply = daemon_gc_request(state_dir, std::move(request), context);
    if (!reply) return std::unexpected(reply.error());
    if (std::holds_alternative<GcReply::InsertOk>(reply->value)) return {};
    if (const auto* error = std::get_if<GcReply::Error>(&reply->value))
        return std::unexpected(IoError{IoErrorKind::Other, error->message});
    // Any other GC reply variant is reported with its debug text.
    return std::unexpected(IoError{IoErrorKind::Other, "unexpected gc reply: " + reply->fmt_debug()});
}

std::expected<GcReply, IoError> daemon_gc_request(const std::filesystem::path& state_dir, GcRequest request,
                                                  const ClientContext& context) {
    // Starting or finding the daemon comes first; if that fails, its error is returned and no
    // request is sent.
    if (auto running = ensure_daemon_running(state_dir, context); !running) return std::unexpected(running.error());
    DaemonRequest wrapped;
    wrapped.value = DaemonRequest::Gc{std::move(request)};
    auto response = daemon_round_trip(state_dir, wrapped, context);
    if (!response) return std::unexpected(response.error());
    if (auto* gc = std::get_if<DaemonResponse::Gc>(&response->value)) return std::move(gc->reply);
    if (const auto* error = std::get_if<DaemonResponse::Error>(&response->value))
        return std::unexpected(IoError{IoErrorKind::Other, error->message});
    // A response that is neither GC nor an error is InvalidData here, whereas an unexpected GC
    // reply is Other in send_gc_insert.
    return std::unexpected(IoError{IoErrorKind::InvalidData, "unexpected daemon response: " + response->fmt_debug()});
}

}  // namespace quor::daemon
