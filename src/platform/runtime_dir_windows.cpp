// Windows has no runtime folder of sockets: its local endpoints are named
// pipes (local_stream_windows.cpp), which live in the pipe namespace.
#include "platform/runtime_dir.hpp"

namespace quor::platform {

namespace {

IoError no_runtime_dir() {
    return IoError::of(IoErrorKind::InvalidInput,
                       "Windows keeps local endpoints as named pipes, not in a runtime folder");
}

}  // namespace

std::expected<std::filesystem::path, IoError> taskmote_runtime_dir() { return std::unexpected(no_runtime_dir()); }

std::expected<std::filesystem::path, IoError> taskmote_runtime_dir_from(const std::optional<std::string>&,
                                                                        const std::filesystem::path&) {
    return std::unexpected(no_runtime_dir());
}

}  // namespace quor::platform
