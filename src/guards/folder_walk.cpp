#include "guards/folder_walk.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "programs/table.hpp"
#include "programs/wrappers.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

using Kind = FolderChange::Kind;

// The builtins that change the shell's folder or run text that may.
constexpr std::string_view kFolderChangers[] = {"cd", "pushd", "popd", "eval", "source"};

bool names_folder_changer(std::string_view key) {
    return std::find(std::begin(kFolderChangers), std::end(kFolderChangers), key) != std::end(kFolderChangers);
}

// More ways to stand than this are taken for a folder not known.
constexpr std::size_t kMaxStandings = 16;

Standings tidy(Standings s) {
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    if (s.size() > kMaxStandings) return unknown_standing();
    return s;
}

Standings join(const Standings& a, const Standings& b) {
    Standings out = a;
    out.insert(out.end(), b.begin(), b.end());
    return tidy(std::move(out));
}

bool is_redirection(const ProofWord& w) { return w.redirection; }

// A word whose text is what bash reads, with nothing to expand.
bool is_plain(const ProofWord& w) {
    return !w.dynamic && w.expansions().empty() && w.unknown().empty() && !w.leading_tilde && !w.glob &&
           !w.brace_expansion;
}

// The words after `at` that are not redirections.
std::vector<const ProofWord*> arguments(const std::vector<ProofWord>& words, std::size_t at) {
    std::vector<const ProofWord*> out;
    for (std::size_t i = at + 1; i < words.size(); ++i)
        if (!is_redirection(words[i])) out.push_back(&words[i]);
    return out;
}

// `cd [-L|[-P [-e]]] [--] DIR` and `pushd DIR`, their options read as
// their rows read them.
FolderChange change_of_cd(const std::vector<const ProofWord*>& args, std::string_view key) {
    // The options stand among the words written out before the first
    // one an expansion makes.
    std::vector<std::string> texts;
    for (const ProofWord* a : args) {
        if (!is_plain(*a)) break;
        texts.emplace_back(a->text());
    }
    const programs::OptionsRead read = programs::options_of(texts, 0, programs::program_named(key)->grammar);
    // An option it does not take fails; pushd's -n, +N and -N leave the
    // folder or turn the stack.
    if (read.unknown) return {Kind::Unknown, {}};
    const bool pushd = key == "pushd";
    if (pushd && !read.options.empty()) return {Kind::Unknown, {}};
    const std::size_t i = std::min(read.operand, texts.size());
    if (pushd && i < texts.size() && texts[i].starts_with('+')) return {Kind::Unknown, {}};
    const bool physical = read.has('P');
    // A bare cd goes home, and more than one operand fails.
    if (i + 1 != args.size()) return {Kind::Unknown, {}};
    const ProofWord& target = *args[i];
    if (!is_plain(target) || target.text() == "-") return {Kind::Unknown, {}};
    // With -P the shell stands where the target's links lead: the same
    // folder, whose entries a relative operand names as through the literal,
    // unless a ".." climbs out of a link.
    if (physical && target.text().find("..") != std::string::npos) return {Kind::Unknown, {}};
    // A relative target is looked up in CDPATH first.
    const auto folder = logical_folder(target.text());
    if (!folder) return {Kind::Unknown, {}};
    return {Kind::To, *folder};
}

FolderChange change_at(const std::vector<ProofWord>& words, std::size_t c) {
    while (c < words.size()) {
        const ProofWord& w = words[c];
        if (w.dynamic || !w.expansions().empty() || w.glob) return {Kind::Anything, {}};
        const std::string_view key = w.key();
        if (key == "cd" || key == "pushd") return change_of_cd(arguments(words, c), key);
        if (key == "popd") return {Kind::Unknown, {}};
        if (key == "eval" || key == "source" || w.text() == ".") return {Kind::Anything, {}};
        const programs::Program* row = programs::program_named(key);
        if (row == nullptr || !row->in_shell) return {};
        // A builtin or keyword that runs the command after its options in
        // this shell. An option an expansion makes may be any.
        for (std::size_t i = c + 1; i < words.size() && words[i].text().starts_with('-'); ++i)
            if (!is_plain(words[i])) return {Kind::Anything, {}};
        std::vector<std::string> texts;
        texts.reserve(words.size());
        for (const ProofWord& word : words) texts.emplace_back(word.text());
        const auto next = programs::wrapper_command(texts, c);
        // An option it does not take, or one with which it runs nothing:
        // nothing runs.
        if (!next) return {};
        // The time program's options take values where bash's time keyword
        // takes -p alone and runs any other option as the command: which
        // one runs is not known here, nor the folder.
        for (std::size_t i = c + 1; i < *next; ++i)
            if (row->grammar.is_value_option(words[i].text())) return {Kind::Unknown, {}};
        c = *next;
    }
    return {};
}

// A reserved word of the statement's lead, or the parenthesis of a
// subshell.
bool leads(const ProofWord& w) { return w.role == shell::WordRole::Reserved; }

// The change in loop nesting a statement's leading words make.
int loop_step(const std::vector<ProofWord>& words) {
    int step = 0;
    for (const ProofWord& w : words) {
        if (!leads(w)) break;
        if (w.text() == "while" || w.text() == "until") {
            ++step;
        } else if (w.text() == "for" || w.text() == "select") {
            return step + 1;
        } else if (w.text() == "done") {
            --step;
        }
    }
    return step;
}

// A list whose first statement begins with one of these runs with `set -e`
// ignored.
bool ignores_errexit(const std::vector<ProofWord>& words) {
    if (words.empty() || !leads(words[0])) return false;
    const std::string_view t = words[0].text();
    return t == "if" || t == "elif" || t == "while" || t == "until" || t == "!";
}

// `set -e`, `set -o errexit` and their "+" forms, read as set's row reads
// its options: the new errexit, if the statement sets it. An option set
// does not take sets nothing.
std::optional<bool> errexit_set(const StatementWords& read) {
    if (!read.command || read.words[*read.command].text() != "set") return std::nullopt;
    std::vector<std::string> texts;
    for (const ProofWord* a : arguments(read.words, *read.command)) texts.emplace_back(a->text());
    const programs::OptionsRead options = programs::options_of(texts, 0, programs::program_named("set")->grammar);
    if (options.unknown) return std::nullopt;
    std::optional<bool> out;
    for (const programs::OptionRead& o : options.options)
        if (o.letter == 'e' || (o.letter == 'o' && o.value == "errexit")) out = o.sign == '-';
    return out;
}

// True when a word of the statement may give PWD a value of the text's own
// (PWD=..., read PWD, declare PWD, ...).
bool touches_pwd(const std::vector<ProofWord>& words) {
    for (const ProofWord& w : words)
        if (w.text() == "PWD" || w.text().starts_with("PWD=") || w.text().starts_with("PWD+=")) return true;
    return false;
}

// Whether a statement may change the folder, judged from the record's
// words alone: a word of it names cd, pushd, popd, eval, source, ".", or a
// builtin that runs the word after it in the shell (its row says so: builtin,
// time, command), or holds a
// quote, an escape, an expansion, a glob, a brace group or a parenthesis,
// which only the prover's own words tell apart. Other statements change
// nothing: their prover's words are not made.
bool may_change_folder(const shell::ShellRecord& r, const shell::ShellStatement& st) {
    for (const std::uint32_t index : r.words_of(st)) {
        const shell::ShellWord& w = r.words[index];
        const std::string_view t = r.text_of(w);
        if (!w.as_written || t.find_first_of("$`*?[\\'\"~=()<>") != std::string_view::npos) return true;
        if (t.size() > 1 && t.find_first_of("{}") != std::string_view::npos) return true;
        const std::string_view key = r.key_of(w);
        if (t == "." || names_folder_changer(key)) return true;
        if (const programs::Program* row = programs::program_named(key); row != nullptr && row->in_shell)
            return true;
    }
    return false;
}

// True when a statement of the scope or of a group or function body in it
// changes or may change the folder.
bool scope_changes_folder(const GuardText& text, std::uint32_t scope) {
    const shell::ShellRecord& r = text.record;
    // The scope, then each function body defined in a scope read (a
    // function defined there may change the folder when called), from a
    // list rather than by recursion: bodies may nest as deep as the text is
    // long.
    std::vector<std::uint32_t> to_read{scope};
    while (!to_read.empty()) {
        const std::uint32_t next = to_read.back();
        to_read.pop_back();
        for (const std::uint32_t index : r.level_statements(next, true)) {
            if (!may_change_folder(r, r.statements[index])) continue;
            const StatementWords read = read_statement_words(
                r, ProofStatement{{}, r.statements[index].begin, {}, {}, index});
            if (read.command && change_at(read.words, *read.command).kind != Kind::None) return true;
        }
        const auto inner = r.scopes_in(next);
        for (auto it = inner.rbegin(); it != inner.rend(); ++it)
            if (r.scopes[*it].kind == shell::ScopeKind::FunctionBody) to_read.push_back(*it);
    }
    return false;
}

Standings after_change(const Standings& in, const FolderChange& change, bool pwd_touched) {
    Standings out;
    for (const Standing& s : in) {
        const std::optional<std::string> old = pwd_touched ? std::nullopt : s.folder;
        switch (change.kind) {
            case Kind::None: out.push_back(s); break;
            case Kind::To: out.push_back({change.target, old}); break;
            case Kind::Unknown: out.push_back({std::nullopt, old}); break;
            case Kind::Anything: out.push_back({std::nullopt, std::nullopt}); break;
        }
    }
    return tidy(std::move(out));
}

}  // namespace

Standings unknown_standing() { return {Standing{}}; }

std::optional<std::string> agreed_folder(const Standings& standings) {
    if (standings.empty() || !standings.front().folder) return std::nullopt;
    for (const Standing& s : standings)
        if (s.folder != standings.front().folder) return std::nullopt;
    return standings.front().folder;
}

std::optional<std::string> agreed_oldpwd(const Standings& standings) {
    if (standings.empty() || !standings.front().oldpwd) return std::nullopt;
    for (const Standing& s : standings)
        if (s.oldpwd != standings.front().oldpwd) return std::nullopt;
    return standings.front().oldpwd;
}

std::optional<std::string> logical_folder(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    if (path.starts_with("//") && !path.starts_with("///")) return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto part : parts) {
        out.push_back('/');
        out.append(part);
    }
    return out.empty() ? std::string("/") : out;
}

FolderChange folder_change(const StatementWords& read) {
    if (!read.command) return {};
    return change_at(read.words, *read.command);
}

bool may_change_folder(std::string_view text) {
    const std::string lower = ascii_lowercase(text);
    const auto is_boundary = [](char c) {
        return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.');
    };
    for (const std::string_view word : kFolderChangers) {
        for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
            const bool before = at == 0 || is_boundary(lower[at - 1]);
            const bool after = at + word.size() >= lower.size() || is_boundary(lower[at + word.size()]);
            if (before && after) return true;
        }
    }
    return false;
}

FolderWalk walk_folders(StatementReading& reading, const Standings& start, bool errexit) {
    const std::vector<ProofStatement>& statements = reading.statements();
    const GuardText& text = reading.source();
    const shell::ShellRecord& record = text.record;
    const std::size_t n = statements.size();
    FolderWalk walk;
    walk.last_change.assign(n, FolderWalk::kNone);

    // What each statement does to the folder.
    std::vector<FolderChange> changes(n);
    for (std::size_t i = 0; i < n; ++i) {
        changes[i] = folder_change(reading.words(i));
        const std::uint32_t opens = record.statements[statements[i].index].opens;
        if (changes[i].kind == Kind::None && opens != shell::kNoIndex &&
            record.scopes[opens].kind != shell::ScopeKind::Subshell && scope_changes_folder(text, opens))
            changes[i] = {Kind::Anything, {}};
        walk.changes = walk.changes || changes[i].kind != Kind::None;
    }
    // Nothing changes the folder: every statement stands where the scope
    // begins (a join of one tidy set with itself is that set).
    if (!walk.changes && tidy(start) == start) {
        const Standings in = start.empty() ? unknown_standing() : start;
        for (std::size_t i = 0; i < n; ++i) walk.before.push_back(in);
        return walk;
    }

    // A loop that changes folder may run any of its statements after the
    // change.
    std::vector<bool> in_changing_loop(n, false);
    for (std::size_t i = 0, depth = 0, begin = 0; i < n; ++i) {
        const int step = loop_step(reading.words(i).words);
        if (depth == 0 && step > 0) begin = i;
        depth = static_cast<std::size_t>(std::max<long>(0, static_cast<long>(depth) + step));
        if (depth == 0 && step < 0 && begin < i) {
            if (std::any_of(changes.begin() + begin, changes.begin() + i + 1,
                            [](const FolderChange& c) { return c.kind != Kind::None; }))
                std::fill(in_changing_loop.begin() + begin, in_changing_loop.begin() + i + 1, true);
        }
        if (depth > 0 && i + 1 == n &&
            std::any_of(changes.begin() + begin, changes.end(), [](const FolderChange& c) { return c.kind != Kind::None; }))
            std::fill(in_changing_loop.begin() + begin, in_changing_loop.end(), true);
    }

    // The and-or list being read: where it began, the standings where it
    // stands so far on success, and on a failure earlier than its last
    // statement and of its last statement.
    Standings list_start = start;
    Standings after = start;
    Standings success, failed_earlier, failed_last;
    Standings stage_in;  // where the stages of the pipeline being read begin
    StatementConnector opening = StatementConnector::Start;
    bool list_ignores_errexit = false;
    bool pwd_touched = false;
    bool sticky = false;  // a function that changes folder was defined
    std::size_t last = FolderWalk::kNone;

    for (std::size_t i = 0; i < n; ++i) {
        const ProofStatement& st = statements[i];
        const StatementWords& read = reading.words(i);
        Standings in;
        switch (st.connector) {
            case StatementConnector::Start:
            case StatementConnector::Sequence:
            case StatementConnector::Background:
                in = st.connector == StatementConnector::Start ? start : after;
                list_start = in;
                failed_earlier.clear();
                list_ignores_errexit = ignores_errexit(read.words);
                break;
            case StatementConnector::And:
                in = success;
                failed_earlier = join(failed_earlier, failed_last);
                break;
            case StatementConnector::Or:
                in = join(failed_earlier, failed_last);
                failed_earlier.clear();
                break;
            case StatementConnector::Pipe:
                in = stage_in;
                break;
        }
        if (st.connector != StatementConnector::Pipe) {
            stage_in = in;
            opening = st.connector;
        }
        if (sticky || in_changing_loop[i] || in.empty()) in = unknown_standing();
        walk.before.push_back(in);
        walk.last_change[i] = last;

        const FolderChange& change = changes[i];
        Standings succeeded = in;
        Standings failed = in;
        if (change.kind != Kind::None) {
            last = i;
            succeeded = after_change(in, change, pwd_touched);
            if (change.kind == Kind::Anything) failed = succeeded;
            // A stage of a pipeline runs in a subshell, but the last one may
            // run in this shell (lastpipe).
            if (st.connector == StatementConnector::Pipe || st.followed_by == StatementConnector::Pipe)
                succeeded = failed = join(in, succeeded);
        }
        if (in_changing_loop[i]) succeeded = failed = unknown_standing();
        pwd_touched = pwd_touched || touches_pwd(read.words);
        const std::uint32_t opens = record.statements[st.index].opens;
        if (opens != shell::kNoIndex && record.scopes[opens].kind == shell::ScopeKind::FunctionBody &&
            scope_changes_folder(text, opens))
            sticky = true;
        if (st.followed_by == StatementConnector::Pipe) continue;

        // The pipeline (or statement) ends here: its status is this
        // statement's.
        if (opening == StatementConnector::Or) {
            success = join(success, succeeded);
        } else {
            success = succeeded;
        }
        failed_last = failed;
        if (st.followed_by == StatementConnector::And || st.followed_by == StatementConnector::Or) continue;

        // The list ends here.
        if (st.followed_by == StatementConnector::Background) {
            after = list_start;
        } else if (errexit && !list_ignores_errexit) {
            // The shell exits when the list's last statement fails.
            after = join(success, failed_earlier);
        } else {
            after = join(join(success, failed_earlier), failed_last);
        }
        if (after.empty()) after = list_start;
        if (const auto set = errexit_set(read);
            set && st.connector != StatementConnector::Pipe && st.followed_by != StatementConnector::Background)
            errexit = *set;
    }
    return walk;
}

}  // namespace quor::guards
