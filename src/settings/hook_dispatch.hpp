#pragma once
// The project hook dispatch: which declared project hooks a hook event
// triggers, through which trust gates they pass, and running them.
// (`dispatch_project_hooks` itself is declared in services.hpp.)

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/line_sink.hpp"
#include "guards/cd_targets.hpp"
#include "settings/hook_roots.hpp"

namespace quor::settings {

// The destinations of the targets that resolve to a path, in order.
std::vector<std::filesystem::path> collect_resolved_cd_targets(const std::vector<guards::CdTarget>& targets);

// The roots whose hooks apply to the targets, in order: the first Parent
// root when some target lies deepest in a Parent or Child root, then every
// other root that is the deepest root of some target.
std::vector<HookRoot> select_hook_roots(const std::vector<HookRoot>& roots,
                                        const std::vector<std::filesystem::path>& targets);

// Whether an Extern root passes the extern trust gate of the project: a
// root outside the project's extern folders passes; any other needs a trust
// entry of its folder name and, when its origin URL can be read, that
// origin. `name` receives the folder name ("?" when it has none).
bool extern_hooks_trusted(const HookRoot& root, const std::filesystem::path& project_root, std::string& name,
                          const LineSink& warn);

}  // namespace quor::settings
