#pragma once
// The Windows process-creation flags of a supervised child.

#include <cstdint>
#include <optional>

namespace quor::procsup {

// The priority class for a nice value: none for 0, IDLE for 15 and more,
// BELOW_NORMAL for 1 to 14, ABOVE_NORMAL for -14 to -1, HIGH for -15 and less.
std::uint32_t priority_class_for_nice(std::optional<std::int32_t> nice);

// The flags a child is created with: the base flags, the priority class of
// `nice`, CREATE_NO_WINDOW when the program has no console and the base flags
// ask for no console of their own (none of CREATE_NO_WINDOW,
// CREATE_NEW_CONSOLE, DETACHED_PROCESS), and CREATE_NEW_PROCESS_GROUP on
// request. 0 means: keep the request's own flags.
std::uint32_t compute_creation_flags(std::optional<std::uint32_t> base, std::optional<std::int32_t> nice,
                                     bool has_console, bool new_process_group);

}  // namespace quor::procsup
