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

#include "rules/rule_records.hpp"
#include "rules/shell_dialect.hpp"
#include "rules/verdict.hpp"

namespace quor::rules {

// Proves the removals of the body of a shell started with -c, as the body
// will run (nothing rewrites it): returns the refusal message, if any.
// `outer_expanded` is true when the outer shell expands the body's variables
// before the inner shell runs it (a double-quoted or unquoted body). The path
// guards supply it; the rules cannot call the removal prover directly.
using ShellBodyProver = std::function<std::optional<std::string>(std::string_view body, bool outer_expanded)>;

// What a command evaluation is given besides the text.
struct RuleContext {
    std::optional<std::filesystem::path> cwd;
    std::optional<std::filesystem::path> repo_root;
    const std::vector<BadCommandRule>* bad_commands = nullptr;
    const std::vector<BadPipelineRule>* bad_pipelines = nullptr;
    bool uv_rust_allow_all = false;
    bool pr_wait_fail_fast = true;
    bool use_pelko = true;
    ShellBodyProver prove_shell_body;
};

// Evaluates one command text at a nesting depth (0 for the command as the
// agent wrote it) into `verdict`.
void evaluate_command(std::string_view text, const RuleContext& context, ShellDialect dialect, unsigned depth,
                      CommandVerdict& verdict);

}  // namespace quor::rules
