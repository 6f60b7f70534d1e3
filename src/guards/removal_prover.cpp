#include "guards/removal_prover.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/text.hpp"
#include "guards/folder_walk.hpp"
#include "guards/mentions.hpp"
#include "guards/proof_words.hpp"
#include "guards/removal_commands.hpp"
#include "guards/removal_operands.hpp"
#include "rules/evaluator.hpp"
#include "shell/cursor.hpp"
#include "shell/lexer.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

// Substitutions are proven this deep, and subshells and groups (counted on
// their own) this deep too; text nested deeper is refused whole.
constexpr unsigned kMaxSubstitutionDepth = 8;
constexpr unsigned kMaxGroupDepth = 8;

RemovalProof refuse_groups_too_deep() {
    return RemovalProof::blocked(
        "Blocked: the command nests subshells or groups more than " + std::to_string(kMaxGroupDepth) +
        " levels deep, and the hook does not read past that depth, so what runs there could not be checked. Flatten "
        "the command: run the inner commands as tool calls of their own.");
}

// A statement whose paths may leave a value unassigned: it opens a
// subshell, group or function body, defines a function, evaluates
// arithmetic, begins with a reserved word of a conditional, a loop or a
// case, or runs eval.
bool is_control_flow(const shell::ShellRecord& record, std::size_t index) {
    static constexpr std::string_view kWords[] = {"if",   "fi",    "for",   "then",   "elif",    "else",
                                                  "case", "esac",  "while", "until",  "select",  "function"};
    const shell::ShellStatement& st = record.statements[index];
    if (st.opens != shell::kNoIndex) return true;
    const auto words = record.words_of(st);
    if (words.empty()) return false;
    const shell::ShellWord& first = record.words[words.front()];
    const std::string_view text = record.text_of(first);
    if (first.role == shell::WordRole::Arithmetic) return true;
    if (first.role == shell::WordRole::Reserved &&
        std::find(std::begin(kWords), std::end(kWords), text) != std::end(kWords))
        return true;
    if (const shell::ShellWord* command = record.command_of(st); command && record.text_of(*command) == "eval")
        return true;
    // A function's name (a coprocess's names no function).
    if (text == "coproc") return false;
    for (const std::uint32_t w : words)
        if (record.words[w].role == shell::WordRole::Name) return true;
    return false;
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

    void all_dynamic() {
        // What the shell had before the text ran stays: no statement of
        // the text assigned it.
        for (auto& [name, value] : values)
            if (!value.inherited) value = ProvenValue::dynamic();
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

// The variable a word written as an assignment names (NAME of NAME[INDEX]
// too), and whether it names an element of an array.
std::pair<std::string_view, bool> assigned_name(const ProofWord& w) {
    std::string_view name = w.text().substr(0, w.text().find('='));
    if (name.ends_with('+')) name.remove_suffix(1);
    const std::size_t bracket = name.find('[');
    return {name.substr(0, bracket), bracket != std::string_view::npos};
}

void record_assignments(const std::vector<ProofWord>& words, const ProofStatement& st, ProverState& s) {
    const bool is_export = words[0].text() == "export" && words[0].role == shell::WordRole::Command;
    if (is_export && words.size() == 1) return;
    const std::size_t first = is_export ? 1 : 0;
    // Assignments alone, or export's words that assign once bash has
    // expanded them (`export "X=1"` assigns too).
    bool pure = true;
    for (std::size_t i = first; i < words.size() && pure; ++i)
        pure = is_export ? !words[i].redirection && shell::is_env_assignment(words[i].text())
                         : words[i].role == shell::WordRole::Assignment;

    if (pure) {
        const bool start = st.connector == StatementConnector::Start || st.connector == StatementConnector::Sequence;
        for (std::size_t i = first; i < words.size(); ++i) {
            const ProofWord& w = words[i];
            const std::size_t eq = w.text().find('=');
            const auto [assigned, element] = assigned_name(w);
            if (element || w.text()[eq - 1] == '+') {
                // An element of an array, or a value appended to: not one
                // value known.
                s.mark_dynamic(std::string(assigned));
                continue;
            }
            const std::string name(w.text().substr(0, eq));
            const std::string value(w.text().substr(eq + 1));
            const std::size_t count = s.bump(name);
            // A value counts only where the rewrite carries it into the text
            // that runs: never in a script that runs as written.
            const bool certain =
                start && count == 1 && !w.dynamic && w.expansions().empty() && s.mode == ProofMode::Rewrite;
            ProvenValue v;
            if (certain)
                v = value.empty() ? ProvenValue::empty() : ProvenValue::make_literal(value);
            else
                v = is_derived_path(value) ? ProvenValue::derived_path() : ProvenValue::dynamic();
            s.values[name] = std::move(v);
        }
        return;
    }

    if (words[0].text() == "unset" && words.size() > 1) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (!shell::is_shell_name(words[i].text())) continue;
            const std::string name(words[i].text());
            s.bump(name);
            s.values[name] = ProvenValue::empty();
        }
    }
    for (const auto& w : words) {
        // (Most words hold no "=": passed over where they stand.)
        const std::string_view text = w.text();
        const auto at = std::find(text.begin(), text.end(), '=');
        if (at == text.end()) continue;
        std::string_view name = text.substr(0, static_cast<std::size_t>(at - text.begin()));
        while (!name.empty() && name.back() == '+') name.remove_suffix(1);
        if (shell::is_shell_name(name)) s.mark_dynamic(std::string(name));
    }
}

// A compound statement may run a removal after a keyword or a case pattern,
// where no command word of the statement shows it: the first word that may
// name a program of the removal table, with what it removes (a glob: every
// word after it) as its operands, must need no value's proof.
bool hides_removal_needing_proof(const std::vector<ProofWord>& words, const ProofPlaces& places) {
    std::size_t named = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!may_name_removal_program(words[i])) continue;
        ProvenValues none;
        // A program of the removal table removes what its table says (or
        // nothing); a glob may name any of them, and so, past the bound,
        // may any of them.
        std::expected<std::vector<PathRewrite>, std::string> planned;
        if (++named <= kMaxUnfollowedPrograms &&
            programs::is_removal_program(words[i].key())) {
            const RemovalClass removal = removal_of(words, ProgramRun{i, words.size(), std::nullopt});
            if (removal.kind != RemovalClass::Kind::Removal) continue;
            planned = prove_removal_statement(words, removal.operands, none, places);
        } else {
            planned = prove_removal_statement(words, i, none, places);
        }
        return !planned || !planned->empty();
    }
    return false;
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

// Where a scope's statements begin to run: the standings of its shell, and
// whether `set -e` holds there.
struct ScopeEntry {
    Standings standings = unknown_standing();
    bool errexit = false;
};

// The places with the folders of the standings.
void stand_in(ProofPlaces& places, const Standings& standings) {
    if (!places.judge_folders) return;
    places.folders.clear();
    places.folder_unknown = false;
    for (const Standing& s : standings) {
        if (s.folder) {
            places.folders.push_back(*s.folder);
        } else {
            places.folder_unknown = true;
        }
    }
}

// PWD and OLDPWD where the shell may stand: the value every standing agrees
// on; where they differ (a cd that may have failed) and one of them is
// known, a value no removal may start from, since each may be refused.
void set_folder_values(ProvenValues& values, const Standings& standings) {
    const auto value = [&](std::optional<std::string> agreed, auto member) {
        if (agreed) return ProvenValue::known(std::move(agreed));
        const bool some = std::any_of(standings.begin(), standings.end(),
                                      [&](const Standing& s) { return (s.*member).has_value(); });
        if (!some) return ProvenValue::known(std::nullopt);
        ProvenValue v = ProvenValue::derived_path();
        v.inherited = true;
        return v;
    };
    values["PWD"] = value(agreed_folder(standings), &Standing::folder);
    values["OLDPWD"] = value(agreed_oldpwd(standings), &Standing::oldpwd);
}

// The values the shell has before the scope runs: HOME, and PWD and OLDPWD
// where the folder is known.
void seed_known_values(ProvenValues& values, const ProofPlaces& places, const Standings& standings) {
    if (places.home_variable) values["HOME"] = ProvenValue::known(*places.home_variable);
    if (!places.judge_folders) return;
    set_folder_values(values, standings);
}

// True when the text names one of the variables the shell knows other than
// in a reference ($NAME, ${NAME}): an assignment, `read NAME`, `declare
// NAME`, ... anywhere in it, in a scope whose assignments another scope
// does not see, or in a form no scope records.
bool names_known_variable(std::string_view text) {
    for (const std::string_view name : {"HOME", "PWD", "OLDPWD"}) {
        for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
            const char before = at == 0 ? ' ' : text[at - 1];
            const std::size_t end = at + name.size();
            if (before == '$' || before == '{' || shell::is_name_char(before)) continue;
            if (end < text.size() && shell::is_name_char(text[end])) continue;
            return true;
        }
    }
    return false;
}

// After a change of folder, PWD and OLDPWD are what the cd made them.
void follow_cd(ProvenValues& values, const ProofPlaces& places, const FolderWalk& walk, std::size_t i,
               std::size_t& applied) {
    if (walk.last_change[i] == applied) return;
    applied = walk.last_change[i];
    if (!places.judge_folders) return;
    set_folder_values(values, walk.before[i]);
}

// The entry of the places: the folders they name, or a folder not known.
ScopeEntry entry_of(const ProofPlaces& places) {
    ScopeEntry entry;
    if (!places.judge_folders || places.folder_unknown || places.folders.empty()) return entry;
    entry.standings.clear();
    for (const auto& f : places.folders) entry.standings.push_back(Standing{f, std::nullopt});
    return entry;
}

}  // namespace

namespace {

// The proof of a scope of a command: a refusal, or the rewrites planned in
// the command's text as the shell reads it.
struct PreparedProof {
    std::optional<RemovalProof> refusal;
    std::vector<PathRewrite> rewrites;

    bool applicable() const { return refusal || !rewrites.empty(); }
};

PreparedProof blocked(RemovalProof refusal) { return PreparedProof{std::move(refusal), {}}; }

PreparedProof prove_scope(StatementReading& reading, unsigned depth, ProofMode mode, const ProofPlaces& places,
                          const ScopeEntry& entry, unsigned groups = 0);

// The substitutions that stand in a scope: its own, and those of the
// heredoc bodies its statements read. One left open never runs (bash cannot
// read its line), and the fault of the text is judged on its own.
std::vector<std::uint32_t> substitutions_in(const shell::ShellRecord& r, std::uint32_t scope) {
    std::vector<std::uint32_t> out;
    const auto add = [&](std::uint32_t s) {
        if (r.scopes[s].is_substitution() && r.scopes[s].closed) out.push_back(s);
    };
    for (const std::uint32_t child : r.scopes_in(scope)) {
        if (r.scopes[child].kind == shell::ScopeKind::HeredocBody) {
            for (const std::uint32_t inner : r.scopes_in(child)) add(inner);
        } else {
            add(child);
        }
    }
    return out;
}

}  // namespace

RemovalProof prove_removal_operands(StatementReading& reading, unsigned depth, ProofMode mode,
                                    const ProofPlaces& places, std::vector<PathRewrite> carried) {
    const ScopeEntry entry = entry_of(places);
    if (places.known_values && (mode == ProofMode::AsWritten || names_known_variable(reading.source().masked))) {
        // Nothing carries a value into a text that runs as written, and a
        // text that may set one of the values itself may hold another where
        // the removal runs: the values the shell has serve only to refuse,
        // and the text is then proven as if the shell had none.
        PreparedProof known = prove_scope(reading, depth, mode, places, entry);
        if (known.refusal) return std::move(*known.refusal);
        ProofPlaces bare = places;
        bare.known_values = false;
        return prove_removal_operands(reading, depth, mode, bare, std::move(carried));
    }
    PreparedProof proof = prove_scope(reading, depth, mode, places, entry);
    if (proof.refusal) return std::move(*proof.refusal);
    // (One list: the carried rewrites are not held twice.)
    if (proof.rewrites.empty()) {
        proof.rewrites = std::move(carried);
    } else {
        proof.rewrites.insert(proof.rewrites.end(), std::make_move_iterator(carried.begin()),
                              std::make_move_iterator(carried.end()));
        std::vector<PathRewrite>().swap(carried);
    }
    // Spans found in the text the shell reads are spans of the command as
    // written.
    const shell::ShellRecord& record = reading.source().record;
    for (auto& r : proof.rewrites) {
        r.start = record.origin_of(r.start);
        r.end = record.origin_of(r.end);
    }
    return apply_path_rewrites(reading.source().written, std::move(proof.rewrites));
}

namespace {

PreparedProof prove_read_scope(StatementReading& reading, unsigned depth, ProofMode mode, const ProofPlaces& places,
                               const ScopeEntry& entry, Mentions& mentions, unsigned groups);

PreparedProof prove_scope(StatementReading& reading, unsigned depth, ProofMode mode, const ProofPlaces& places,
                          const ScopeEntry& entry, unsigned groups) {
    Mentions mentions(reading.text());
    if (reading.scope() != 0 || !reading.source().record.fault)
        return prove_read_scope(reading, depth, mode, places, entry, mentions, groups);
    // Bash runs the lines before one it cannot read, and the reading may be
    // wrong where bash reads on: whatever the reading holds must need no
    // proof, wherever a removal may stand in its statements.
    const PreparedProof malformed = blocked(refuse("the command has malformed quoting or shell structure"));
    if (mentions()) return malformed;
    for (std::size_t i = 0; i < reading.statements().size(); ++i)
        if (hides_removal_needing_proof(reading.words(i).words, places)) return malformed;
    if (prove_read_scope(reading, depth, mode, places, entry, mentions, groups).applicable()) return malformed;
    return {};
}

// The statement of the reading whose text holds `pos`, if any.
std::optional<std::size_t> statement_holding(const std::vector<ProofStatement>& statements, std::size_t pos) {
    const auto it = std::partition_point(statements.begin(), statements.end(), [&](const ProofStatement& st) {
        return st.offset + st.text.size() <= pos;
    });
    if (it == statements.end() || it->offset > pos) return std::nullopt;
    return static_cast<std::size_t>(it - statements.begin());
}

PreparedProof prove_read_scope(StatementReading& reading, unsigned depth, ProofMode mode, const ProofPlaces& places,
                               const ScopeEntry& entry, Mentions& mentions, unsigned groups) {
    const GuardText& source = reading.source();
    const shell::ShellRecord& record = source.record;
    const std::vector<ProofStatement>& statements = reading.statements();
    // Where the shell stands as each statement runs.
    const FolderWalk walk = walk_folders(reading, entry.standings, entry.errexit);
    const auto entry_at = [&](std::size_t pos, bool function_body) {
        ScopeEntry inner;
        if (function_body) {
            if (!walk.changes) inner.standings = entry.standings;
        } else if (const auto i = statement_holding(statements, pos)) {
            inner.standings = walk.before[*i];
        } else if (!walk.changes) {
            inner.standings = entry.standings;
        }
        return inner;
    };

    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (!is_control_flow(record, statements[i].index)) continue;
        if (mentions() || hides_removal_needing_proof(reading.words(i).words, places))
            return blocked(refuse("control flow prevents proving one value on every path"));
    }

    for (const std::uint32_t sub : substitutions_in(record, reading.scope())) {
        // Too deep to prove: not read, so refused whole.
        if (depth >= kMaxSubstitutionDepth) return blocked(RemovalProof::blocked(rules::nesting_too_deep_text()));
        StatementReading inner(source, sub);
        if (prove_scope(inner, depth + 1, mode, places, entry_at(record.scopes[sub].begin, false), groups).applicable())
            return blocked(refuse("the removal appears inside a command or process substitution"));
    }

    // The statements of a subshell, group or function body are proven as a
    // scope of their own, so that each of them is read from its own command
    // word; the values proven there travel in the rewrite.
    std::vector<PathRewrite> inner_rewrites;
    for (const auto& st : statements) {
        const std::uint32_t opens = record.statements[st.index].opens;
        if (opens == shell::kNoIndex) continue;
        if (groups >= kMaxGroupDepth) return blocked(refuse_groups_too_deep());
        StatementReading inner(source, opens);
        PreparedProof sub = prove_scope(inner, depth, mode, places,
                                        entry_at(st.offset, record.scopes[opens].kind == shell::ScopeKind::FunctionBody),
                                        groups + 1);
        if (sub.refusal) return sub;
        for (auto& r : sub.rewrites) inner_rewrites.push_back(std::move(r));
    }

    ProverState s;
    s.mode = mode;
    if (places.known_values) seed_known_values(s.values, places, entry.standings);
    ProofPlaces here = places;
    stand_in(here, entry.standings);
    std::size_t applied = FolderWalk::kNone;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const ProofStatement& st = statements[i];
        if (st.connector == StatementConnector::Pipe || st.connector == StatementConnector::Background)
            s.all_dynamic();
        if (walk.changes) {
            stand_in(here, walk.before[i]);
            if (places.known_values) follow_cd(s.values, places, walk, i, applied);
        }
        const StatementWords& read = reading.words(i);
        const auto& words = read.words;
        if (words.empty()) continue;
        record_assignments(words, st, s);
        const auto command_index = read.command;
        if (!command_index) continue;
        const RemovalClass cls = classify_removal_command(words, *command_index, &read);
        if (cls.kind == RemovalClass::Kind::Refused) return blocked(RemovalProof::blocked(cls.message));
        if (cls.kind == RemovalClass::Kind::NotRemoval) continue;
        auto planned = prove_removal_statement(words, cls.operands, s.values, here);
        if (!planned) return blocked(RemovalProof::blocked(planned.error()));
        for (auto& r : *planned) s.rewrites.push_back(std::move(r));
        if (!cls.read_whole) s.proven_statements.insert(st.offset);
    }

    if (auto refusal = check_pipeline_stages(statements, reading, s.values, s.proven_statements))
        return blocked(RemovalProof::blocked(*refusal));
    for (auto& r : inner_rewrites) s.rewrites.push_back(std::move(r));
    return PreparedProof{std::nullopt, std::move(s.rewrites)};
}

}  // namespace

std::size_t leading_expansions_end(const ProofWord& target) {
    std::size_t end = 0;
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& e : target.expansions())
            if (e.word_start == end && e.word_end() > end) end = e.word_end(), moved = true;
        for (const auto& [begin, stop] : target.unknown())
            if (begin == end && stop > end) end = stop, moved = true;
    }
    return end;
}

std::expected<std::vector<PathRewrite>, std::string> prove_writes(StatementReading& reading,
                                                                  const std::vector<std::uint32_t>& with_writes,
                                                                  const WriteTargetsOf& targets_of,
                                                                  const ProofPlaces& places) {
    std::vector<PathRewrite> rewrites;
    if (with_writes.empty()) return rewrites;
    const std::vector<ProofStatement>& statements = reading.statements();
    // As for removals: control flow may leave a value unassigned on a path,
    // so no value is proven then.
    bool flow = false;
    for (const auto& st : statements) flow = flow || is_control_flow(reading.source().record, st.index);
    std::optional<std::string> refusal;
    // The rewrites the statement judged next may add at most (a rewrite for
    // each reference of its words), where it is read here: room for them is
    // made at its first rewrite, so that a long statement's list is not grown
    // in steps (each step holding the list before it and after).
    std::size_t room = 0;
    // Judges the writes of one statement with `values`; false on a refusal.
    const auto judge_statement = [&](std::uint32_t statement, const ProvenValues& values) {
        const bool done = targets_of(statement, [&](WriteTarget&& target) {
            auto judged = judge_file_operand(target.word, values, places, FileUse::Write, target.output_counts);
            if (!judged) {
                refusal = write_refusal_message(judged.error(), target.written);
                return false;
            }
            if (room > 0 && rewrites.size() + judged->size() > rewrites.capacity()) {
                rewrites.reserve(std::max(rewrites.size() + room, 2 * rewrites.capacity()));
                room = 0;
            }
            for (auto& r : *judged) rewrites.push_back(std::move(r));
            return true;
        });
        room = 0;
        return done;
    };
    const ProvenValues none;
    std::vector<bool> has_writes(reading.source().record.statements.size(), false);
    std::vector<bool> seen(has_writes.size(), false);
    for (const std::uint32_t k : with_writes)
        if (k < has_writes.size()) has_writes[k] = true;
    ProverState s;
    const ScopeEntry entry = entry_of(places);
    const FolderWalk walk = walk_folders(reading, entry.standings, entry.errexit);
    const bool known = places.known_values && !names_known_variable(reading.source().masked);
    if (known) seed_known_values(s.values, places, entry.standings);
    std::size_t applied = FolderWalk::kNone;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const ProofStatement& st = statements[i];
        if (st.connector == StatementConnector::Pipe || st.connector == StatementConnector::Background)
            s.all_dynamic();
        if (walk.changes && known) follow_cd(s.values, places, walk, i, applied);
        // The writes of the statement, judged with the values it starts with.
        if (st.index < has_writes.size() && has_writes[st.index] && !seen[st.index]) {
            seen[st.index] = true;
            for (const ProofWord& w : reading.words(i).words) room += w.expansions().size();
            if (!judge_statement(static_cast<std::uint32_t>(st.index), flow ? none : s.values))
                return std::unexpected(std::move(*refusal));
        }
        const auto& words = reading.words(i).words;
        if (!words.empty()) record_assignments(words, st, s);
    }
    // A target of no statement read here has no value proven.
    for (const std::uint32_t k : with_writes)
        if (k >= seen.size() || !seen[k]) {
            if (k < seen.size()) seen[k] = true;
            if (!judge_statement(k, none)) return std::unexpected(std::move(*refusal));
        }
    return rewrites;
}

}  // namespace quor::guards
