#include "guards/rm_guard.hpp"

#include "base/text.hpp"
#include "guards/removal_prover.hpp"
#include "rules/evaluator.hpp"
#include "guards/mentions.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

// Characters after which (unquoted, unescaped) a "#" starts a comment.
bool ends_token(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '(' || c == ')' || c == '|';
}

bool ends_redirect_word(char c) {
    return c == '&' || c == '(' || c == ')' || c == ';' || c == '<' || c == '>' || c == '|';
}


// Reads the target word of a redirection starting at `pos`; `pos` ends at
// the character that ended the word.
std::string read_redirect_word(std::string_view s, std::size_t& pos) {
    enum class Quote { None, Single, Double };
    Quote quote = Quote::None;
    std::string word;
    while (pos < s.size()) {
        const char c = s[pos];
        if (quote == Quote::None) {
            const auto step = utf8_step(s, pos);
            if (is_unicode_whitespace(step.value) || ends_redirect_word(c)) break;
            if (c == '\'' || c == '"') {
                quote = c == '\'' ? Quote::Single : Quote::Double;
                word.push_back(c);
                ++pos;
                continue;
            }
            if (c == '\\') {
                word.push_back(c);
                ++pos;
                if (pos < s.size()) {
                    const std::size_t len = utf8_step(s, pos).length;
                    word.append(s.substr(pos, len));
                    pos += len;
                }
                continue;
            }
            word.append(s.substr(pos, step.length));
            pos += step.length;
            continue;
        }
        if (quote == Quote::Double && c == '\\' && pos + 1 < s.size()) {
            word.append(s.substr(pos, 2));
            pos += 2;
            continue;
        }
        if ((quote == Quote::Single && c == '\'') || (quote == Quote::Double && c == '"')) quote = Quote::None;
        word.push_back(c);
        ++pos;
    }
    return word;
}

// Reading standard input as a script: /dev/stdin and its other names.
bool names_standard_input(std::string_view operand) {
    return operand == "/dev/stdin" || operand == "/dev/fd/0" || operand == "/proc/self/fd/0" || operand == "-";
}

bool runs_interpreter(const rules::Words& argv) {
    if (argv.empty()) return false;
    const std::string key = rules::normalize_program_name(argv[0]);
    if (rules::is_shell_program(key) || key == "python" || key == "python3") return true;
    // `source` or `.` of standard input runs what the heredoc holds.
    if ((argv[0] == "source" || argv[0] == ".") && argv.size() > 1) return names_standard_input(argv[1]);
    return false;
}

// The text the inner interpreter reads from a heredoc whose delimiter is not
// quoted: the outer shell removes the backslash before "$", "`" and "\", and
// a backslash-newline altogether.
std::string unescape_heredoc_body(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\\' && i + 1 < body.size()) {
            const char next = body[i + 1];
            if (next == '$' || next == '`' || next == '\\') {
                out.push_back(next);
                ++i;
                continue;
            }
            if (next == '\n') {
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::string truncation_block_text(std::string_view target) {
    return "Blocked unsafe truncating write: the target " + quoted_form(target) +
           " begins with a path variable that could not be proven to contain one nonempty literal path, so this "
           "write could truncate or clobber a file under a filesystem root. Retry using a validated literal path "
           "directly.";
}

std::optional<std::string> check_truncating_writes(std::string_view command) {
    // Heredoc bodies are data, except what bash expands in them; line
    // continuations are gone, as bash removes them before it reads words.
    const rules::PreparedText prepared = rules::prepare_shell_text(command);
    const std::string& text = prepared.text;
    std::vector<TruncationTarget> targets = redirection_targets(text);
    for (auto& t : dd_and_truncate_targets(text)) targets.push_back(std::move(t));
    for (const auto& t : targets) {
        if (!is_truncation_candidate(t.text)) continue;
        if (!target_proven_before(text, t.position, t.text)) return truncation_block_text(t.text);
    }
    return std::nullopt;
}

}  // namespace

std::vector<TruncationTarget> redirection_targets(std::string_view s) {
    enum class Quote { None, Single, Double, Ansi };
    std::vector<TruncationTarget> out;
    Quote quote = Quote::None;
    bool token_start = true;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            ++i;
            continue;
        }
        if (quote == Quote::Ansi || quote == Quote::Double) {
            if (c == '\\') {
                i += 2;
                continue;
            }
            if ((quote == Quote::Ansi && c == '\'') || (quote == Quote::Double && c == '"')) quote = Quote::None;
            ++i;
            continue;
        }
        if (c == '#' && token_start) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::Single : Quote::Double;
            token_start = false;
            ++i;
            continue;
        }
        if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
            quote = Quote::Ansi;
            token_start = false;
            i += 2;
            continue;
        }
        if (c == '\\') {
            token_start = false;
            i += 2;
            continue;
        }
        if (c != '>') {
            token_start = ends_token(c);
            ++i;
            continue;
        }
        token_start = false;
        const std::size_t position = i;
        if (i + 1 < s.size() && s[i + 1] == '>') {
            i += 2;  // an append truncates nothing
            continue;
        }
        std::size_t j = i + 1;
        if (j < s.size() && s[j] == '|') ++j;
        if (j < s.size() && s[j] == '&') {
            i = j + 1;  // a descriptor duplication
            continue;
        }
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (j >= s.size()) break;
        std::string word = read_redirect_word(s, j);
        if (!word.empty()) out.push_back(TruncationTarget{std::move(word), position});
        i = j;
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
    const std::string s = rules::strip_quote_chars(target);
    if (s.size() < 2 || s[0] != '$') return false;
    if (s[1] == '{') {
        const std::size_t close = s.find('}', 2);
        return close != std::string::npos && close + 1 < s.size() && s[close + 1] == '/';
    }
    std::size_t end = 1;
    while (end < s.size() && rules::is_name_char(s[end])) ++end;
    return end > 1 && end < s.size() && s[end] == '/';
}

std::optional<std::string> check_heredoc_interpreter_bodies(std::string_view command) {
    if (command.find("<<") == std::string_view::npos) return std::nullopt;
    const rules::ShellScan scan = rules::scan_shell_text(command);
    if (scan.bodies.empty()) return std::nullopt;
    // Commands are read with every body blanked (what bash expands in a body
    // stays), so body text never reads as a command word.
    const std::string masked = mask_heredoc_bodies(command);
    const auto runs_interpreter_from = [&](const rules::HeredocOperator& op) {
        const auto& stages = scan.pipelines[op.pipeline];
        for (std::size_t k = op.stage; k < stages.size(); ++k) {
            const rules::TextSpan& seg = scan.segments[stages[k]];
            if (runs_interpreter(rules::posix_argv(std::string_view(masked).substr(seg.begin, seg.end - seg.begin))))
                return true;
        }
        return false;
    };
    for (const auto& op : scan.operators) {
        if (!op.body || !runs_interpreter_from(op)) continue;
        const rules::HeredocBody& b = scan.bodies[*op.body];
        const std::string_view body = command.substr(b.begin, b.content_end - b.begin);
        // The shell expands the body of a heredoc whose delimiter is not
        // quoted before the interpreter reads it.
        const RemovalProof proof =
            b.quoted_delimiter ? prove_removal_operands(body, 0, ProofMode::AsWritten)
                               : prove_removal_operands(unescape_heredoc_body(body), 0, ProofMode::OuterExpanded);
        if (proof.kind == RemovalProof::Kind::Blocked) return proof.text;
    }
    return std::nullopt;
}

std::optional<std::string> prove_shell_body(std::string_view body, bool outer_expanded) {
    const RemovalProof proof =
        prove_removal_operands(body, 0, outer_expanded ? ProofMode::OuterExpanded : ProofMode::AsWritten);
    if (proof.kind == RemovalProof::Kind::Blocked) return proof.text;
    return std::nullopt;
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

    rules::CommandVerdict verdict;
    rules::evaluate_command(inputs.command, context, inputs.dialect, 0, verdict);

    const bool guards_apply = inputs.dialect == rules::ShellDialect::Posix || inputs.is_shell_tool;
    if (!guards_apply || verdict.block) return verdict;

    if (auto block = check_truncating_writes(inputs.command)) {
        verdict.block = std::move(block);
        verdict.notes.push_back("rm_variable_resolution=truncation_denied");
        return verdict;
    }
    if (auto block = check_heredoc_interpreter_bodies(inputs.command)) {
        verdict.block = std::move(block);
        verdict.notes.push_back("rm_variable_resolution=heredoc_body_denied");
        return verdict;
    }

    RemovalProof proof = prove_removal_operands(inputs.command, 0);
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
    if (!fresh.block) fresh.rewritten = std::move(proof.text);
    return fresh;
}

}  // namespace quor::guards
