#pragma once
// The scanners of shell text as they were before they moved onto the shared
// cursor: the oracle of the differential test.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/proof_words.hpp"
#include "guards/removal_types.hpp"
#include "guards/rm_guard.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_text.hpp"

namespace quor::lexdiff::old {

// --- shell_text
std::vector<std::string> split_statements(std::string_view text, rules::ShellDialect dialect);
std::vector<rules::Pipeline> split_pipelines(std::string_view text, rules::ShellDialect dialect);
rules::Words split_words(std::string_view text);
rules::Words split_command_words(std::string_view text, rules::ShellDialect dialect);
// --- shell_nested
rules::ShellScan scan_shell_text(std::string_view text);
std::vector<std::string> extract_command_substitutions(std::string_view text);
// --- proof_words
std::optional<std::vector<guards::ProofWord>> tokenize_shell_words(std::string_view statement, std::size_t offset);
// --- removal_prover
std::optional<std::vector<guards::ProofStatement>> split_proof_statements(std::string_view masked);
std::optional<std::string_view> subshell_text(std::string_view statement);
// --- rm_guard
std::vector<guards::TruncationTarget> redirection_targets(std::string_view command);
// --- mentions
bool has_variable_expansion(std::string_view text);
// --- cd_targets
std::vector<std::string> top_level_segments(std::string_view text, rules::ShellDialect dialect);
// --- gate
struct GateLexed {
    std::vector<std::string> statements;
    std::optional<std::string_view> construct;
};
GateLexed lex_gate_statements(std::string_view text);

}  // namespace quor::lexdiff::old
