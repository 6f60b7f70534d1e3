#pragma once
// The records of a tool call's command: each reading the run needs is made
// once and handed to every check that reads the command (the rules, the path
// guards, the cd policy, the project hooks' dispatch, the rewrite road).

#include <optional>
#include <string_view>

#include "shell/dialect.hpp"
#include "shell/record.hpp"

namespace quor::hook {

class CommandRecords {
   public:
    // `command` outlives the records.
    CommandRecords(std::string_view command, shell::ShellDialect dialect);

    std::string_view command() const { return command_; }
    shell::ShellDialect dialect() const { return dialect_; }

    // The command as the call's shell reads it (`read_shell_record` of its
    // dialect), read on first use.
    const shell::ShellRecord& of_shell();
    // The command as the cd policy reads it (`guards::read_for_cd_policy`):
    // for Posix text the same record.
    const shell::ShellRecord& for_cd_policy();

   private:
    std::string_view command_;
    shell::ShellDialect dialect_;
    std::optional<shell::ShellRecord> shell_;
    std::optional<shell::ShellRecord> cd_policy_;
};

}  // namespace quor::hook
