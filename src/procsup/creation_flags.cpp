/*
 * Derives the Windows creation flags of a supervised child from its base flags, its nice value,
 * the program's console state and the process-group request.
 */
#include "procsup/creation_flags.hpp"

#include "platform/process_request.hpp"

namespace quor::procsup {

std::uint32_t priority_class_for_nice(std::optional<std::int32_t> nice) {
    // Example: nice 5 gives BELOW_NORMAL and -20 gives HIGH, while an absent nice adds no class.
    if (!nice || *nice == 0) return 0;
    if (*nice >= 15) return platform::kIdlePriorityClass;
    if (*nice >= 1) return platform::kBelowNormalPriorityClass;
    if (*nice >= -14) return platform::kAboveNormalPriorityClass;
    return platform::kHighPriorityClass;
}

std::uint32_t compute_creation_flags(std::optional<std::uint32_t> base, std::optional<std::int32_t> nice,
                                     bool has_console, bool new_process_group) {
    const std::uint32_t base_flags = base.value_or(0);
    std::uint32_t flags = base_flags | priority_class_for_nice(nice);
    const std::uint32_t console_flags = platform::kCreateNoWindow | platform::kCreateNewConsole | platform::kDetachedProcess;
    // Example: with no console and no base flags, CREATE_NO_WINDOW is added, but a base containing
    // CREATE_NEW_CONSOLE keeps its own console.
    if (!has_console && (base_flags & console_flags) == 0) flags |= platform::kCreateNoWindow;
    if (new_process_group) flags |= platform::kCreateNewProcessGroup;
    return flags;
}

}  // namespace quor::procsup
