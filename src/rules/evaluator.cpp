#include "rules/evaluator.hpp"
#include "programs/table.hpp"
#include "programs/wrappers.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/text.hpp"
#include "rules/fed_scripts.hpp"
#include "rules/gh_rules.hpp"
#include "rules/git_rules.hpp"
#include "shell/posix_words.hpp"
#include "rules/rule_pattern.hpp"
#include "rules/rule_match.hpp"
#include "rules/script_sources.hpp"
#include "rules/shell_nested.hpp"
#include "programs/started_commands.hpp"
#include "shell/text.hpp"
#include "rules/toolchain_rules.hpp"

namespace quor::rules {

using namespace programs;

using shell::Literal;
using shell::PosixWord;
using shell::ReadFault;
using shell::Scope;
using shell::ScopeKind;
using shell::ShellDialect;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::Words;
using shell::kNoIndex;
using shell::posix_command_words;
using shell::posix_words;
using shell::read_posix_words;
using shell::read_shell_record;
using shell::split_command_words;

namespace {

constexpr std::string_view kCanaryNeedle = "bad cmd";

bool is_body_shell(std::string_view key) { return is_shell_program(key); }

bool contains_needle_ignoring_case(std::string_view text) {
    if (text.size() < kCanaryNeedle.size()) return false;
    for (std::size_t i = 0; i + kCanaryNeedle.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != kCanaryNeedle[0]) continue;
        std::size_t k = 1;
        while (k < kCanaryNeedle.size() && ascii_lower(text[i + k]) == kCanaryNeedle[k]) ++k;
        if (k == kCanaryNeedle.size()) return true;
    }
    return false;
}

// The command in single quotes, with tab, line feed, carriage return, single
// quote and backslash written as backslash escapes.
std::string single_quoted_display(std::string_view text) {
    std::string out = "'";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

// The statement's words as bash reads them, wrappers not looked through.
std::vector<PosixWord> written_words(const Statement& statement) {
    if (!statement.record) return read_posix_words(statement.text);
    return posix_words(*statement.record, statement.record->statements[statement.index]);
}

// True when the words looked at are the program's words, not the words as
// written: the look-through gave up, or env splits a string of its own
// (`env -S`).
bool examined_as_written(const Statement& statement) {
    const std::string_view text = statement.text;
    return statement.argv.empty() || text.find("-S") != std::string_view::npos ||
           text.find("--split-string") != std::string_view::npos;
}

// True when the words in which the commands a statement starts are looked
// for are the program's words as they stand: some word may start a
// command, and none can be a redirection to drop.
bool examines_argv(const Statement& statement) {
    const Words& argv = statement.argv;
    return !examined_as_written(statement) && may_start_commands(argv) &&
           std::none_of(argv.begin() + 1, argv.end(), [](const std::string& w) { return looks_like_redirection(w); });
}

// The words in which the commands a statement starts are looked for: the
// program's words (wrappers looked through), or the words as written where
// `examined_as_written`. None when no word can start anything (a cheap look
// first).
std::optional<Words> examined_words(const Statement& statement) {
    const std::string_view text = statement.text;
    const bool as_written = examined_as_written(statement);
    if (!as_written && !may_start_commands(statement.argv)) return std::nullopt;
    if (text.empty()) return as_written ? std::nullopt : std::optional(without_redirections(statement.argv));
    const std::vector<PosixWord> written = written_words(statement);
    std::optional<Words> read;
    if (as_written) {
        read = posix_command_words(text, written);
        if (!may_start_commands(*read)) return std::nullopt;
    }
    // Only the redirections bash reads are dropped: a quoted "> x" is a word
    // (a body, say).
    std::vector<std::string> redirections;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const PosixWord& w = written[i];
        if (w.kind != PosixWord::Kind::Word || w.quoted || !looks_like_redirection(w.text)) continue;
        redirections.push_back(w.text);
    }
    return without_redirections(read ? *read : statement.argv, &redirections);
}

// A script of this many bytes or more is proven and evaluated one level
// deeper with the words and record of the level that starts it put aside
// (`PutAside`).
constexpr std::size_t kLongScript = 4096;

// Hands the scripts the statement starts that are shorter than
// `kLongScript` to the prover, as the shell that runs them will read them,
// before the statement's other checks; a longer one is proven where it is
// evaluated.
void prove_started_scripts(const std::vector<StartedCommand>& started, const RuleContext& context,
                           CommandVerdict& verdict) {
    if (!context.prove_shell_body) return;
    for (const auto& script : started) {
        if (script.kind != StartedCommand::Kind::Script || script.script.size() >= kLongScript) continue;
        if (auto refusal = context.prove_shell_body(script.script, nullptr)) {
            verdict.block = std::move(*refusal);
            return;
        }
    }
}

// eval runs its words, joined, as a script in this shell: the prover has
// the script.
void prove_eval_body(const Statement& statement, const RuleContext& context, CommandVerdict& verdict) {
    const Words& argv = statement.argv;
    if (argv.size() < 2 || !context.prove_shell_body) return;
    std::string body = argv[1];
    for (std::size_t i = 2; i < argv.size(); ++i) body += " " + argv[i];
    if (auto refusal = context.prove_shell_body(body, nullptr)) verdict.block = std::move(*refusal);
}

}  // namespace

std::optional<std::string> check_bad_cmd_canary(std::string_view text) {
    if (!contains_needle_ignoring_case(text)) return std::nullopt;
    return "command contains \"" + std::string(kCanaryNeedle) + "\". Full command: " + single_quoted_display(text);
}

namespace {

// `owned`, when given, holds the text: it is let go once the text is read.
// `prove`: the text is a long started script that the prover has yet to
// read (`prove_long_script`).
void evaluate_text(std::string_view text, const RuleContext& context, ShellDialect dialect, unsigned depth,
                   CommandVerdict& verdict, std::string* owned = nullptr, bool prove = false);

// The program names the built-in rules know besides the rows of the program
// table they read (git, gh, uv, find).
constexpr std::string_view kRulePrograms[] = {
    "pelko", "cargo", "rustc", "rustup", "rustfmt", "rustdoc", "rust-gdb", "cargo-fmt", "rust-lldb", "cargo-clippy",
    "clippy-driver", "rust-analyzer", "_cargo", "_rustc", "_rustfmt"};

// The rows of the program table whose words the rules or the nested-shell
// and wrapper look-through read: the wrappers, the shells and eval, find,
// the rows with no doing of their own (gh, uv, pip, npm, bash's set and cd)
// and those whose subcommands the rules read (git).
bool read_by_rules(const programs::Program& row) {
    return row.does == 0 || !row.subcommands.empty() || row.wrapper != programs::Wrapper::None ||
           row.nested == programs::Nested::Shell || row.nested == programs::Nested::Eval ||
           row.runner == programs::Runner::Find;
}

bool is_glob(std::string_view key) {
    if (key.find_first_of("*?") != std::string_view::npos) return true;
    const std::size_t open = key.find('[');
    return open != std::string_view::npos && key.find(']', open + 1) != std::string_view::npos;
}

bool has_pattern_chars(std::string_view text) { return text.find_first_of("*?[]") != std::string_view::npos; }

// The known program names and the configured rules' literal program names
// that the glob can name.
std::vector<std::string> glob_candidates(std::string_view glob, const RuleContext& context) {
    std::vector<std::string> names;
    const auto pattern = compile_rule_pattern(glob, false);
    if (!pattern) return names;
    const auto consider = [&](std::string_view name) {
        if (!pattern->matches(name)) return;
        for (const auto& known : names)
            if (known == name) return;
        names.emplace_back(name);
    };
    for (const programs::Program& row : programs::known_programs())
        if (read_by_rules(row)) programs::any_program_name(row, [&](std::string_view name) { return consider(name), false; });
    for (const std::string_view name : kRulePrograms) consider(name);
    if (context.bad_commands)
        for (const auto& rule : context.bad_commands->rules())
            if (!rule.is_regex && !has_pattern_chars(rule.match)) consider(ascii_lowercase(rule.match));
    if (context.bad_pipelines)
        for (const auto& rule : *context.bad_pipelines)
            for (const auto& stage : rule.stages)
                if (!stage.is_regex && !has_pattern_chars(stage.match)) consider(ascii_lowercase(stage.match));
    return names;
}

// The statements a glob as the program word may run: the statement once for
// each program the rules know that the glob can name, as the shell finds a
// file of that name.
std::vector<Statement> glob_readings(const Statement& s, const RuleContext& context) {
    std::vector<Statement> out;
    if (s.dialect != ShellDialect::Posix || !is_glob(s.key)) return out;
    for (const auto& name : glob_candidates(s.key, context)) {
        Words named = s.argv;
        named.front() = name;
        if (!strip_exec_wrappers_in_place(named) || named.empty()) continue;
        out.push_back(reading_of(s, std::move(named)));
    }
    return out;
}

// The record of a text read inside the command: from the records the
// evaluation shares with the prover, or read here.
std::shared_ptr<const ShellRecord> record_of(std::string_view text, ShellDialect dialect, const RuleContext& context) {
    if (context.records) return context.records->read(text, dialect);
    return std::make_shared<const ShellRecord>(read_shell_record(text, dialect));
}

// The words of the statement being checked in which the commands it
// starts are looked for (`examined_words`), and those commands: read once,
// when the first check asks, for every check of that statement.
struct StartedReading {
    bool read = false;
    // The words (none when no word can start anything): the statement's
    // own, or `own`.
    const Words* words = nullptr;
    std::optional<Words> own;
    std::vector<StartedCommand> commands;
    // The statement the checks read now, and whether it is its record's
    // reading of its statement (`read_statement`): its words are then read
    // again where they are needed after being put aside, not packed.
    Statement* statement = nullptr;
    bool read_again = false;
};

// Words packed into one text while they are put aside (`PutAside`).
class PackedWords {
   public:
    explicit PackedWords(Words& words) : words_(words) {
        std::size_t size = 0;
        for (const std::string& w : words) size += w.size();
        // (Ends of 32 bits: words past them stay as they are.)
        if (size > UINT32_MAX) return;
        packed_ = true;
        text_.reserve(size);
        ends_.reserve(words.size());
        for (const std::string& w : words) {
            text_ += w;
            ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        }
        Words().swap(words);
    }

    void unpack() {
        if (!packed_) return;
        words_.reserve(ends_.size());
        std::size_t begin = 0;
        for (const std::uint32_t end : ends_) {
            words_.emplace_back(text_, begin, end - begin);
            begin = end;
        }
    }

   private:
    Words& words_;
    bool packed_ = false;
    std::string text_;
    std::vector<std::uint32_t> ends_;
};

// One level of a command being evaluated: a scope of its record (the
// command, a nested shell's body, a substitution) with the subshells it
// holds, and the statements that run there, read once for every check.
struct Level {
    const RuleContext& context;
    const ShellRecord& record;
    std::uint32_t scope = 0;
    unsigned depth = 0;
    // The scripts the text feeds to interpreters (a text's top scope only).
    const std::vector<FedScript>* fed = nullptr;
    // The scope and the subshells and groups of its level.
    std::vector<std::uint32_t> scopes;
    // The statements that run at the level (indexes into the record), each
    // read into a Statement when a check comes to it: a level may hold
    // every statement of a long text.
    std::vector<std::uint32_t> statements;
    // The started commands of the statement the checks read now.
    mutable StartedReading* started = nullptr;
    // The record, when the level alone holds it and was read from its text
    // as it stands: its lists are let go while a long script is judged one
    // level deeper (`PutAside`).
    ShellRecord* own_record = nullptr;

    // The statement at `index` as the checks read it; none when it holds no
    // text to read.
    std::optional<Statement> read(std::uint32_t index) const {
        Statement statement = read_statement(record, index);
        if (statement.text.empty()) return std::nullopt;
        return statement;
    }
};

// The words of the statement the checks read now (its program's words, its
// readings at IFS and the words read for what it starts), and the level's
// record where the level alone holds it, put aside while a script it starts
// is evaluated one level deeper: each level of a deep nest would otherwise
// hold a long statement's words and record at once. The record's lists and
// the record's own reading of a statement are let go and read again; another
// reading is packed. They come back when that evaluation ends with no
// refusal; after a refusal the level is read no more.
class PutAside {
   public:
    // A script shorter than `kLongScript` is evaluated with the words held:
    // what its levels hold is small beside them, and so is the time they
    // take.
    PutAside(const Level& level, std::string_view script) : read_(*level.started) {
        if (script.size() < kLongScript) return;
        if (level.own_record) {
            record_ = level.own_record;
            let_go_of_lists(*record_);
        }
        StartedReading& read = read_;
        if (!read.statement) return;
        Statement& s = *read.statement;
        if (read.read_again && s.record) {
            dropped_ = true;
            Words().swap(s.argv);
            std::vector<Words>().swap(s.ifs_readings);
            if (read.own) Words().swap(*read.own);
            return;
        }
        packed_.emplace_back(s.argv);
        for (Words& reading : s.ifs_readings) packed_.emplace_back(reading);
        if (read.own) packed_.emplace_back(*read.own);
    }

    // The words again, once the deeper level let the command through.
    void restore(const CommandVerdict& verdict) {
        if (verdict.block) return;
        if (record_) read_lists_again(*std::exchange(record_, nullptr));
        for (PackedWords& words : packed_) words.unpack();
        packed_.clear();
        if (!dropped_) return;
        dropped_ = false;
        Statement& s = *read_.statement;
        Statement again = read_statement(*s.record, s.index);
        s.argv = std::move(again.argv);
        s.ifs_readings = std::move(again.ifs_readings);
        if (read_.own) *read_.own = examined_words(s).value_or(Words{});
    }

   private:
    StartedReading& read_;
    ShellRecord* record_ = nullptr;
    bool dropped_ = false;
    std::vector<PackedWords> packed_;
};

// What a check leaves for the checks after it: Stop once the statement or
// level is decided (refused, or handed whole to a nested evaluation).
enum class Next { Go, Stop };

using StatementCheck = Next (*)(const Statement&, const Level&, CommandVerdict&);

Next refuse_with(std::optional<std::string> refusal, CommandVerdict& verdict) {
    if (!refusal) return Next::Go;
    verdict.block = std::move(refusal);
    return Next::Stop;
}

// cmd /c, pwsh -c and eval: the body is evaluated one level deeper, and
// nothing else of the statement is checked. (A Posix shell's bodies are
// started commands.)
Next nested_shell(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (s.dialect == ShellDialect::Posix && is_body_shell(s.key)) return Next::Go;
    const auto nested = nested_shell_command(s);
    if (!nested) return Next::Go;
    evaluate_text(nested->text, level.context, nested->dialect, level.depth + 1, verdict);
    return Next::Stop;
}

Next git_checkout_target(const Statement& s, const Level& level, CommandVerdict& verdict) {
    return refuse_with(check_git_checkout_target(s, level.context, verdict), verdict);
}

Next find_filesystem_root(const Statement& s, const Level& level, CommandVerdict& verdict) {
    return refuse_with(check_find_filesystem_root(s, verdict, level.context.hook_log), verdict);
}

Next bad_commands(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (!level.context.bad_commands) return Next::Go;
    return refuse_with(match_bad_commands(s, *level.context.bad_commands, verdict, level.context.hook_log), verdict);
}

Next rust_tool_redirect(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (!level.context.use_pelko) return Next::Go;
    return refuse_with(check_rust_tool_redirect(s.argv, s.key), verdict);
}

Next uv_run_hybrid(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (s.key != "uv") return Next::Go;
    return refuse_with(check_uv_run_hybrid(s.argv, level.context, verdict), verdict);
}

// A Posix script a statement makes the shell run, in which nothing is
// proven: its removals as it runs, then the whole of it one level deeper.
Next judge_script(std::string_view script, const Level& level, CommandVerdict& verdict) {
    if (level.context.prove_shell_body)
        if (auto refusal = level.context.prove_shell_body(script, nullptr)) return refuse_with(std::move(refusal), verdict);
    evaluate_text(script, level.context, ShellDialect::Posix, level.depth + 1, verdict);
    return verdict.block ? Next::Stop : Next::Go;
}

// The index of a trap's action among its words (after its options), or the
// size of argv when it has none.
std::size_t trap_action_index(const Words& argv) {
    // Its options as its row reads them; one it does not know is read as
    // a flag, so that the word after it is judged.
    const auto at = programs::first_operand(argv, 1, programs::program_named("trap")->grammar, {}, true);
    return at ? at->word : argv.size();
}

// A trap's action is a script the shell runs later (on a signal, at exit,
// before each command): it is judged as an eval body is, the removals it
// holds as it runs and the whole of it one level deeper.
Next trap_action(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (s.key != "trap" || s.dialect != ShellDialect::Posix) return Next::Go;
    const std::size_t i = trap_action_index(s.argv);
    if (i >= s.argv.size()) return Next::Go;
    return judge_script(s.argv[i], level, verdict);
}

// Where a script the statement hands to eval, a trap, source or a shell
// takes its text from, by the word as written (none read: Written).
class WrittenSources {
   public:
    explicit WrittenSources(const Statement& s) : s_(s) {}

    // The source of the word with this text: the first spelling of it that
    // is not text as written.
    ScriptSource of(std::string_view text) {
        if (!read_) {
            read_ = true;
            written_ = written_words(s_);
            // Only a spelling that is not text as written is kept: the
            // words are read once, however many scripts ask.
            for (const PosixWord& w : written_) {
                if (w.kind != PosixWord::Kind::Word || w.end > s_.text.size() ||
                    w.text.find_first_of("$`<>") == std::string::npos)
                    continue;
                ScriptSource source = word_source(s_.text.substr(w.begin, w.end - w.begin));
                if (source.kind != ScriptSource::Kind::Written) sources_.emplace(w.text, std::move(source));
            }
        }
        const auto at = sources_.find(text);
        return at == sources_.end() ? ScriptSource{} : at->second;
    }

   private:
    const Statement& s_;
    bool read_ = false;
    std::vector<PosixWord> written_;
    std::map<std::string_view, ScriptSource> sources_;
};

// A script `who` runs whose text comes from `source`: a variable proven to
// hold one literal text, or a command that prints text written out in the
// command, is judged as that script (unless `printed_judged`: the printed
// text is judged with the started scripts); any other source is refused.
Next judge_script_source(std::string_view who, const ScriptSource& source, const Statement& s, const Level& level,
                         CommandVerdict& verdict, bool printed_judged = false) {
    switch (source.kind) {
        case ScriptSource::Kind::Written: return Next::Go;
        case ScriptSource::Kind::Variable:
            if (const auto name = plain_variable(source); name && s.record)
                if (const auto value = proven_literal(*s.record, s.index, *name))
                    return judge_script(*value, level, verdict);
            break;
        case ScriptSource::Kind::Output:
            if (const auto texts = known_output(*record_of(source.inner, ShellDialect::Posix, level.context))) {
                if (printed_judged) return Next::Go;
                for (const auto& text : *texts)
                    if (judge_script(text, level, verdict) == Next::Stop) return Next::Stop;
                return Next::Go;
            }
            break;
        case ScriptSource::Kind::Process: break;
    }
    return refuse_with(unread_script_refusal(who, source), verdict);
}

// The started commands of the statement that `check_statement` checks,
// read when the first check asks, once for all of them.
const StartedReading& started_reading(const Statement& s, const Level& level) {
    StartedReading& read = *level.started;
    if (!read.read) {
        read.read = true;
        if (examines_argv(s)) {
            read.words = &s.argv;
        } else if ((read.own = examined_words(s))) {
            read.words = &*read.own;
        }
        if (read.words) read.commands = started_commands(*read.words);
    }
    return read;
}

// Scripts whose text the command does not write out (an eval, a trap, a
// shell's -c body or a program's command string made by a substitution or
// a variable; source or a shell reading a process substitution), and the
// commands that make the shell run text again from its history.
Next unread_script(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (s.dialect != ShellDialect::Posix || s.argv.empty()) return Next::Go;
    if (auto refusal = history_refusal(s.argv, s.key)) return refuse_with(std::move(refusal), verdict);
    WrittenSources sources(s);
    const Words& argv = s.argv;
    if (s.key == "eval" || s.key == "trap") {
        const std::size_t at = s.key == "eval" ? (argv.size() > 1 && argv[1] == "--" ? 2 : 1) : trap_action_index(argv);
        if (at >= argv.size()) return Next::Go;
        return judge_script_source(s.key, sources.of(argv[at]), s, level, verdict);
    }
    if ((argv[0] == "source" || argv[0] == ".") && argv.size() > 1) {
        // A file's name made by a substitution is a file, read as any file
        // given to source is; a process substitution's output is the script.
        const ScriptSource source = sources.of(argv[1]);
        if (source.kind != ScriptSource::Kind::Process) return Next::Go;
        return refuse_with(unread_script_refusal(argv[0], source), verdict);
    }
    const StartedReading& read = started_reading(s, level);
    const auto& words = read.words;
    if (!words || words->empty()) return Next::Go;
    for (const auto& c : read.commands) {
        if (c.kind != StartedCommand::Kind::Script || !c.surely_runs || c.first >= words->size()) continue;
        if (judge_script_source(c.program, sources.of((*words)[c.first]), s, level, verdict, true) == Next::Stop)
            return Next::Stop;
    }
    // A shell as the program word, named as written, whose script operand
    // is a process substitution (`bash <(curl ...)`; the redirections less
    // the substitution are left out).
    if (argv[0].find_first_of("$`") != std::string::npos || !is_body_shell(s.key)) return Next::Go;
    Words operands{argv[0]};
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& w = argv[i];
        if (looks_like_redirection(w) && !w.starts_with("<(") && !w.starts_with(">(")) {
            if (w.find_first_not_of("0123456789&<>|-") == std::string::npos) ++i;  // its target is the next word
            continue;
        }
        operands.push_back(w);
    }
    const std::size_t op = programs::shell_operand(operands, 1);
    if (op >= operands.size()) return Next::Go;
    for (std::size_t i = 1; i < op; ++i)
        if (programs::is_body_option(operands[i])) return Next::Go;  // a -c body is the script
    const ScriptSource source = sources.of(operands[op]);
    if (source.kind != ScriptSource::Kind::Process) return Next::Go;
    return refuse_with(unread_script_refusal(s.key, source), verdict);
}

// An alias definition: once alias expansion is on (a setting, posix mode, the
// front-end's own shell), a later command runs the alias's text in place of
// its first word, which no reading of the command shows. Listing aliases
// ("alias", "alias -p", "alias NAME") defines nothing.
Next alias_definition(const Statement& s, const Level&, CommandVerdict& verdict) {
    if (s.key != "alias") return Next::Go;
    for (std::size_t i = 1; i < s.argv.size(); ++i) {
        const std::string& w = s.argv[i];
        if (w.find_first_of("=$`") == std::string::npos) continue;
        verdict.block = "`alias` is blocked: an alias changes what a later command runs in a way the hook cannot read "
                        "from the command. Write out the command the alias would stand for instead.";
        return Next::Stop;
    }
    return Next::Go;
}

// The checks of a command that a statement starts (xargs CMD, find -exec
// CMD ;): a statement's checks, less the look for what it starts, which the
// words of the statement that starts it have had already.
constexpr StatementCheck kStartedCommandChecks[] = {
    git_checkout_target, find_filesystem_root, bad_commands, rust_tool_redirect, uv_run_hybrid,
};

// A started script of `kLongScript` bytes or more, proven (from `read`, its
// record, where the caller holds it).
Next prove_long_script(std::string_view script, const RuleContext& context, CommandVerdict& verdict,
                       const ShellRecord* read = nullptr) {
    if (script.size() < kLongScript || !context.prove_shell_body) return Next::Go;
    return refuse_with(context.prove_shell_body(script, read), verdict);
}

// What a Posix statement starts besides its program (eval's body, a -c body
// of a shell named among its words, the commands of xargs, find -exec, su
// -c, ssh ...): the scripts are proven, then evaluated one level deeper; the
// commands are judged at this level. A statement whose program is itself a
// shell running a body gets no checks of its own.
Next started(const Statement& s, const Level& level, CommandVerdict& verdict) {
    if (s.dialect != ShellDialect::Posix) return Next::Go;
    if (s.key == "eval") {
        prove_eval_body(s, level.context, verdict);
        return verdict.block ? Next::Stop : Next::Go;
    }
    const StartedReading& read = started_reading(s, level);
    const auto& words = read.words;
    if (!words) return Next::Go;
    const auto& commands = read.commands;
    if (commands.empty()) return Next::Go;
    prove_started_scripts(commands, level.context, verdict);
    if (verdict.block) return Next::Stop;
    // A script made by a substitution of text in the same command (a
    // heredoc read by `$(cat <<'EOF' ...)`, `$(echo ...)`) runs that text.
    for (const auto& c : commands) {
        if (c.kind != StartedCommand::Kind::Script ||
            (c.script.find('$') == std::string::npos && c.script.find('`') == std::string::npos))
            continue;
        for (const auto& inner : extract_command_substitutions(c.script)) {
            for (const auto& made : texts_printed_by(*record_of(inner, ShellDialect::Posix, level.context))) {
                // Its positional parameters and variables are the inner
                // shell's: none of them is proven.
                if (judge_script(made.text, level, verdict) == Next::Stop) return Next::Stop;
            }
        }
    }
    const bool program_shell = is_body_shell(s.key);
    bool own_body = false;
    for (const auto& c : commands) {
        if (c.kind == StartedCommand::Kind::Script) {
            if (program_shell && !own_body) {
                // The shell's own body is read with the words after it, as
                // written on the line.
                own_body = true;
                std::string text = c.script;
                for (std::size_t i = c.first + 1; i < words->size(); ++i) text += " " + (*words)[i];
                PutAside aside(level, text);
                if (prove_long_script(c.script, level.context, verdict) == Next::Stop) return Next::Stop;
                evaluate_text(text, level.context, ShellDialect::Posix, level.depth + 1, verdict, &text);
                aside.restore(verdict);
            } else {
                // A long script is handed over, to be let go once read: no
                // other check reads it after this one. Its level proves it
                // with the record it reads, once its statements let it
                // through.
                PutAside aside(level, c.script);
                std::string* owned = c.script.size() >= kLongScript
                                         ? &level.started->commands[static_cast<std::size_t>(&c - commands.data())].script
                                         : nullptr;
                evaluate_text(c.script, level.context, ShellDialect::Posix, level.depth + 1, verdict, owned,
                              owned != nullptr);
                aside.restore(verdict);
            }
        } else {
            Statement command = reading_of(s, command_argv(*words, c));
            command.dialect = ShellDialect::Posix;
            if (command.argv.empty()) continue;
            // The command as written, then as each program a glob as its
            // program word can name.
            const auto refused = [&](const Statement& reading) {
                for (const StatementCheck check : kStartedCommandChecks)
                    if (check(reading, level, verdict) == Next::Stop) break;
                return verdict.block.has_value();
            };
            if (refused(command)) return Next::Stop;
            for (const Statement& named : glob_readings(command, level.context))
                if (refused(named)) return Next::Stop;
        }
        if (verdict.block) return Next::Stop;
    }
    return own_body ? Next::Stop : Next::Go;
}

// The checks of one statement, in the order they run: the first refusal
// ends the statement and the evaluation.
constexpr StatementCheck kStatementChecks[] = {
    unread_script, started, nested_shell, trap_action, alias_definition, git_checkout_target, find_filesystem_root, bad_commands,
    rust_tool_redirect, uv_run_hybrid,
};

// The started commands of one statement, kept for its checks while it is
// checked.
class StartedScope {
   public:
    StartedScope(const Level& level, Statement& statement, bool read_again = false)
        : level_(level), outer_(std::exchange(level.started, &read_)) {
        read_.statement = &statement;
        read_.read_again = read_again;
    }
    ~StartedScope() { level_.started = outer_; }
    StartedScope(const StartedScope&) = delete;
    StartedScope& operator=(const StartedScope&) = delete;

   private:
    const Level& level_;
    StartedReading read_;
    StartedReading* outer_;
};

// Runs the checks over one statement; true when it was refused.
bool check_statement(Statement& statement, const Level& level, CommandVerdict& verdict, bool read_again = false) {
    const StartedScope started(level, statement, read_again);
    for (const StatementCheck check : kStatementChecks)
        if (check(statement, level, verdict) == Next::Stop) return verdict.block.has_value();
    return false;
}

void evaluate_scope(const ShellRecord& record, std::uint32_t scope, const RuleContext& context, unsigned depth,
                    const std::vector<FedScript>* fed, CommandVerdict& verdict, ShellRecord* own_record = nullptr);

// A substitution to evaluate one level deeper: a scope of the record, or
// (the quote-blind reading) a text found in a literal of the level.
struct Inner {
    std::size_t at = 0;
    std::uint32_t scope = kNoIndex;
    std::string text;
};

// The substitutions of a level, in text order: those bash runs, from its
// scopes and the heredoc bodies they read, and those written inside its
// quotes and comments, which are judged as commands too. A substitution
// left open is never run: bash cannot read the line that holds it.
std::vector<Inner> inner_commands(const Level& level) {
    const ShellRecord& r = level.record;
    std::vector<Inner> out;
    const auto add_scope = [&](std::uint32_t s) {
        // (A backquote's scope holds its text as bash reads it, unescaped.)
        if (!r.scopes[s].closed) return;
        out.push_back(Inner{r.scopes[s].begin, s, {}});
    };
    for (const std::uint32_t scope : level.scopes) {
        for (const std::uint32_t child : r.scopes_in(scope)) {
            const Scope& c = r.scopes[child];
            if (c.is_substitution()) {
                add_scope(child);
            } else if (c.kind == ScopeKind::HeredocBody) {
                for (const std::uint32_t inner : r.scopes_in(child))
                    if (r.scopes[inner].is_substitution()) add_scope(inner);
            }
        }
        for (const Literal& literal : r.literals_in(scope)) {
            const std::string_view text = r.view(literal.begin, literal.end);
            if (text.find_first_of("$`") == std::string_view::npos) continue;
            for (auto& inner : extract_command_substitutions(text))
                out.push_back(Inner{literal.begin, kNoIndex, inner});
        }
    }
    const auto by_place = [](const Inner& a, const Inner& b) { return a.at < b.at; };
    if (!std::is_sorted(out.begin(), out.end(), by_place)) std::stable_sort(out.begin(), out.end(), by_place);
    return out;
}

using LevelCheck = Next (*)(const Level&, CommandVerdict&);

Next substitutions(const Level& level, CommandVerdict& verdict) {
    for (const Inner& inner : inner_commands(level)) {
        if (inner.scope != kNoIndex) {
            evaluate_scope(level.record, inner.scope, level.context, level.depth + 1, nullptr, verdict);
        } else {
            evaluate_text(inner.text, level.context, level.record.dialect, level.depth + 1, verdict);
        }
        if (verdict.block) return Next::Stop;
    }
    return Next::Go;
}

// What the text feeds to a shell on its standard input is a script too.
Next fed_scripts(const Level& level, CommandVerdict& verdict) {
    if (!level.fed) return Next::Go;
    // A shell reading what a program writes into the pipe, or a process
    // substitution, runs text the command does not hold.
    if (level.record.dialect == ShellDialect::Posix)
        if (auto unread = unread_fed_script(level.record))
            return refuse_with(unread_script_refusal(unread->reader, unread->source), verdict);
    for (const auto& fed_script : *level.fed) {
        if (fed_script.python) continue;
        // A script fed inside substitutions is as deep as they make it.
        evaluate_text(fed_script.text, level.context, ShellDialect::Posix,
                      level.depth + fed_script.substitutions + 1, verdict);
        if (verdict.block) return Next::Stop;
    }
    return Next::Go;
}

Next bad_pipelines(const Level& level, CommandVerdict& verdict) {
    const RuleContext& context = level.context;
    if (!context.bad_pipelines || context.bad_pipelines->empty()) return Next::Go;
    const ShellRecord& r = level.record;
    // The statements of each pipeline of the level that has two stages or
    // more (a rule matches no other): pipeline p is stages[starts[p],
    // starts[p] + counts[p]).
    std::vector<std::uint32_t> stages;
    std::vector<std::size_t> starts;
    std::vector<std::size_t> counts;
    const auto close_pipeline = [&] {
        if (!counts.empty() && counts.back() < 2) {
            stages.resize(starts.back());
            starts.pop_back();
            counts.pop_back();
        }
    };
    for (const std::uint32_t scope : level.scopes) {
        for (const std::uint32_t index : r.statements_in(scope)) {
            const ShellStatement& st = r.statements[index];
            if (!st.piped) {
                close_pipeline();
                starts.push_back(stages.size());
                counts.push_back(0);
            }
            stages.push_back(index);
            ++counts.back();
        }
    }
    close_pipeline();
    // Each stage's words as the record reads them, read when a rule first
    // looks at the stage; a subshell's or group's stage is read from its
    // text, its statements' words together. Groups nested in groups each
    // hold the rest of the text: their texts are read within a budget of a
    // few times the text, and a stage past it is taken to match (the rule
    // refuses what the hook did not read). The rules look at the pipelines
    // one after another: only the readings of the one they look at are kept.
    std::size_t read_pipeline = counts.size();
    std::vector<std::optional<StageReadings>> read;
    std::size_t budget = 4 * r.text.size() + 4096;
    const auto reader = [&](std::size_t p, std::size_t k) -> const StageReadings* {
        if (p != read_pipeline) {
            read.clear();
            read.resize(counts[p]);
            read_pipeline = p;
        }
        if (!read[k]) {
            const std::uint32_t index = stages[starts[p] + k];
            const ShellStatement& st = r.statements[index];
            // (A stage whose readings were not all made is taken to match.)
            if (r.dialect == ShellDialect::Posix && st.opens == kNoIndex) {
                read[k] = stage_readings(read_statement(r, index));
            } else {
                const std::string_view stage = r.text_of(st);
                if (stage.size() > budget) return nullptr;
                budget -= stage.size();
                read[k] = stage_readings(stage, r.dialect);
            }
        }
        return read[k] ? &*read[k] : nullptr;
    };
    const std::string_view text = r.text_of(r.scopes[level.scope]);
    return refuse_with(
        match_bad_pipeline_stages(counts, reader, text, *context.bad_pipelines, verdict, context.hook_log), verdict);
}

// Every word of a level, its substitutions' included, in text order: the
// record's words of Posix text, the text's words split at blanks and
// operators in the other dialects.
Words level_words(const Level& level) {
    const ShellRecord& r = level.record;
    if (r.dialect != ShellDialect::Posix) return split_command_words(r.text_of(r.scopes[level.scope]), r.dialect);
    // The level's scope and every scope inside it.
    std::vector<std::uint32_t> scopes{level.scope};
    for (std::size_t k = 0; k < scopes.size(); ++k)
        for (const std::uint32_t child : r.scopes_in(scopes[k])) scopes.push_back(child);
    std::vector<PosixWord> all;
    for (const std::uint32_t scope : scopes)
        for (const std::uint32_t index : r.statements_in(scope)) {
            auto words = posix_words(r, r.statements[index]);
            for (auto& w : words) {
                w.begin += r.statements[index].begin;
                if (w.kind == PosixWord::Kind::Word) all.push_back(std::move(w));
            }
        }
    std::stable_sort(all.begin(), all.end(), [](const PosixWord& a, const PosixWord& b) { return a.begin < b.begin; });
    Words out;
    out.reserve(all.size());
    for (auto& w : all) out.push_back(std::move(w.text));
    return out;
}

// GitHub CI rules (heredoc bodies are data, so never read).
Next gh_ci_rules(const Level& level, CommandVerdict& verdict) {
    const ShellRecord& r = level.record;
    const std::string_view text = r.text_of(r.scopes[level.scope]);
    if (!may_run_gh(text)) return Next::Go;
    if (!level.context.pr_wait_fail_fast) return Next::Go;
    {
        std::vector<Statement> read;
        for (const std::uint32_t index : level.statements)
            if (auto statement = level.read(index)) read.push_back(std::move(*statement));
        if (auto refusal = check_gh_watch_commands(read, text)) return refuse_with(std::move(refusal), verdict);
    }
    if (!has_polling_loop(r, level.scopes)) return Next::Go;
    std::vector<Words> substituted;
    for (const Inner& inner : inner_commands(level)) {
        if (inner.scope == kNoIndex) {
            substituted.push_back(normalized_argv(inner.text, r.dialect));
            continue;
        }
        const auto inside = r.statements_in(inner.scope);
        if (!inside.empty()) substituted.push_back(read_statement(r, inside.front()).argv);
    }
    return refuse_with(check_pr_polling_loop(substituted, level_words(level)), verdict);
}

// The refusal of a statement whose brace expansion makes more words than the
// hook reads.
constexpr std::string_view kBracesCutText =
    "Blocked: a word of the command expands into more words than the hook reads (a brace expansion such as "
    "{1..100000} or {a,b}{a,b}{a,b}..., or groups nested more than eight deep), so what runs could not be checked. "
    "Write the words out, or make them with a loop.";

// The refusal of a long statement that bash may split at IFS expansions in
// more ways than the hook reads.
constexpr std::string_view kReadingsCutText =
    "Blocked: the command holds unquoted $IFS expansions in a statement too long for the hook to read every way "
    "bash may split it, so what runs could not be checked. Write the separators out, or split the command.";

// The statements, each through the statement checks in order.
Next statements(const Level& level, CommandVerdict& verdict) {
    const RuleContext& context = level.context;
    for (const std::uint32_t index : level.statements) {
        std::optional<Statement> read = level.read(index);
        if (!read) continue;
        Statement& record = *read;
        if (record.braces_cut) return refuse_with(std::string(kBracesCutText), verdict);
        if (record.readings_cut) return refuse_with(std::string(kReadingsCutText), verdict);
        if (record.argv.empty()) {
            // Wrappers the look-through could not read may still start a
            // shell or a command among their words.
            const StartedScope reading(level, record, true);
            if (started(record, level, verdict) == Next::Stop && verdict.block) return Next::Stop;
            continue;
        }
        if (check_statement(record, level, verdict, true)) return Next::Stop;
        // A glob as the program word runs whatever file it names: it is
        // judged as each program the rules know that it can name.
        for (Statement& named : glob_readings(record, context))
            if (check_statement(named, level, verdict)) return Next::Stop;
        // Where bash may split a word at an IFS expansion (`bash${IFS}-c …`),
        // each reading of the words is judged as a statement too.
        for (const Words& reading : record.ifs_readings) {
            if (reading.empty()) continue;
            Statement split = reading_of(record, reading);
            if (check_statement(split, level, verdict)) return Next::Stop;
        }
    }
    return Next::Go;
}

// bash decodes a $'...' string and reads the decoding again where the
// record reads the string as written: what runs there was not read.
std::string unread_text_refusal(const ReadFault& fault) {
    return "Blocked: the command holds " + std::string(fault.reason) +
           " (a $'...' string inside a \"$((\" that bash runs as a command substitution, a ${...} or arithmetic, "
           "which bash decodes and then reads again), so what it runs could not be checked. Write the text it "
           "stands for plainly, or quote it with '...' or \"...\".";
}

// A text nested past the cap is not read, so it is refused whole: no search
// of it for words finds what its expansions make or `find -delete` does.
void past_depth_cap(unsigned depth, CommandVerdict& verdict) {
    verdict.notes.push_back("substitution recursion depth " + std::to_string(depth) + " exceeds cap " +
                            std::to_string(kEvaluationDepthCap) + "; refusing the remainder of the command");
    verdict.block = nesting_too_deep_text();
}

// The checks of a level, in the order they run: the first refusal ends the
// evaluation.
constexpr LevelCheck kLevelChecks[] = {substitutions, fed_scripts, bad_pipelines, gh_ci_rules, statements};

void evaluate_scope(const ShellRecord& record, std::uint32_t scope, const RuleContext& context, unsigned depth,
                    const std::vector<FedScript>* fed, CommandVerdict& verdict, ShellRecord* own_record) {
    if (depth > kEvaluationDepthCap) {
        past_depth_cap(depth, verdict);
        return;
    }
    Level level{context, record, scope, depth, fed, record.level_scopes(scope), record.level_statements(scope)};
    level.own_record = own_record;
    for (const LevelCheck check : kLevelChecks)
        if (check(level, verdict) == Next::Stop) return;
}

// One text read as a script of its own (the command as written, a nested
// shell's body, a script fed to a shell): its record, read once, and the
// scripts it feeds to interpreters (Posix; read from the record when none
// are given), evaluated from its top scope. `own` is the record when the
// evaluation alone holds it; `prove` as `evaluate_text` has it.
void evaluate_read(std::string_view text, const ShellRecord& record, const std::vector<FedScript>* fed,
                   const RuleContext& context, unsigned depth, CommandVerdict& verdict, std::string* owned = nullptr,
                   ShellRecord* own = nullptr, bool prove = false) {
    if (depth > kEvaluationDepthCap) {
        past_depth_cap(depth, verdict);
        return;
    }
    // Canary, at every depth, heredoc bodies included; bash removes line
    // continuations before it reads the text.
    const bool as_it_stands = record.text == text;
    auto refusal = check_bad_cmd_canary(text);
    if (!refusal && !as_it_stands) refusal = check_bad_cmd_canary(record.text);
    if (!refusal && record.fault && record.fault->runs_unread) refusal = unread_text_refusal(*record.fault);
    if (refusal) {
        verdict.block = std::move(refusal);
        return;
    }
    // A record read from the text as it stands can be read again from its
    // own text.
    if (!as_it_stands) own = nullptr;
    // A text read as it stands is proven from its record once the level has
    // judged it (a refusal deeper down ends the evaluation first); any other
    // text is proven before it is let go.
    if (prove && !as_it_stands) {
        if (prove_long_script(text, context, verdict) == Next::Stop) return;
        prove = false;
    }
    // The record is read from here on: a text handed over is let go (a long
    // script of a deep nest is held once, by its record).
    if (owned) std::string().swap(*owned);
    std::vector<FedScript> own_fed;
    if (!fed && record.dialect == ShellDialect::Posix) {
        own_fed = scripts_fed_to_interpreters(record);
        fed = &own_fed;
    }
    evaluate_scope(record, 0, context, depth, fed, verdict, own);
    if (prove && !verdict.block) prove_long_script(record.text, context, verdict, &record);
}

void evaluate_text(std::string_view text, const RuleContext& context, ShellDialect dialect, unsigned depth,
                   CommandVerdict& verdict, std::string* owned, bool prove) {
    if (depth > kEvaluationDepthCap) {
        evaluate_read(text, ShellRecord{}, nullptr, context, depth, verdict);
        return;
    }
    // A long script handed over is read into a record of its own, which
    // its levels let go while they judge a long script deeper.
    if (owned && context.records)
        if (const auto own = context.records->take(text, dialect)) {
            evaluate_read(text, *own, nullptr, context, depth, verdict, owned, own.get(), prove);
            return;
        }
    evaluate_read(text, *record_of(text, dialect, context), nullptr, context, depth, verdict, owned, nullptr, prove);
}

}  // namespace

std::string nesting_too_deep_text() {
    return "Blocked: the command nests commands more than " + std::to_string(kEvaluationDepthCap) +
           " levels deep (command or process substitutions, backquotes, eval, shell -c bodies, scripts fed to a "
           "shell), and the hook does not read past that depth, so what runs there could not be checked. Flatten "
           "the command: run the inner commands first, or as tool calls of their own.";
}

void evaluate_command(std::string_view text, const ShellRecord& record, const std::vector<FedScript>* fed,
                      const RuleContext& context, CommandVerdict& verdict, unsigned depth, ShellRecord* lent) {
    if (depth == 0) start_script_proofs();
    evaluate_read(text, record, fed, context, depth, verdict, nullptr, lent == &record ? lent : nullptr);
}

}  // namespace quor::rules
