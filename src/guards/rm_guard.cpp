#include "guards/rm_guard.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "guards/removal_prover.hpp"
#include "rules/evaluator.hpp"
#include "guards/mentions.hpp"
#include "guards/removal_operands.hpp"
#include "rules/fed_scripts.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

// A word that names a descriptor after ">&": digits or "-", quotes removed.
bool is_descriptor_word(std::string_view word) {
    std::string bare;
    for (const char c : word)
        if (c != '"' && c != '\'' && c != '\\') bare.push_back(c);
    if (bare == "-") return true;
    if (bare.empty()) return false;
    for (const char c : bare)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string truncation_block_text(std::string_view target) {
    return "Blocked unsafe truncating write: the target " + quoted_form(target) +
           " begins with a path variable that could not be proven to contain one nonempty literal path, so this "
           "write could truncate or clobber a file under a filesystem root. Retry using a validated literal path "
           "directly.";
}

// Scripts inside scripts are followed this deep.
constexpr unsigned kMaxScriptDepth = 8;

// The writes are read from the command as bash reads it, heredoc bodies
// masked (what bash expands in them stays).
std::optional<std::string> check_truncating_writes(StatementReading& reading, ProofMode mode) {
    const GuardText& source = reading.source();
    std::vector<TruncationTarget> targets = redirection_targets(source);
    for (auto& t : dd_and_truncate_targets(source)) targets.push_back(std::move(t));
    std::vector<WriteTarget> candidates;
    for (auto& t : targets)
        if (is_truncation_candidate(t.text)) candidates.push_back({std::move(t.text), t.position, t.word});
    if (candidates.empty()) return std::nullopt;
    // An outer shell expands the variables of the text first: no value of
    // the text itself can be proven.
    if (mode == ProofMode::OuterExpanded) return truncation_block_text(candidates.front().text);
    // All targets are decided in one pass; the first unproven one in the
    // order they were collected is reported.
    const std::vector<bool> proven = writes_proven(reading, candidates);
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (!proven[i]) return truncation_block_text(candidates[i].text);
    return std::nullopt;
}

std::optional<std::string> check_script(std::string_view script, ProofMode mode, unsigned depth);

// The scripts a command feeds to an interpreter on its standard input
// (`scripts_fed_to_interpreters`), each checked as a command of its own.
std::optional<std::string> check_fed_scripts(const std::vector<rules::FedScript>& scripts, unsigned depth) {
    for (const auto& script : scripts) {
        const ProofMode mode = script.outer_expanded ? ProofMode::OuterExpanded : ProofMode::AsWritten;
        if (script.python) {
            const RemovalProof proof = prove_removal_operands(script.text, 0, mode);
            if (proof.kind == RemovalProof::Kind::Blocked) return proof.text;
            continue;
        }
        if (auto block = check_script(script.text, mode, depth + 1)) return block;
    }
    return std::nullopt;
}

// A shell script that runs as written (nothing rewrites it): its writes, the
// scripts it feeds on, and its removals.
std::optional<std::string> check_script(std::string_view script, ProofMode mode, unsigned depth) {
    if (depth > kMaxScriptDepth) {
        if (mentions_removal_with_vars(script))
            return format_generic_block_message("nested shell structure exceeded the static analysis depth limit");
        return std::nullopt;
    }
    const GuardText text(script);
    StatementReading reading(text);
    if (auto block = check_truncating_writes(reading, mode)) return block;
    if (auto block = check_fed_scripts(rules::scripts_fed_to_interpreters(text.record), depth)) return block;
    const RemovalProof proof = prove_removal_operands(reading, 0, mode);
    if (proof.kind == RemovalProof::Kind::Blocked) return proof.text;
    return std::nullopt;
}

}  // namespace

std::vector<TruncationTarget> redirection_targets(const GuardText& text) {
    std::vector<TruncationTarget> out;
    const rules::ShellRecord& record = text.record;
    const std::string_view s = text.masked;
    // The target word of each redirection.
    std::vector<std::uint32_t> target(record.tokens.size(), rules::kNoIndex);
    for (std::uint32_t w = 0; w < record.words.size(); ++w)
        if (const std::uint32_t op = record.words[w].redirection; op != rules::kNoIndex) target[op] = w;
    for (std::uint32_t k = 0; k < record.tokens.size(); ++k) {
        const rules::Token& token = record.tokens[k];
        if (token.op != rules::Op::Redirection || target[k] == rules::kNoIndex) continue;
        const std::string_view op = s.substr(token.begin, token.end - token.begin);
        // Output redirections that truncate: >, >|, &>, and >& to a file.
        // ">>" and "&>>" append; "<>" opens the file as it is.
        const std::size_t gt = op.find('>');
        if (gt == std::string_view::npos || op.find(">>") != std::string_view::npos ||
            (gt > 0 && op[gt - 1] == '<'))
            continue;
        const rules::ShellWord& word = record.words[target[k]];
        const std::string_view written = s.substr(word.begin, word.end - word.begin);
        // ">&WORD" duplicates a descriptor only when WORD is digits or "-";
        // any other word is a file that bash truncates.
        if (op.ends_with(">&") && is_descriptor_word(written)) continue;
        out.push_back(TruncationTarget{std::string(written), token.begin + gt, target[k]});
    }
    return out;
}

std::vector<TruncationTarget> dd_and_truncate_targets(const GuardText& text) {
    std::vector<TruncationTarget> out;
    // A program key is a lower-cased piece of a word, so a command that
    // holds neither name in any letter case runs neither program.
    const std::string lower = ascii_lowercase(text.masked);
    if (lower.find("dd") == std::string::npos && lower.find("truncate") == std::string::npos) return out;
    const rules::ShellRecord& record = text.record;
    for (const rules::ShellStatement& st : record.statements) {
        // Statements nested deeper than the prover follows are left out, so
        // the work stays linear; a subshell's own statements are read.
        if (st.opens != rules::kNoIndex || record.scopes[st.scope].substitutions > kMaxScriptDepth) continue;
        const std::string_view statement = std::string_view(lower).substr(st.begin, st.end - st.begin);
        if (statement.find("dd") == std::string_view::npos && statement.find("truncate") == std::string_view::npos)
            continue;
        // The write happens where its statement starts.
        const rules::Words argv = rules::posix_argv(record.text_of(st), rules::posix_words(record, st));
        if (argv.empty()) continue;
        const std::string program = rules::normalize_program_name(argv[0]);
        if (program == "dd") {
            for (std::size_t i = 1; i < argv.size(); ++i)
                if (argv[i].size() > 3 && argv[i].starts_with("of="))
                    out.push_back(TruncationTarget{argv[i].substr(3), st.begin});
        } else if (program == "truncate") {
            for (std::size_t i = 1; i < argv.size(); ++i) {
                const std::string& w = argv[i];
                if (w == "-s" || w == "-r" || w == "--size" || w == "--reference") {
                    ++i;
                } else if (!w.starts_with('-')) {
                    out.push_back(TruncationTarget{w, st.begin});
                }
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TruncationTarget& a, const TruncationTarget& b) { return a.position < b.position; });
    return out;
}

bool is_truncation_candidate(std::string_view target) {
    // Quotes and backslashes go as the shell removes them ($D\/x is $D/x).
    std::string s;
    for (const char c : target)
        if (c != '"' && c != '\'' && c != '\\') s.push_back(c);
    // One or more references ($D$D/x, ${D}$D/x), then a "/".
    std::size_t pos = 0;
    while (pos + 1 < s.size() && s[pos] == '$') {
        if (s[pos + 1] == '{') {
            const std::size_t close = s.find('}', pos + 2);
            if (close == std::string::npos) return false;
            pos = close + 1;
            continue;
        }
        std::size_t end = pos + 1;
        while (end < s.size() && rules::is_name_char(s[end])) ++end;
        if (end == pos + 1) break;
        pos = end;
    }
    return pos > 0 && pos < s.size() && s[pos] == '/';
}

std::optional<std::string> check_heredoc_interpreter_bodies(std::string_view command) {
    return check_fed_scripts(rules::scripts_fed_to_interpreters(command), 0);
}

std::optional<std::string> prove_shell_body(std::string_view body, bool outer_expanded) {
    return check_script(body, outer_expanded ? ProofMode::OuterExpanded : ProofMode::AsWritten, 1);
}

rules::CommandVerdict evaluate_command_with_rm_guard(const GuardInputs& inputs) {
    rules::RuleContext context;
    context.cwd = inputs.cwd;
    context.repo_root = inputs.repo_root;
    context.bad_commands = inputs.bad_commands;
    context.bad_pipelines = inputs.bad_pipelines;
    context.uv_rust_allow_all = inputs.uv_rust_allow_all;
    context.pr_wait_fail_fast = inputs.pr_wait_fail_fast;
    context.use_pelko = inputs.use_pelko;
    context.prove_shell_body = prove_shell_body;
    context.hook_log = inputs.hook_log;

    // The command is read once: its record serves the rules (a POSIX
    // command) and the guards, and so do the scripts it feeds to
    // interpreters.
    const bool guards_apply = inputs.dialect == rules::ShellDialect::Posix || inputs.is_shell_tool;
    std::optional<GuardText> text;
    std::vector<rules::FedScript> fed;
    if (guards_apply) {
        text.emplace(inputs.command);
        fed = rules::scripts_fed_to_interpreters(text->record);
    }

    rules::CommandVerdict verdict;
    if (text && inputs.dialect == rules::ShellDialect::Posix) {
        rules::evaluate_command(inputs.command, text->record, &fed, context, verdict);
    } else {
        rules::evaluate_command(inputs.command, context, inputs.dialect, 0, verdict);
    }
    if (!guards_apply || verdict.block) return verdict;

    RemovalProof proof;
    std::optional<bool> removal_only;
    {
        StatementReading reading(*text);
        if (auto block = check_truncating_writes(reading, ProofMode::AsWritten)) {
            verdict.block = std::move(block);
            verdict.notes.push_back("rm_variable_resolution=truncation_denied");
            return verdict;
        }
        if (auto block = check_fed_scripts(fed, 0)) {
            verdict.block = std::move(block);
            verdict.notes.push_back("rm_variable_resolution=heredoc_body_denied");
            return verdict;
        }
        proof = prove_removal_operands(reading, 0, ProofMode::Rewrite);
        // What the rewrite road asks of the command as written: whether it
        // only removes, from the record read already (a Posix command's).
        if (proof.kind == RemovalProof::Kind::Rewritten && inputs.dialect == rules::ShellDialect::Posix)
            removal_only = rules::is_removal_only(text->record);
    }
    switch (proof.kind) {
        case RemovalProof::Kind::NotApplicable:
            verdict.notes.push_back("rm_variable_resolution=unchanged");
            return verdict;
        case RemovalProof::Kind::Blocked:
            verdict.block = std::move(proof.text);
            verdict.notes.push_back("rm_variable_resolution=denied");
            return verdict;
        case RemovalProof::Kind::Rewritten:
            break;
    }
    // The reading of the command as written is done with before the
    // rewrite is read and judged.
    text.reset();
    fed.clear();
    rules::CommandVerdict fresh;
    rules::evaluate_command(proof.text, context, inputs.dialect, 0, fresh);
    fresh.notes.push_back("rm_variable_resolution=rewritten");
    fresh.removal_only = removal_only;
    if (!fresh.block) fresh.rewritten = std::move(proof.text);
    return fresh;
}

}  // namespace quor::guards
