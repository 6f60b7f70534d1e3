#pragma once
// Telling pipe failures apart.

#include "base/os_error.hpp"

namespace quor::platform {

// True when the error is a write to a pipe whose reading end is closed.
bool is_broken_pipe(const OsError& error);

}  // namespace quor::platform
