#pragma once
// What one command evaluation is given and what it yields.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rules/rule_records.hpp"
#include "rules/removal_only.hpp"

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
    // Whether every statement of the command's own level runs only a
    // removal program (`is_removal_only`), when the guard that
    // rewrote the command worked it out from the record it read.
    std::optional<bool> removal_only;
};

}  // namespace quor::rules
