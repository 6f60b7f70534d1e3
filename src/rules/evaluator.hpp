#pragma once
// The command evaluator: decides whether one shell command text may run,
// filling a CommandVerdict.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "base/on_demand.hpp"
#include "rules/fed_scripts.hpp"
#include "rules/rule_index.hpp"
#include "rules/rule_records.hpp"
#include "shell/dialect.hpp"
#include "shell/record.hpp"
#include "shell/record_cache.hpp"
#include "rules/statement.hpp"
#include "rules/verdict.hpp"

namespace quor::rules {

// Proves the removals of the body of a shell started with -c, as the body
// will run (nothing rewrites it): returns the refusal message, if any.
// `read` is the body's record where the caller holds it (none: the prover
// reads it). The path guards supply it; the rules cannot call the removal
// prover directly.
using ShellBodyProver =
    std::function<std::optional<std::string>(std::string_view body, const shell::ShellRecord* read)>;

// What a command evaluation is given besides the text.
struct RuleContext {
    std::optional<std::filesystem::path> cwd;
    std::optional<std::filesystem::path> repo_root;
    // The run's `bad_commands` rules, indexed once for the whole run.
    const IndexedBadCommands* bad_commands = nullptr;
    const std::vector<BadPipelineRule>* bad_pipelines = nullptr;
    bool uv_rust_allow_all = false;
    // The GitHub CI rules are on: asked only of a text that may run gh.
    OnDemandSwitch pr_wait_fail_fast = true;
    bool use_pelko = true;
    ShellBodyProver prove_shell_body;
    // Where the per-call override writes its audit records (the hook log).
    LineSink hook_log;
    // The records of the scripts read inside the command, shared with the
    // prover (none: each is read where it is evaluated).
    shell::RecordCache* records = nullptr;
};

// Commands are read this deep: each command or process substitution,
// backquote, eval or -c body, trap action and script fed to a shell is one
// level below the text that holds it. Text nested deeper is refused whole.
inline constexpr unsigned kEvaluationDepthCap = 8;

// The refusal of a text nested past the depth the checks read.
std::string nesting_too_deep_text();

// The refusal of a command holding "bad cmd" in any letter case.
std::optional<std::string> check_bad_cmd_canary(std::string_view text);

// Evaluates one command text (its record, read in the evaluation's dialect)
// at a nesting depth (0 for the command as the agent wrote it) into
// `verdict`: command substitutions and nested shells are evaluated one level
// deeper into the same verdict, and the first refusal ends the evaluation
// at every level. `fed` holds the scripts a Posix text feeds to
// interpreters (none: read from the record). `lent` is `record` when the
// caller lends it: its lists are let go while a long script the command
// starts is judged deeper, and read again once that script passes (after a
// refusal they may stay let go).
void evaluate_command(std::string_view text, const shell::ShellRecord& record, const std::vector<FedScript>* fed,
                      const RuleContext& context, CommandVerdict& verdict, unsigned depth = 0,
                      shell::ShellRecord* lent = nullptr);

}  // namespace quor::rules
