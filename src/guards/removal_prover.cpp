#include "guards/removal_prover.hpp"

#include <map>
#include <set>

#include "base/text.hpp"
#include "guards/mentions.hpp"
#include "guards/proof_words.hpp"
#include "guards/removal_commands.hpp"
#include "guards/removal_operands.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

constexpr unsigned kMaxSubstitutionDepth = 8;


// Characters after which (unquoted, unescaped) a "#" starts a comment.
bool ends_token(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '(' || c == ')' || c == '|';
}

bool is_first_word_break(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_control_flow(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && !is_first_word_break(text[end])) ++end;
    const std::string_view first = text.substr(0, end);
    static const char* const kWords[] = {"if",   "fi",    "for",   "then",  "elif",   "else",    "case",
                                         "esac", "eval",  "while", "until", "select", "function"};
    for (const char* w : kWords)
        if (first == w) return true;
    if (!text.empty() && (text[0] == '(' || text[0] == '{')) return true;
    return text.find("()") != std::string_view::npos;
}

std::string cleaned_substitution(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '$' && i + 1 < inner.size() && inner[i + 1] == '(') {
            out.push_back(' ');
            ++i;
            continue;
        }
        const char c = inner[i];
        out.push_back(c == '(' || c == ')' || c == '`' ? ' ' : c);
    }
    return out;
}

// The text inside a statement's leading "(" and the ")" that closes it
// (quotes and escapes honoured); none for other statements and for "((".
std::optional<std::string_view> subshell_text(std::string_view statement) {
    if (!statement.starts_with('(') || statement.starts_with("((")) return std::nullopt;
    int depth = 0;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            const std::size_t close = statement.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            i = close;
        } else if (c == '"') {
            for (++i; i < statement.size() && statement[i] != '"'; ++i)
                if (statement[i] == '\\') ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return statement.substr(1, i - 1);
        }
    }
    return std::nullopt;
}

// The state of one prover run.
struct ProverState {
    ProofMode mode = ProofMode::Rewrite;
    ProvenValues values;
    std::map<std::string, std::size_t, std::less<>> counts;
    std::vector<PathRewrite> rewrites;
    std::set<std::size_t> proven_statements;

    void all_dynamic() {
        for (auto& [name, value] : values) value = ProvenValue::dynamic();
    }

    void mark_dynamic(const std::string& name) {
        ++counts[name];
        values[name] = ProvenValue::dynamic();
    }

    std::size_t bump(const std::string& name) { return ++counts[name]; }
};

bool is_derived_path(std::string_view value) {
    if (!value.starts_with("${")) return false;
    const std::size_t close = value.find('}', 2);
    return close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == '/';
}

// Variables that builtins run as written may set: read, printf -v,
// mapfile / readarray; source / "." may set any.
void mark_builtin_targets(const std::vector<ProofWord>& words, std::size_t command_index, ProverState& s) {
    // `builtin source`, `command .` and the like are source too.
    while (command_index + 1 < words.size() &&
           (words[command_index].text == "builtin" || words[command_index].text == "command"))
        ++command_index;
    const std::string& cmd = words[command_index].text;
    if (cmd == "source" || cmd == ".") {
        s.all_dynamic();
        return;
    }
    const bool reads = cmd == "read" || cmd == "mapfile" || cmd == "readarray";
    bool after_v = false;
    for (std::size_t i = command_index + 1; i < words.size(); ++i) {
        const std::string& t = words[i].text;
        if (reads && rules::is_shell_name(t)) s.mark_dynamic(t);
        if (cmd == "printf") {
            if (after_v && rules::is_shell_name(t)) s.mark_dynamic(t);
            if (t.starts_with("-v") && rules::is_shell_name(std::string_view(t).substr(2))) s.mark_dynamic(t.substr(2));
            after_v = t == "-v" || after_v;
        }
    }
}

void record_assignments(const std::vector<ProofWord>& words, const ProofStatement& st, ProverState& s) {
    const bool is_export = words[0].text == "export";
    if (is_export && words.size() == 1) return;
    const std::size_t first = is_export ? 1 : 0;
    bool pure = true;
    for (std::size_t i = first; i < words.size() && pure; ++i) pure = is_assignment_word(words[i]);

    if (pure) {
        const bool start = st.connector == StatementConnector::Start || st.connector == StatementConnector::Sequence;
        bool in_current_shell = true;
        if (s.mode != ProofMode::Rewrite) {
            // As written, an assignment run in the background or as a
            // pipeline segment does not assign in this shell, and one made
            // through export is treated like the other declaration builtins.
            in_current_shell = st.followed_by != StatementConnector::Pipe &&
                               st.followed_by != StatementConnector::Background && !is_export;
        }
        for (std::size_t i = first; i < words.size(); ++i) {
            const ProofWord& w = words[i];
            const std::size_t eq = w.text.find('=');
            const std::string name = w.text.substr(0, eq);
            const std::string value = w.text.substr(eq + 1);
            const std::size_t count = s.bump(name);
            const bool certain = start && count == 1 && !w.dynamic && w.expansions.empty() && in_current_shell &&
                                 s.mode != ProofMode::OuterExpanded;
            ProvenValue v;
            if (certain)
                v = value.empty() ? ProvenValue::empty() : ProvenValue::make_literal(value);
            else
                v = is_derived_path(value) ? ProvenValue::derived_path() : ProvenValue::dynamic();
            s.values[name] = std::move(v);
        }
        return;
    }

    if (words[0].text == "unset" && words.size() > 1) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (!rules::is_shell_name(words[i].text)) continue;
            s.bump(words[i].text);
            s.values[words[i].text] = ProvenValue::empty();
        }
    }
    for (const auto& w : words) {
        const std::size_t eq = w.text.find('=');
        if (eq == std::string::npos) continue;
        std::string_view name = std::string_view(w.text).substr(0, eq);
        while (!name.empty() && name.back() == '+') name.remove_suffix(1);
        if (rules::is_shell_name(name)) s.mark_dynamic(std::string(name));
    }
    if (s.mode != ProofMode::Rewrite) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (is_assignment_word(words[i])) continue;
            mark_builtin_targets(words, i, s);
            break;
        }
    }
}

RemovalProof refuse(std::string_view reason) { return RemovalProof::blocked(format_generic_block_message(reason)); }

// A lazily computed `mentions_removal_with_vars` of one text.
class Mentions {
   public:
    explicit Mentions(std::string_view text) : text_(text) {}
    bool operator()() {
        if (!value_) value_ = mentions_removal_with_vars(text_);
        return *value_;
    }

   private:
    std::string_view text_;
    std::optional<bool> value_;
};

}  // namespace

bool push_statement(std::string_view masked, std::size_t start, std::size_t end, StatementConnector connector,
                    std::vector<ProofStatement>& statements) {
    if (end <= start) return false;
    const std::string_view slice = masked.substr(start, end - start);
    const std::string_view front_trimmed = trim_ws_start(slice);
    // At the end only bash's blanks go: a carriage return (or any other
    // white space) there is part of the last word.
    std::string_view trimmed = front_trimmed;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\n'))
        trimmed.remove_suffix(1);
    if (trimmed.empty()) return false;
    statements.push_back(ProofStatement{std::string(trimmed), start + (slice.size() - front_trimmed.size()), connector,
                                        StatementConnector::Start});
    return true;
}

std::optional<std::vector<ProofStatement>> split_proof_statements(std::string_view m) {
    enum class Quote { None, Single, Double, Ansi };
    std::vector<ProofStatement> out;
    bool escape = false;
    Quote quote = Quote::None;
    std::size_t depth = 0;
    std::size_t start = 0;
    StatementConnector connector = StatementConnector::Start;
    bool token_start = true;

    const auto end_statement = [&](std::size_t end, std::size_t next_start, StatementConnector next) {
        if (push_statement(m, start, end, connector, out)) out.back().followed_by = next;
        start = next_start;
        connector = next;
    };

    for (std::size_t i = 0; i < m.size(); ++i) {
        const char c = m[i];
        if (escape) {
            escape = false;
            token_start = false;
            continue;
        }
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            continue;
        }
        if (quote == Quote::Ansi) {
            if (c == '\\')
                escape = true;
            else if (c == '\'')
                quote = Quote::None;
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '$' && i + 1 < m.size() && m[i + 1] == '(') {
                ++depth;
                ++i;
            } else if (c == ')') {
                if (depth > 0) --depth;
            } else if (c == '\\') {
                escape = true;
            }
            continue;
        }
        if (c == '#' && token_start) {
            // A comment runs to the line feed. At the top level the statement
            // ends before it (the line feed then adds nothing); inside
            // parentheses it stays in the statement for the word reader.
            std::size_t lf = i;
            while (lf < m.size() && m[lf] != '\n') ++lf;
            if (depth == 0) {
                if (push_statement(m, start, i, connector, out))
                    out.back().followed_by = lf < m.size() ? StatementConnector::Sequence : StatementConnector::Start;
                start = lf;
            }
            i = lf - 1;
            continue;
        }
        token_start = ends_token(c);
        if (c == '"') {
            quote = Quote::Double;
            continue;
        }
        if (c == '\'') {
            quote = Quote::Single;
            continue;
        }
        if (c == '$' && i + 1 < m.size() && m[i + 1] == '\'') {
            quote = Quote::Ansi;
            ++i;
            continue;
        }
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            continue;
        }
        if (c == '\\') {
            escape = true;
            continue;
        }
        if (depth > 0) continue;
        // A carriage return is an ordinary character to the shell, so it
        // does not end a statement here either.
        if (c == ';' || c == '\n') {
            end_statement(i, i + 1, StatementConnector::Sequence);
        } else if (c == '&') {
            if (i + 1 < m.size() && m[i + 1] == '&') {
                end_statement(i, i + 2, StatementConnector::And);
                ++i;
            } else if ((i + 1 < m.size() && m[i + 1] == '>') || (i > 0 && m[i - 1] == '>')) {
                // &> and >& are redirections.
            } else {
                end_statement(i, i + 1, StatementConnector::Background);
            }
        } else if (c == '|') {
            if (i + 1 < m.size() && m[i + 1] == '|') {
                end_statement(i, i + 2, StatementConnector::Or);
                ++i;
            } else {
                end_statement(i, i + 1, StatementConnector::Pipe);
            }
        }
    }
    if (quote != Quote::None || escape || depth != 0) return std::nullopt;
    push_statement(m, start, m.size(), connector, out);
    return out;
}

RemovalProof prove_removal_operands(std::string_view command, unsigned depth) {
    return prove_removal_operands(command, depth, ProofMode::Rewrite);
}

namespace {

// The proof of a prepared text (heredoc bodies masked, line continuations
// removed): a refusal, or the rewrites planned in that text.
struct PreparedProof {
    std::optional<RemovalProof> refusal;
    std::vector<PathRewrite> rewrites;

    bool applicable() const { return refusal || !rewrites.empty(); }
};

PreparedProof blocked(RemovalProof refusal) { return PreparedProof{std::move(refusal), {}}; }

PreparedProof prove_prepared(std::string_view masked, unsigned depth, ProofMode mode);

}  // namespace

RemovalProof prove_removal_operands(std::string_view command, unsigned depth, ProofMode mode) {
    return prove_removal_operands(command, rules::prepare_shell_text(command), depth, mode);
}

RemovalProof prove_removal_operands(std::string_view command, const rules::PreparedText& prepared, unsigned depth,
                                    ProofMode mode) {
    PreparedProof proof = prove_prepared(prepared.text, depth, mode);
    if (proof.refusal) return std::move(*proof.refusal);
    // Spans found in the prepared text are spans of the command as written.
    for (auto& r : proof.rewrites) {
        r.start = prepared.origin_of(r.start);
        r.end = prepared.origin_of(r.end);
    }
    return apply_path_rewrites(command, std::move(proof.rewrites));
}

namespace {

PreparedProof prove_prepared(std::string_view masked, unsigned depth, ProofMode mode) {
    Mentions mentions(masked);

    auto split = split_proof_statements(masked);
    if (!split) {
        if (mentions()) return blocked(refuse("the command has malformed quoting or shell structure"));
        return {};
    }
    const std::vector<ProofStatement>& statements = *split;

    for (const auto& st : statements) {
        if (!is_control_flow(st.text)) continue;
        if (mentions()) return blocked(refuse("control flow prevents proving one value on every path"));
        break;
    }

    // Substitutions are cut from the prepared text: they are proven as they
    // stand, never masked again.
    for (const auto& inner : rules::extract_command_substitutions(masked)) {
        if (depth < kMaxSubstitutionDepth) {
            if (prove_prepared(inner, depth + 1, mode).applicable())
                return blocked(refuse("the removal appears inside a command or process substitution"));
        } else if (mentions_removal_with_vars(inner) || mentions_removal_with_vars(cleaned_substitution(inner))) {
            return blocked(refuse("nested shell structure exceeded the static analysis depth limit"));
        }
    }

    // The statements of a subshell are proven as a text of their own, so that
    // each of them is read from its own command word.
    if (depth < kMaxSubstitutionDepth) {
        for (const auto& st : statements) {
            const auto inner = subshell_text(st.text);
            if (!inner) continue;
            PreparedProof sub = prove_prepared(*inner, depth + 1, mode);
            if (sub.refusal) return sub;
        }
    }

    ProverState s;
    s.mode = mode;
    for (const auto& st : statements) {
        if (st.connector == StatementConnector::Pipe || st.connector == StatementConnector::Background)
            s.all_dynamic();
        const auto words = tokenize_shell_words(st.text, st.offset);
        if (!words) {
            if (mentions_removal_with_vars(st.text))
                return blocked(refuse("the removal command could not be tokenized safely"));
            continue;
        }
        if (words->empty()) continue;
        record_assignments(*words, st, s);
        const auto command_index = command_word_index(*words);
        if (!command_index) continue;
        const RemovalClass cls = classify_removal_command(*words, *command_index);
        if (cls.kind == RemovalClass::Kind::Refused) return blocked(RemovalProof::blocked(cls.message));
        if (cls.kind == RemovalClass::Kind::NotRemoval) continue;
        auto planned = prove_removal_statement(*words, cls.index, s.values);
        if (!planned) return blocked(RemovalProof::blocked(planned.error()));
        for (auto& r : *planned) s.rewrites.push_back(std::move(r));
        s.proven_statements.insert(st.offset);
    }

    if (auto refusal = check_pipeline_stages(statements, s.values, s.proven_statements))
        return blocked(RemovalProof::blocked(*refusal));
    return PreparedProof{std::nullopt, std::move(s.rewrites)};
}

}  // namespace

bool target_proven_before(std::string_view prepared, std::size_t position, std::string_view target) {
    ProverState s;
    s.mode = ProofMode::AsWritten;
    const std::string_view masked = prepared;
    if (auto statements = split_proof_statements(masked)) {
        for (const auto& st : *statements) {
            if (st.offset + st.text.size() > position) break;
            if (st.connector == StatementConnector::Pipe || st.connector == StatementConnector::Background)
                s.all_dynamic();
            const auto words = tokenize_shell_words(st.text, st.offset);
            if (!words || words->empty()) continue;
            record_assignments(*words, st, s);
        }
    }
    // The target is judged as the operand of a removal.
    std::string proof = "rm -rf ";
    proof += target;
    const auto words = tokenize_shell_words(proof, 0);
    if (!words) return !mentions_removal_with_vars(proof);
    if (words->empty()) return true;
    return prove_removal_statement(*words, 0, s.values).has_value();
}

}  // namespace quor::guards
