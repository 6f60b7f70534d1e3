#include "guards/rm_guard.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "guards/removal_prover.hpp"
#include "rules/evaluator.hpp"
#include "guards/mentions.hpp"
#include "guards/removal_operands.hpp"
#include "rules/fed_scripts.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_cursor.hpp"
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

bool ends_redirect_word(char c) {
    return c == '&' || c == '(' || c == ')' || c == ';' || c == '<' || c == '>' || c == '|';
}

// Reads the target word of a redirection starting at `pos`, quotes and
// escapes kept as written; `pos` ends at the character that ended the word
// (Unicode white space or an operator character outside quotes).
std::string read_redirect_word(std::string_view s, std::size_t& pos) {
    static constexpr rules::LexRules kRedirectWordRules{[] {
        rules::LexPolicy policy;
        policy.ansi_c = rules::AnsiCQuotes::None;
        policy.comments = rules::CommentStart::Never;
        policy.code_points = true;
        return policy;
    }()};
    rules::ShellCursor cursor(s, kRedirectWordRules, pos);
    std::string word;
    for (rules::LexUnit u; cursor.next(u);) {
        if (u.kind == rules::UnitKind::Plain && (is_unicode_whitespace(u.value) || ends_redirect_word(u.c))) {
            pos = u.begin;
            return word;
        }
        word.append(s.substr(u.begin, u.end - u.begin));
    }
    pos = s.size();
    return word;
}

std::string truncation_block_text(std::string_view target) {
    return "Blocked unsafe truncating write: the target " + quoted_form(target) +
           " begins with a path variable that could not be proven to contain one nonempty literal path, so this "
           "write could truncate or clobber a file under a filesystem root. Retry using a validated literal path "
           "directly.";
}

// Where "dd" or "truncate" stands in the text, in any letter case, in order.
std::vector<std::size_t> dd_or_truncate_positions(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = ascii_lower(text[i]);
        if ((c == 'd' && ascii_lower(text[i + 1]) == 'd') ||
            (c == 't' && ascii_iequals(text.substr(i, 8), "truncate")))
            out.push_back(i);
    }
    return out;
}

// Scripts inside scripts are followed this deep.
constexpr unsigned kMaxScriptDepth = 8;

// The writes are read from the command as bash reads it, heredoc bodies
// masked (what bash expands in them stays).
std::optional<std::string> check_truncating_writes(StatementReading& reading, ProofMode mode) {
    const GuardText& source = reading.source();
    const std::string& text = source.masked;
    std::vector<TruncationTarget> targets = redirection_targets(text);
    for (auto& t : dd_and_truncate_targets(text)) targets.push_back(std::move(t));
    // dd and truncate run inside substitutions too. Substitutions nested
    // deeper than the prover follows are read as part of the one around
    // them, so the work stays linear.
    const std::vector<std::size_t> names = dd_or_truncate_positions(text);
    for (const auto& sub : source.record.substitutions) {
        if (sub.depth > kMaxScriptDepth) continue;
        const auto next = std::lower_bound(names.begin(), names.end(), sub.begin);
        if (next == names.end() || *next >= sub.end) continue;  // neither program is named in it
        const std::string_view inner = std::string_view(text).substr(sub.begin, sub.end - sub.begin);
        for (auto& t : dd_and_truncate_targets(inner)) targets.push_back({std::move(t.text), t.position + sub.begin});
    }
    std::vector<WriteTarget> candidates;
    for (auto& t : targets)
        if (is_truncation_candidate(t.text)) candidates.push_back({std::move(t.text), t.position});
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

std::vector<TruncationTarget> redirection_targets(std::string_view s) {
    std::vector<TruncationTarget> out;
    // bash's quotes and comments, a $'...' string after an odd run of "$"; a
    // substitution opened inside double quotes is command text of its own.
    static constexpr rules::LexRules kTargetRules{[] {
        rules::LexPolicy policy;
        policy.ansi_c = rules::AnsiCQuotes::AfterOddDollars;
        policy.dquote_substitutions = true;
        policy.runs = true;
        policy.run_stops = ">";
        return policy;
    }()};
    rules::ShellCursor cursor(s, kTargetRules);
    for (rules::LexUnit u; cursor.next(u);) {
        if (u.kind != rules::UnitKind::Plain || u.c != '>') continue;
        const std::size_t i = u.begin;
        const std::size_t position = i;
        if (i + 1 < s.size() && s[i + 1] == '>') {
            cursor.resume_at(i + 2);  // an append truncates nothing
            continue;
        }
        std::size_t j = i + 1;
        if (j < s.size() && s[j] == '|') ++j;
        // ">&WORD" duplicates a descriptor only when WORD is digits or "-";
        // any other word is a file that bash truncates.
        const bool ampersand = j < s.size() && s[j] == '&';
        if (ampersand) ++j;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (j >= s.size()) break;
        std::string word = read_redirect_word(s, j);
        if (!word.empty() && !(ampersand && is_descriptor_word(word)))
            out.push_back(TruncationTarget{std::move(word), position});
        cursor.resume_at(j);
    }
    return out;
}

std::vector<TruncationTarget> dd_and_truncate_targets(std::string_view command) {
    std::vector<TruncationTarget> out;
    // A program key is a lower-cased piece of a word, so a command that
    // holds neither name in any letter case runs neither program.
    const std::string lower = ascii_lowercase(command);
    if (lower.find("dd") == std::string::npos && lower.find("truncate") == std::string::npos) return out;
    std::size_t cursor = 0;
    for (const auto& statement : rules::split_statements(command, rules::ShellDialect::Posix)) {
        // Statements are slices of the command in order; the write happens
        // where its statement starts.
        const std::size_t found = command.find(statement, cursor);
        const std::size_t position = found == std::string_view::npos ? 0 : found;
        if (found != std::string_view::npos) cursor = found + statement.size();

        std::string_view text = trim_ws(statement);
        if (!text.empty() && text.front() == '(') text = trim_ws_start(text.substr(1));
        const rules::Words argv = rules::posix_argv(text);
        if (argv.empty()) continue;
        const std::string program = rules::normalize_program_name(argv[0]);
        if (program == "dd") {
            for (std::size_t i = 1; i < argv.size(); ++i)
                if (argv[i].size() > 3 && argv[i].starts_with("of="))
                    out.push_back(TruncationTarget{argv[i].substr(3), position});
        } else if (program == "truncate") {
            for (std::size_t i = 1; i < argv.size(); ++i) {
                const std::string& w = argv[i];
                if (w == "-s" || w == "-r" || w == "--size" || w == "--reference") {
                    ++i;
                } else if (!w.starts_with('-')) {
                    out.push_back(TruncationTarget{w, position});
                }
            }
        }
    }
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

    RemovalProof proof = prove_removal_operands(reading, 0, ProofMode::Rewrite);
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
    rules::CommandVerdict fresh;
    rules::evaluate_command(proof.text, context, inputs.dialect, 0, fresh);
    fresh.notes.push_back("rm_variable_resolution=rewritten");
    // The rewrite is judged against the command as written.
    fresh.statements = std::move(verdict.statements);
    if (!fresh.block) fresh.rewritten = std::move(proof.text);
    return fresh;
}

}  // namespace quor::guards
