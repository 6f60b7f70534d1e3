#pragma once
// Registering a checkout that an allowed command creates with the daemon's
// registry: one GC insert request, the daemon made to run first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "daemon/client_context.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/gc_reply.hpp"
#include "daemon/io_error.hpp"

namespace quor::daemon {

struct GcInsert {
    std::string kind;  // "worktree" or "sibling-clone"
    std::string path;
    std::optional<std::string> repo_root;
    std::optional<std::string> branch;
    std::optional<std::string> agent_id;
    std::uint64_t created_unix = 0;
};

// Success when the daemon answers InsertOk (whatever `inserted` says); the
// daemon's message, "unexpected gc reply: …" or the transport's error
// otherwise. A state directory that is not absolute is refused
// (InvalidInput) before anything is created or read.
std::expected<void, IoError> send_gc_insert(const std::filesystem::path& state_dir, const GcInsert& entry,
                                            const ClientContext& context = {});

// Any GC request in, the daemon's GC reply out.
std::expected<GcReply, IoError> daemon_gc_request(const std::filesystem::path& state_dir, GcRequest request,
                                                  const ClientContext& context);

}  // namespace quor::daemon
