/*
 * Each reading of the command is made on first use and cached. of_shell feeds the removal-only
 * flag, and the cd targets come from a separate cd-policy reading except for Posix text. settle
 * keeps the cd targets and drops both records.
 */
#include "hook/command_records.hpp"

#include "rules/removal_only.hpp"

namespace quor::hook {

CommandRecords::CommandRecords(std::string_view command, shell::ShellDialect dialect,
                               const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& home)
    : command_(command), dialect_(dialect), cwd_(cwd), home_(home) {}

const shell::ShellRecord& CommandRecords::of_shell() {
    if (!shell_) shell_ = shell::read_shell_record(command_, dialect_);
    return *shell_;
}

const shell::ShellRecord& CommandRecords::for_cd_policy() {
    // Bash text is read one way for every reader.
    if (dialect_ == shell::ShellDialect::Posix) return of_shell();
    if (!cd_policy_) cd_policy_ = guards::read_for_cd_policy(command_, dialect_);
    return *cd_policy_;
}

const std::vector<guards::CdTarget>& CommandRecords::cd_targets() {
    if (!cd_targets_) cd_targets_ = guards::extract_cd_targets(for_cd_policy(), cwd_, home_);
    return *cd_targets_;
}

bool CommandRecords::removal_only() {
    if (!removal_only_) removal_only_ = rules::is_removal_only(of_shell());
    return *removal_only_;
}

void CommandRecords::settle() {
    (void)cd_targets();
    // A later of_shell call reads the command again, and references handed out before this point
    // must not be used.
    shell_.reset();
    cd_policy_.reset();
}

}  // namespace quor::hook
