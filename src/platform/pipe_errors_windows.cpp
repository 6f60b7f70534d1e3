#include "platform/pipe_errors.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

// A write to a pipe whose reader has closed fails with "the pipe is being
// closed" (ERROR_NO_DATA) or, once it is gone, ERROR_BROKEN_PIPE.
bool is_broken_pipe(const OsError& error) { return error.code == ERROR_NO_DATA || error.code == ERROR_BROKEN_PIPE; }

}  // namespace quor::platform
