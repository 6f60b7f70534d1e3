#pragma once
// What one command evaluation is given and what it yields.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rules/rule_records.hpp"

namespace quor::rules {

// A checkout a command creates.
struct GitPathCapture {
    std::filesystem::path target;
    std::filesystem::path base;
    std::string kind;  // "git-worktree-add" or "git-clone"
};

// The `bad_commands` rule that blocked a command.
struct RuleHit {
    std::string matched_token;
    std::string normalized_program;
    std::string rule_match;
    std::optional<std::string> rule_id;
    std::optional<RuleSource> source;
    std::size_t entry_index = 0;
    bool is_regex = false;
};

struct CommandVerdict {
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    std::vector<GitPathCapture> captures;
    std::optional<std::string> block;
    std::optional<std::string> rewritten;
    std::optional<RuleHit> rule_hit;
    // The statements of the evaluated command as split_statements reads
    // them, when its top level read the command as written (no line
    // continuation joined, no heredoc body cut), so that a later reader of
    // the same text need not split it again. Not kept on a refusal.
    std::optional<std::vector<std::string>> statements;
};

}  // namespace quor::rules
