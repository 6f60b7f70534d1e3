#pragma once
// The environment block of a process started with a whole environment of
// its own: "name=value" texts for execve.

#include <expected>
#include <string>
#include <vector>

#include "platform/process_request.hpp"

namespace quor::platform {

struct EnvBlockError {
    enum class Kind { BadName, NulInValue };
    Kind kind = Kind::BadName;
    std::string name;
};

// The pairs in order, a later pair replacing the value of an earlier one of
// the same name. A name that is empty or holds "=" or NUL, or a value that
// holds NUL, fails; the pairs are checked in order, the name before the value.
std::expected<std::vector<std::string>, EnvBlockError> env_block_texts(const EnvPairs& pairs);

}  // namespace quor::platform
