#include "settings/services.hpp"

namespace quor::settings {

// The git query lives in git_query.cpp.

}  // namespace quor::settings
