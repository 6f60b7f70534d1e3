#include "hook/command_records.hpp"

#include "guards/cd_targets.hpp"

namespace quor::hook {

CommandRecords::CommandRecords(std::string_view command, shell::ShellDialect dialect)
    : command_(command), dialect_(dialect) {}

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

}  // namespace quor::hook
