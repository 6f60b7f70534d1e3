#pragma once
// Per-thread stacks of the supervisor functions a thread is inside, kept in a
// process-wide registry so that a debugger or a crash handler can see where
// each thread is. Also the supervisor's fatal-error exit.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quor::procsup {

struct DebugFrame {
    std::string function;
    std::string file;
    std::uint32_t line = 0;
};

struct DebugFrameStack {
    std::mutex mutex;
    std::vector<DebugFrame> frames;
};

// The calling thread's stack after the frame was pushed.
std::shared_ptr<DebugFrameStack> push_debug_frame(std::string_view function, std::string_view file, std::uint32_t line);
// Removes the top frame of the stack, if any.
void pop_debug_frame(const std::shared_ptr<DebugFrameStack>& stack);

// The registry: thread key ("<name> (<id>)", or the id alone for an unnamed
// thread) to that thread's stack. For inspection.
std::vector<std::pair<std::string, std::shared_ptr<DebugFrameStack>>> debug_frame_registry_snapshot();

// Pushes on construction and pops on every way out of the scope.
class DebugFrameScope {
   public:
    DebugFrameScope(std::string_view function, std::string_view file, std::uint32_t line)
        : stack_(push_debug_frame(function, file, line)) {}
    ~DebugFrameScope() { pop_debug_frame(stack_); }
    DebugFrameScope(const DebugFrameScope&) = delete;
    DebugFrameScope& operator=(const DebugFrameScope&) = delete;

   private:
    std::shared_ptr<DebugFrameStack> stack_;
};

// Ends the program at once after writing the message to standard error.
[[noreturn]] void fatal(std::string_view message);

// Takes a lock; a lock that cannot be taken is fatal with `what`.
std::unique_lock<std::mutex> lock_or_die(std::mutex& mutex, std::string_view what);

// Starts a detached thread; one that cannot be created is fatal.
template <typename Fn>
void spawn_detached(Fn&& fn);

}  // namespace quor::procsup

#include <thread>

namespace quor::procsup {

template <typename Fn>
void spawn_detached(Fn&& fn) {
    try {
        std::thread(std::forward<Fn>(fn)).detach();
    } catch (...) {
        fatal("failed to spawn thread");
    }
}

}  // namespace quor::procsup
