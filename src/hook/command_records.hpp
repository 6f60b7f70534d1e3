#pragma once
// The records of a tool call's command: each reading the run needs is made
// once and handed to every check that reads the command (the rules, the path
// guards, the cd policy, the project hooks' dispatch, the rewrite road).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "guards/cd_targets.hpp"
#include "shell/dialect.hpp"
#include "shell/record.hpp"

namespace quor::hook {

class CommandRecords {
   public:
    // `cwd` and `home` are the call's, which the cd targets are resolved
    // against; all three outlive the records.
    CommandRecords(std::string_view command, shell::ShellDialect dialect, const std::filesystem::path& cwd,
                   const std::optional<std::filesystem::path>& home);

    std::string_view command() const { return command_; }
    shell::ShellDialect dialect() const { return dialect_; }

    // The command as the call's shell reads it (`read_shell_record` of its
    // dialect), read on first use.
    const shell::ShellRecord& of_shell();
    // The top-level `cd` commands of the command, as the cd policy reads it
    // (`guards::read_for_cd_policy`; for Posix text the same record).
    const std::vector<guards::CdTarget>& cd_targets();
    // Whether the command only removes (`rules::is_removal_only`).
    bool removal_only();

    // Works out the cd targets, which the run may still ask for, and lets
    // the records go: the rewrite road reads another text, and what it asks
    // of the command as written (whether it only removes) the evaluation
    // has worked out before.
    void settle();

   private:
    const shell::ShellRecord& for_cd_policy();

    std::string_view command_;
    shell::ShellDialect dialect_;
    const std::filesystem::path& cwd_;
    const std::optional<std::filesystem::path>& home_;
    std::optional<shell::ShellRecord> shell_;
    std::optional<shell::ShellRecord> cd_policy_;
    std::optional<std::vector<guards::CdTarget>> cd_targets_;
    std::optional<bool> removal_only_;
};

}  // namespace quor::hook
