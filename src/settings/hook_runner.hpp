#pragma once
// Runs the project hooks selected for one hook root and one event: each entry
// becomes a supervised child process started in the hook root with the
// event's payload on its standard input. Exit status 2 refuses the call and
// ends the run; any other non-zero status is a warning; a hook that cannot be
// started or does not finish in time is logged and passed over.
//
// The process contract of a hook:
// - the entry's command through the command interpreter, in the hook root,
//   without a console window;
// - the environment of this program without any variable named
//   QUOR_PROJECT_DIR in any letter case, then QUOR_PROJECT_DIR = the root;
// - the payload on standard input, which is then closed;
// - standard output and standard error captured as separate line streams;
// - exit status 2 refuses with the trimmed standard error, else the trimmed
//   standard output, as the reason.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "settings/hook_files.hpp"

namespace quor::settings {

inline constexpr std::string_view kProjectDirVar = "QUOR_PROJECT_DIR";

struct HookRunOutcome {
    // Hook-log lines in the order the hooks ran.
    std::vector<std::string> log_lines;
    // Set when a hook exited with status 2.
    std::optional<std::string> block_reason;
    // With `block_reason`: the refusing hook's standard output, when it wrote
    // anything but white space.
    std::optional<std::string> hook_output;
};

// Runs the entries one after another; "[quor] warning: ..." lines go to
// `warn`. Never fails.
HookRunOutcome run_project_hooks(const std::vector<HookEntry>& entries, const std::filesystem::path& root,
                                 std::string_view payload, const LineSink& warn);

// False exactly when the name is QUOR_PROJECT_DIR, ASCII letter case ignored.
bool is_not_project_dir_var(std::string_view name, std::string_view value);

// True for the runner's log lines of a hook that timed out or could not run:
// they reach the hook log even when no hook refuses.
bool is_hook_failure_line(std::string_view line);

}  // namespace quor::settings
