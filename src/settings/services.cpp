#include "settings/services.hpp"

namespace quor::settings {

// The project hooks are not wired in yet: nothing refuses. The git query
// lives in git_query.cpp.

std::optional<ProjectHookRefusal> dispatch_project_hooks(std::string_view, const ToolCall&, std::string_view) {
    return std::nullopt;
}

}  // namespace quor::settings
