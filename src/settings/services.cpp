#include "settings/services.hpp"

namespace quor::settings {

// The git query lives in git_query.cpp, the project hook dispatch in
// hook_dispatch.cpp.

}  // namespace quor::settings
