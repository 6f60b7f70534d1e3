#pragma once
// The whole environment of the program.

#include <string>
#include <utility>
#include <vector>

namespace quor::platform {

// Every variable of the current environment as name and value, in the
// environment's own order. Names and values are carried as the bytes they
// are; entries without "=" are left out.
std::vector<std::pair<std::string, std::string>> environment_variables();

}  // namespace quor::platform
