#pragma once
// The single entry through which a tool call's command is judged: the
// command evaluator, wrapped by the truncating-write, heredoc-body and
// removal guards.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "base/on_demand.hpp"
#include "guards/removal_commands.hpp"
#include "guards/removal_prover.hpp"
#include "rules/rule_records.hpp"
#include "shell/dialect.hpp"
#include "shell/record_cache.hpp"
#include "rules/verdict.hpp"

namespace quor::guards {

struct GuardInputs {
    std::string_view command;
    // The record of `command` as its dialect reads it, when the caller has
    // read it already; otherwise the evaluation reads the command.
    const shell::ShellRecord* record = nullptr;
    // Called, when set, once the command as written is read no more and its
    // rewrite is about to be read: `record` may go then.
    std::function<void()> before_rewrite;
    std::filesystem::path cwd;
    // The user's home folder (empty when not known).
    std::filesystem::path home;
    // HOME as the shell that runs the command has it (the hook's own HOME,
    // which the front-end's shell shares); none when not set or empty.
    std::optional<std::string> home_variable;
    // The home folder of a user by name in the user database ("~NAME").
    std::function<std::optional<std::string>(std::string_view)> user_home;
    bool uv_rust_allow_all = false;
    const std::vector<rules::BadCommandRule>* bad_commands = nullptr;
    const std::vector<rules::BadPipelineRule>* bad_pipelines = nullptr;
    shell::ShellDialect dialect = shell::ShellDialect::Posix;
    std::optional<std::filesystem::path> repo_root;
    // Worked out only when a text the rules read may run gh.
    OnDemandSwitch pr_wait_fail_fast = true;
    bool use_pelko = true;
    bool is_shell_tool = false;
    // POSIXLY_CORRECT is set in the hook's own environment, which the
    // front-end's shell shares: GNU programs take no option after an operand.
    bool posixly_correct = true;
    // Receives the audit records of the per-call override (the hook log).
    LineSink hook_log;
};

// The verdict's `statements`, when kept, are those of `inputs.command`, also
// when the verdict carries a rewritten command.
rules::CommandVerdict evaluate_command_with_rm_guard(const GuardInputs& inputs);

// The truncating writes of a command at every level: the redirections that
// truncate a file (">", ">|", "&>", ">&" to a file) or write over it in
// place ("<>"), in text order, then
// the files the programs of each statement replace or truncate (the replace
// table of `programs::replaced_files`: dd of=, truncate, cp, mv, install, ln,
// tee, sort -o, sed -i, perl -i, curl -o, wget -O, the compressors, shred).
// tee's options are read in `order`.
std::vector<WriteTarget> truncating_write_targets(
    const GuardText& text, programs::OptionOrder order = programs::OptionOrder::StopAtOperand);
// The same writes handed to `take` one at a time as they are found, in the
// same order, until `take` returns false.
void for_each_truncating_write(const GuardText& text, const std::function<bool(WriteTarget&&)>& take,
                               programs::OptionOrder order = programs::OptionOrder::StopAtOperand);

// How a truncating write's target begins.
enum class WriteStart {
    // With a literal character, or it is nothing but expansions.
    Literal,
    // With plain references ($NAME, ${NAME}), then a literal character: it
    // stands only where their values are proven.
    Variable,
    // With an expansion whose value is not modelled (a substitution,
    // ${...} with an operator, $1, ...) before its first literal character.
    Unproven,
};
WriteStart write_start(const ProofWord& target);

// The refusal for the body of a shell started with -c (or any script the
// command runs: an eval body, a trap's action, a script fed to a shell),
// checked as it runs (nothing rewrites it, so no value in it is proven): its
// truncating writes, the scripts it feeds to interpreters (heredoc bodies
// and here-strings given to a shell, text that echo or printf pipes into
// one, heredocs given to python) in turn, and its removals (a python body's
// only). Operands are judged against `places`; `records` holds the records
// of the scripts read so far in the command; `read`, when given, is the
// body's record.
std::optional<std::string> prove_shell_body(std::string_view body, const ProofPlaces& places,
                                            shell::RecordCache& records, const shell::ShellRecord* read = nullptr);

}  // namespace quor::guards
