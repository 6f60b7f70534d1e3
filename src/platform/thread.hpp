#pragma once
// Threads the program starts and never joins.

#include <cstddef>
#include <functional>

namespace quor::platform {

// Starts `body` on a new detached thread with a small stack; false when the
// thread cannot be started.
bool spawn_detached_thread(std::function<void()> body, std::size_t stack_bytes = 256 * 1024);

}  // namespace quor::platform
