#pragma once
// The removal prover: decides, from the text alone, whether every variable
// that an `rm` / `rmdir` uses as the base of a path ($VAR/... or
// ${VAR}/...) holds one known, safe literal path; rewrites proven references
// into quoted literals and refuses what it cannot prove.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guards/removal_commands.hpp"
#include "guards/removal_types.hpp"
#include "rules/shell_lexer.hpp"

namespace quor::guards {

// How the text that is proven will run.
enum class ProofMode {
    // The rewrite is applied: the command that runs no longer reads the
    // proven variables.
    Rewrite,
    // The text runs as written (the rewrite is thrown away), so a value
    // counts only when the assignment certainly runs in the current shell.
    AsWritten,
    // As written, and an outer shell expands the text's variables before it
    // runs (an unquoted heredoc body, a double-quoted or unquoted -c body):
    // no variable of the text can be proven.
    OuterExpanded,
};

// Proves the removals of a command; callers outside the prover pass depth 0.
RemovalProof prove_removal_operands(std::string_view command, unsigned depth);
RemovalProof prove_removal_operands(std::string_view command, unsigned depth, ProofMode mode);
// The same with the command already prepared (`rules::prepare_shell_text`).
RemovalProof prove_removal_operands(std::string_view command, const rules::PreparedText& prepared, unsigned depth,
                                    ProofMode mode);
// The same, with the statements of `prepared.text` read by `reading`.
RemovalProof prove_removal_operands(std::string_view command, const rules::PreparedText& prepared,
                                    StatementReading& reading, unsigned depth, ProofMode mode);

// Appends the trimmed slice [start, end) of `masked` as a statement, unless
// it is empty. Returns whether a statement was added.
bool push_statement(std::string_view masked, std::size_t start, std::size_t end, StatementConnector connector,
                    std::vector<ProofStatement>& statements);

// The text inside a statement's leading "(" and the ")" that closes it
// (quotes and escapes honoured); none for other statements and for "((".
std::optional<std::string_view> subshell_text(std::string_view statement);

// The statements of a masked command; none when it ends inside a quote,
// after an escape or with open parentheses.
std::optional<std::vector<ProofStatement>> split_proof_statements(std::string_view masked);

// A truncating write's target as written and its position in a prepared
// text.
struct WriteTarget {
    std::string text;
    std::size_t position = 0;
};

// For each target: true when an `rm -rf <target>` would be proven with the
// values that certainly hold where the write stands, as written: the
// assignments of the statements before it in its own shell and the shells
// around it (a subshell's or substitution's assignments never count outside
// it; a statement that may set a variable without NAME= makes it unknown).
// One pass over the text, whatever the number of targets.
std::vector<bool> writes_proven(const rules::PreparedText& prepared, const std::vector<WriteTarget>& targets);
// The same, with the statements of `prepared.text` read by `reading`.
std::vector<bool> writes_proven(const rules::PreparedText& prepared, StatementReading& reading,
                                const std::vector<WriteTarget>& targets);

// True when an `rm -rf <target>` would be proven with only the values that
// the statements of `prepared` (a command as `rules::prepare_shell_text`
// gives it) ending before byte `position` certainly give (as written). Used
// for the targets of truncating writes.
bool target_proven_before(std::string_view prepared, std::size_t position, std::string_view target);

}  // namespace quor::guards
