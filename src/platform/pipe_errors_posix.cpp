/*
 * Only EPIPE, the errno of a write to a pipe with no reader, counts.
 */
#include <cerrno>

#include "platform/pipe_errors.hpp"

namespace quor::platform {

bool is_broken_pipe(const OsError& error) { return error.code == EPIPE; }

}  // namespace quor::platform
