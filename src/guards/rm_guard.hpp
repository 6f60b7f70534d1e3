#pragma once
// The single entry through which a tool call's command is judged: the
// command evaluator, wrapped by the truncating-write and removal guards.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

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
};

rules::CommandVerdict evaluate_command_with_rm_guard(const GuardInputs& inputs);

}  // namespace quor::guards
