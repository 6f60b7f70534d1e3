#pragma once
// The single entry through which a tool call's command is judged: the
// command evaluator, wrapped by the truncating-write, heredoc-body and
// removal guards.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "guards/removal_commands.hpp"
#include "rules/rule_records.hpp"
#include "rules/shell_dialect.hpp"
#include "rules/verdict.hpp"

namespace quor::guards {

struct GuardInputs {
    std::string_view command;
    std::filesystem::path cwd;
    bool uv_rust_allow_all = false;
    const std::vector<rules::BadCommandRule>* bad_commands = nullptr;
    const std::vector<rules::BadPipelineRule>* bad_pipelines = nullptr;
    rules::ShellDialect dialect = rules::ShellDialect::Posix;
    std::optional<std::filesystem::path> repo_root;
    bool pr_wait_fail_fast = true;
    bool use_pelko = true;
    bool is_shell_tool = false;
    // Receives the audit records of the per-call override (the hook log).
    LineSink hook_log;
};

// The verdict's `statements`, when kept, are those of `inputs.command`, also
// when the verdict carries a rewritten command.
rules::CommandVerdict evaluate_command_with_rm_guard(const GuardInputs& inputs);

// A target of a truncating write, as written, and the byte position of the
// write in the command (its ">" or the start of its dd / truncate statement).
struct TruncationTarget {
    std::string text;
    std::size_t position = 0;
    // The record's word that is the target, when the target is a whole word
    // (a redirection's); kNoIndex for a piece of one (dd's of=).
    std::uint32_t word = rules::kNoIndex;

    bool operator==(const TruncationTarget& o) const { return text == o.text && position == o.position; }
};

// The targets of the redirections that truncate a file (">", ">|", "&>",
// ">&" to a file), at every level of the command, in text order; positions
// are those of the ">" in the text the shell reads.
std::vector<TruncationTarget> redirection_targets(const GuardText& text);

// The output files of dd (of=) and the operands of truncate, in the order
// their statements start (the position of each).
std::vector<TruncationTarget> dd_and_truncate_targets(const GuardText& text);

// True when the target, quotes removed, begins with $NAME/ or ${...}/.
bool is_truncation_candidate(std::string_view target);

// The refusal for the scripts the command feeds to an interpreter on its
// standard input (heredoc bodies and here-strings given to a shell, text that
// echo or printf pipes into one, heredocs given to python), if any: each is
// checked as it runs, for writes, the scripts it feeds on in turn, and
// removals (a python body for removals only).
std::optional<std::string> check_heredoc_interpreter_bodies(std::string_view command);

// The refusal for the body of a shell started with -c, checked as it runs:
// its truncating writes, the scripts it feeds, its removals.
std::optional<std::string> prove_shell_body(std::string_view body, bool outer_expanded);

}  // namespace quor::guards
