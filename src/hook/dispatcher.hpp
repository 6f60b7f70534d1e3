#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hook/args.hpp"

namespace quor::hook {

// Reads the event name from the arguments and runs the event; the exit
// status, 0 or 2.
std::uint32_t hook_main(const std::vector<std::string>& args);

std::uint32_t run_hook_event(const HookArgs& args);

// True when --event named the event, else exactly when QUOR_HOOK_DISPATCH is
// not set at all.
bool project_hook_dispatch_enabled(bool explicit_event);

}  // namespace quor::hook
