#include "hook/road_steps.hpp"

#include "hook/hook_log.hpp"
#include "hook/intake.hpp"

namespace quor::hook {

// Not wired in yet: the cd policy allows everything.
std::optional<std::string> apply_cd_policy(std::string_view, rules::ShellDialect, const std::filesystem::path&,
                                           const settings::RepoQuorConfig&) {
    return std::nullopt;
}

// Not wired in yet: nothing is registered.
void report_git_path_captures(const std::vector<rules::GitPathCapture>&, const std::optional<std::filesystem::path>&) {}

// Not wired in yet: the payload is read and logged, nothing else happens.
std::uint32_t run_cwd_changed(const std::string&) {
    const auto payload = read_stdin_with_timeouts();
    for (const auto& line : payload.diagnostics) append_hook_log(line);
    return 0;
}

}  // namespace quor::hook
