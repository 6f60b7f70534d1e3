/*
 * Keeps a stack of supervisor frames for each thread that pushes one. The stacks are registered by
 * thread key in a process-wide map that can be copied for inspection. Also provides the fatal exit
 * and a lock helper that treats a lock failure as fatal.
 */
#include "procsup/debug_frames.hpp"

#include <cstdlib>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/stdio.hpp"

namespace quor::procsup {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<DebugFrameStack>> stacks;
};

// Never destroyed: detached threads may push frames while the program ends.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

std::string thread_key() {
    std::ostringstream id;
    id << std::this_thread::get_id();
    if (auto name = platform::current_thread_name()) return *name + " (" + id.str() + ")";
    return id.str();
}

}  // namespace

void fatal(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    platform::write_stderr(line);
    std::abort();
}

// std::mutex::lock throws std::system_error when the lock cannot be taken; fatal does not return,
// so no value is needed after it.
std::unique_lock<std::mutex> lock_or_die(std::mutex& mutex, std::string_view what) {
    try {
        return std::unique_lock<std::mutex>(mutex);
    } catch (const std::system_error&) {
        fatal(what);
    }
}

std::shared_ptr<DebugFrameStack> push_debug_frame(std::string_view function, std::string_view file, std::uint32_t line) {
    // Created on the thread's first push and held by the registry through shared ownership, so the
    // stack stays readable after its thread ends; a later thread with the same key replaces the
    // entry.
    thread_local std::shared_ptr<DebugFrameStack> stack;
    if (!stack) {
        stack = std::make_shared<DebugFrameStack>();
        auto& reg = registry();
        auto lock = lock_or_die(reg.mutex, "debug frame registry mutex poisoned");
        reg.stacks[thread_key()] = stack;
    }
    auto lock = lock_or_die(stack->mutex, "debug frame stack mutex poisoned");
    stack->frames.push_back(DebugFrame{std::string(function), std::string(file), line});
    return stack;
}

void pop_debug_frame(const std::shared_ptr<DebugFrameStack>& stack) {
    if (!stack) return;
    auto lock = lock_or_die(stack->mutex, "debug frame stack mutex poisoned");
    if (!stack->frames.empty()) stack->frames.pop_back();
}

std::vector<std::pair<std::string, std::shared_ptr<DebugFrameStack>>> debug_frame_registry_snapshot() {
    auto& reg = registry();
    auto lock = lock_or_die(reg.mutex, "debug frame registry mutex poisoned");
    // The copy shares the stacks themselves, so reading their frames still needs each stack's
    // mutex.
    return {reg.stacks.begin(), reg.stacks.end()};
}

}  // namespace quor::procsup
