#include "guards/removal_prover.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.hpp"
#include "guards/mentions.hpp"
#include "guards/proof_words.hpp"
#include "guards/removal_commands.hpp"
#include "guards/removal_operands.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

constexpr unsigned kMaxSubstitutionDepth = 8;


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

// The state of one prover run. A subshell's state has the state of the
// shell around it as its parent: the values there count inside, the values
// assigned inside never count outside.
struct ProverState {
    ProofMode mode = ProofMode::Rewrite;
    const ProverState* parent = nullptr;
    bool hide_parent = false;  // every value known around the subshell became dynamic
    ProvenValues values;
    std::map<std::string, std::size_t, std::less<>> counts;
    std::vector<PathRewrite> rewrites;
    std::set<std::size_t> proven_statements;
    // Functions defined so far (a call may set any variable).
    std::set<std::string, std::less<>>* functions = nullptr;

    void all_dynamic() {
        for (auto& [name, value] : values) value = ProvenValue::dynamic();
        hide_parent = true;
    }

    void mark_dynamic(const std::string& name) {
        bump(name);
        values[name] = ProvenValue::dynamic();
    }

    std::size_t total_count(std::string_view name) const {
        const auto it = counts.find(name);
        return (it == counts.end() ? 0 : it->second) + (parent ? parent->total_count(name) : 0);
    }

    std::size_t bump(const std::string& name) {
        ++counts[name];
        return total_count(name);
    }

    // What is known of the variable here: its own value, or the one around
    // the subshell.
    const ProvenValue* find(std::string_view name) const {
        if (const auto it = values.find(name); it != values.end()) return &it->second;
        return parent && !hide_parent ? parent->find(name) : nullptr;
    }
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
    // source, ".", eval and a call of a function defined before may set any
    // variable; so may a nameref declared with -n.
    if (cmd == "source" || cmd == "." || cmd == "eval" || (s.functions && s.functions->contains(cmd))) {
        s.all_dynamic();
        return;
    }
    const auto operand = [&](std::size_t k) -> const std::string* {
        return command_index + k < words.size() ? &words[command_index + k].text : nullptr;
    };
    if (cmd == "declare" || cmd == "local" || cmd == "typeset") {
        for (std::size_t i = command_index + 1; i < words.size(); ++i) {
            const std::string& t = words[i].text;
            if (t.size() > 1 && t[0] == '-' && t.find('n') != std::string::npos) {
                s.all_dynamic();
                return;
            }
        }
    }
    // for NAME in ..., select NAME in ..., getopts OPTSTRING NAME.
    if (cmd == "for" || cmd == "select") {
        if (const std::string* name = operand(1); name && rules::is_shell_name(*name)) s.mark_dynamic(*name);
        return;
    }
    if (cmd == "getopts") {
        if (const std::string* name = operand(2); name && rules::is_shell_name(*name)) s.mark_dynamic(*name);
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

void record_assignments(const std::vector<ProofWord>& words, const ProofStatement& st, ProverState& s,
                        bool in_background = false) {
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
                               st.followed_by != StatementConnector::Background && !in_background && !is_export;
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

RemovalProof prove_removal_operands(std::string_view command, unsigned depth) {
    return prove_removal_operands(command, depth, ProofMode::Rewrite);
}

namespace {

// The proof of a scope of a command: a refusal, or the rewrites planned in
// the command's text as the shell reads it.
struct PreparedProof {
    std::optional<RemovalProof> refusal;
    std::vector<PathRewrite> rewrites;

    bool applicable() const { return refusal || !rewrites.empty(); }
};

PreparedProof blocked(RemovalProof refusal) { return PreparedProof{std::move(refusal), {}}; }

PreparedProof prove_scope(StatementReading& reading, unsigned depth, ProofMode mode);

// The substitutions that stand in a scope: its own, and those of the
// heredoc bodies its statements read. One left open never runs (bash cannot
// read its line), and the fault of the text is judged on its own.
std::vector<std::uint32_t> substitutions_in(const rules::ShellRecord& r, std::uint32_t scope) {
    std::vector<std::uint32_t> out;
    const auto add = [&](std::uint32_t s) {
        if (r.scopes[s].is_substitution() && r.scopes[s].closed) out.push_back(s);
    };
    for (const std::uint32_t child : r.scopes_in(scope)) {
        if (r.scopes[child].kind == rules::ScopeKind::HeredocBody) {
            for (const std::uint32_t inner : r.scopes_in(child)) add(inner);
        } else {
            add(child);
        }
    }
    return out;
}

}  // namespace

RemovalProof prove_removal_operands(std::string_view command, unsigned depth, ProofMode mode) {
    const GuardText text(command);
    StatementReading reading(text);
    return prove_removal_operands(reading, depth, mode);
}

RemovalProof prove_removal_operands(StatementReading& reading, unsigned depth, ProofMode mode) {
    PreparedProof proof = prove_scope(reading, depth, mode);
    if (proof.refusal) return std::move(*proof.refusal);
    // Spans found in the text the shell reads are spans of the command as
    // written.
    const rules::ShellRecord& record = reading.source().record;
    for (auto& r : proof.rewrites) {
        r.start = record.origin_of(r.start);
        r.end = record.origin_of(r.end);
    }
    return apply_path_rewrites(reading.source().written, std::move(proof.rewrites));
}

namespace {

PreparedProof prove_scope(StatementReading& reading, unsigned depth, ProofMode mode) {
    const GuardText& source = reading.source();
    const rules::ShellRecord& record = source.record;
    const std::string_view masked = reading.text();
    Mentions mentions(masked);

    if (reading.scope() == 0 && record.fault) {
        if (mentions()) return blocked(refuse("the command has malformed quoting or shell structure"));
        return {};
    }
    const std::vector<ProofStatement>& statements = reading.statements();

    for (const auto& st : statements) {
        if (!is_control_flow(st.text)) continue;
        if (mentions()) return blocked(refuse("control flow prevents proving one value on every path"));
        break;
    }

    for (const std::uint32_t sub : substitutions_in(record, reading.scope())) {
        if (depth < kMaxSubstitutionDepth) {
            StatementReading inner(source, sub);
            if (prove_scope(inner, depth + 1, mode).applicable())
                return blocked(refuse("the removal appears inside a command or process substitution"));
        } else {
            // Too deep to prove: a removal through a variable, or of a path
            // under a home directory, is refused for the depth alone.
            const rules::Scope& scope = record.scopes[sub];
            const std::string_view inner = std::string_view(source.masked).substr(scope.begin, scope.end - scope.begin);
            const std::string cleaned = cleaned_substitution(inner);
            const bool home = inner.find('~') != std::string_view::npos && mentions_rm_word(ascii_lowercase(cleaned));
            if (home || mentions_removal_with_vars(inner) || mentions_removal_with_vars(cleaned))
                return blocked(refuse("nested shell structure exceeded the static analysis depth limit"));
        }
    }

    // The statements of a subshell are proven as a scope of their own, so
    // that each of them is read from its own command word.
    if (depth < kMaxSubstitutionDepth) {
        for (const auto& st : statements) {
            const std::uint32_t opens = record.statements[st.index].opens;
            if (opens == rules::kNoIndex) continue;
            StatementReading inner(source, opens);
            PreparedProof sub = prove_scope(inner, depth + 1, mode);
            if (sub.refusal) return sub;
        }
    }

    ProverState s;
    s.mode = mode;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const ProofStatement& st = statements[i];
        if (st.connector == StatementConnector::Pipe || st.connector == StatementConnector::Background)
            s.all_dynamic();
        const StatementWords& read = reading.words(i);
        const auto& words = read.words;
        if (words.empty()) continue;
        record_assignments(words, st, s);
        const auto command_index = read.command;
        if (!command_index) continue;
        const RemovalClass cls = classify_removal_command(words, *command_index);
        if (cls.kind == RemovalClass::Kind::Refused) return blocked(RemovalProof::blocked(cls.message));
        if (cls.kind == RemovalClass::Kind::NotRemoval) continue;
        auto planned = prove_removal_statement(words, cls.index, s.values);
        if (!planned) return blocked(RemovalProof::blocked(planned.error()));
        for (auto& r : *planned) s.rewrites.push_back(std::move(r));
        s.proven_statements.insert(st.offset);
    }

    if (auto refusal = check_pipeline_stages(statements, reading, s.values, s.proven_statements))
        return blocked(RemovalProof::blocked(*refusal));
    return PreparedProof{std::nullopt, std::move(s.rewrites)};
}

}  // namespace

namespace {

// For every statement: whether it belongs to an and-or list run in the
// background (the list ends with "&"); nothing it assigns counts after it.
std::vector<bool> background_lists(const std::vector<ProofStatement>& statements) {
    std::vector<bool> out(statements.size(), false);
    std::size_t begin = 0;
    for (std::size_t k = 0; k < statements.size(); ++k) {
        const StatementConnector next = statements[k].followed_by;
        const bool list_goes_on =
            next == StatementConnector::And || next == StatementConnector::Or || next == StatementConnector::Pipe;
        if (list_goes_on && k + 1 < statements.size()) continue;
        if (next == StatementConnector::Background)
            for (std::size_t i = begin; i <= k; ++i) out[i] = true;
        begin = k + 1;
    }
    return out;
}

// The function a statement defines (NAME(), NAME (), function NAME), if any.
std::optional<std::string> defined_function(const std::vector<ProofWord>& words) {
    if (words.empty()) return std::nullopt;
    if (words[0].text == "function" && words.size() > 1) {
        std::string name = words[1].text;
        if (const auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
        return rules::is_shell_name(name) ? std::optional(name) : std::nullopt;
    }
    const std::string& first = words[0].text;
    if (const auto paren = first.find("()"); paren != std::string::npos && paren > 0) {
        const std::string name = first.substr(0, paren);
        if (rules::is_shell_name(name)) return name;
    }
    if (words.size() > 1 && words[1].text.starts_with("()") && rules::is_shell_name(first)) return first;
    return std::nullopt;
}

// Levels of subshells and substitutions followed by the write proof.
constexpr unsigned kMaxWriteLevels = 8;

// One pass over a command that proves its truncating writes as written:
// each target is judged with the values that certainly hold at its place,
// in its own subshell.
class WriteProof {
   public:
    WriteProof(StatementReading& reading, const std::vector<WriteTarget>& targets)
        : source_(reading.source()), reading_(reading), targets_(targets), proven_(targets.size(), false) {
        order_.resize(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return targets[a].position < targets[b].position; });
    }

    std::vector<bool> run() {
        ProverState top;
        top.mode = ProofMode::AsWritten;
        top.functions = &functions_;
        level(reading_, top, 0, 0, order_.size());
        return std::move(proven_);
    }

   private:
    std::size_t position(std::size_t k) const { return targets_[order_[k]].position; }

    void judge(std::size_t k, const ProverState& s) {
        // The target is judged as the operand of a removal.
        const WriteTarget& target = targets_[order_[k]];
        std::string proof = "rm -rf ";
        proof += target.text;
        std::expected<std::vector<ProofWord>, rules::ReadFault> words;
        if (target.word != rules::kNoIndex) {
            // The record's word, read already.
            std::vector<ProofWord> read(2);
            read[0].text = "rm";
            read[1].text = "-rf";
            read.push_back(proof_word(source_.record, source_.record.words[target.word]));
            words = std::move(read);
        } else {
            words = tokenize_shell_words(proof, 0);
        }
        if (!words) {
            proven_[order_[k]] = !mentions_removal_with_vars(proof);
            return;
        }
        if (words->empty()) {
            proven_[order_[k]] = true;
            return;
        }
        ProvenValues values;
        for (const auto& w : *words)
            for (const auto& e : w.expansions)
                if (const ProvenValue* v = s.find(e.name)) values[e.name] = *v;
        proven_[order_[k]] = prove_removal_statement(*words, 0, values).has_value();
    }

    // Judges the targets [lo, hi) that lie in the scope `reading` reads (the
    // command, a subshell, a substitution).
    void level(StatementReading& reading, ProverState& s, unsigned levels, std::size_t lo, std::size_t hi) {
        if (lo == hi) return;
        if (levels > kMaxWriteLevels) {
            ProverState nothing;
            for (std::size_t k = lo; k < hi; ++k) judge(k, nothing);
            return;
        }
        const auto& statements = reading.statements();
        const std::vector<bool> background = background_lists(statements);
        std::size_t t = lo;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            const ProofStatement& st = statements[i];
            const std::size_t sb = st.offset;
            const std::size_t se = sb + st.text.size();
            while (t < hi && position(t) < sb) judge(t++, s);
            std::size_t t_end = t;
            while (t_end < hi && position(t_end) < se) ++t_end;
            if (t < t_end) inside_statement(reading.scope(), st, s, levels, t, t_end);
            t = t_end;
            if (t == hi) return;  // later assignments matter to no target
            if (st.connector == StatementConnector::Pipe || st.connector == StatementConnector::Background)
                s.all_dynamic();
            const auto& words = reading.words(i).words;
            if (words.empty()) continue;
            record_assignments(words, st, s, background[i]);
            if (auto name = defined_function(words)) functions_.insert(std::move(*name));
        }
        while (t < hi) judge(t++, s);
    }

    // The targets [t, t_end) of one statement of `scope`: in its subshell,
    // in its substitutions, or in the statement itself.
    void inside_statement(std::uint32_t scope, const ProofStatement& st, ProverState& s, unsigned levels,
                          std::size_t t, std::size_t t_end) {
        const rules::ShellRecord& r = source_.record;
        const std::size_t se = st.offset + st.text.size();
        const auto inner_level = [&](std::uint32_t child, std::size_t& from) {
            const rules::Scope& c = r.scopes[child];
            while (from < t_end && position(from) < c.begin) judge(from++, s);
            std::size_t in_hi = from;
            while (in_hi < t_end && position(in_hi) < c.end) ++in_hi;
            ProverState state = scope_of(s);
            StatementReading inner(source_, child);
            level(inner, state, levels + 1, from, in_hi);
            from = in_hi;
        };
        if (const std::uint32_t opens = r.statements[st.index].opens; opens != rules::kNoIndex) {
            inner_level(opens, t);
            while (t < t_end) judge(t++, s);
            return;
        }
        // A scope's children stand in the order they open, those of heredoc
        // bodies last.
        const auto children = r.scopes_in(scope);
        const auto own = std::partition_point(children.begin(), children.end(), [&](std::uint32_t c) {
            return r.scopes[c].kind != rules::ScopeKind::HeredocBody;
        });
        auto child = std::lower_bound(children.begin(), own, st.offset,
                                      [&](std::uint32_t c, std::size_t at) { return r.scopes[c].begin < at; });
        for (; child != own && t < t_end && r.scopes[*child].begin < se; ++child)
            if (r.scopes[*child].is_substitution()) inner_level(*child, t);
        while (t < t_end) judge(t++, s);
    }

    ProverState scope_of(const ProverState& parent) {
        ProverState child;
        child.mode = ProofMode::AsWritten;
        child.parent = &parent;
        child.functions = &functions_;
        return child;
    }

    const GuardText& source_;
    StatementReading& reading_;
    const std::vector<WriteTarget>& targets_;
    std::vector<bool> proven_;
    std::vector<std::size_t> order_;
    std::set<std::string, std::less<>> functions_;
};

}  // namespace

std::vector<bool> writes_proven(StatementReading& reading, const std::vector<WriteTarget>& targets) {
    return WriteProof(reading, targets).run();
}

bool target_proven_before(std::string_view command, std::size_t position, std::string_view target) {
    const GuardText text(command);
    StatementReading reading(text);
    return writes_proven(reading, {WriteTarget{std::string(target), position}}).front();
}

}  // namespace quor::guards
