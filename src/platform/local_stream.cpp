// The parts of the local stream endpoints that are the same on every
// platform: the bare name of a pipe text.

#include "base/text.hpp"
#include "platform/local_stream.hpp"

namespace quor::platform {

namespace {

IoError invalid_name(std::string_view name, const char* reason) {
    return IoError::of(IoErrorKind::InvalidInput, "invalid pipe name " + quoted_form(name) + ": " + reason);
}

}  // namespace

std::expected<std::string, IoError> local_endpoint_name(std::string_view pipe_text) {
    // The NUL check of the Windows file name comes first, with its position.
    if (auto file_name = windows_pipe_file_name(pipe_text); !file_name) return std::unexpected(file_name.error());
    const auto slash = pipe_text.rfind('\\');
    const std::string_view name = slash == std::string_view::npos ? pipe_text : pipe_text.substr(slash + 1);
    if (name.empty()) return std::unexpected(invalid_name(name, "the name is empty"));
    if (name.find('/') != std::string_view::npos) return std::unexpected(invalid_name(name, "a bare name holds no \"/\""));
    if (name.find("..") != std::string_view::npos)
        return std::unexpected(invalid_name(name, "a bare name holds no \"..\""));
    if (name == ".") return std::unexpected(invalid_name(name, "a bare name is not \".\""));
    if (name.size() > kMaxEndpointNameBytes)
        return std::unexpected(invalid_name(name, "a bare name is at most 100 bytes long"));
    return std::string(name);
}

}  // namespace quor::platform
