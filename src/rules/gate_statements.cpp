#include "rules/gate_statements.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "shell/posix_words.hpp"
#include "shell/lexer.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::rules {

using shell::Expansion;
using shell::ExpansionKind;
using shell::HeredocBody;
using shell::HeredocOperator;
using shell::Op;
using shell::PartKind;
using shell::ShellDialect;
using shell::ShellRecord;
using shell::ShellStatement;
using shell::ShellWord;
using shell::Token;
using shell::WordPart;
using shell::gate_construct_at;
using shell::is_name_char;
using shell::is_name_start_char;
using shell::kNoIndex;
using shell::read_shell_record;

namespace {

// Bash runs the prompts, reads BASH_ENV, ENV, SHELLOPTS and BASHOPTS in the
// shells it starts, and evaluates a value assigned to its own integer
// variables as arithmetic (a name in it may hold a subscript with a command
// substitution): SECONDS and BASHPID do so for an element or "+=".
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kGuardedVariables = {{
    {"OPTIND", "an assignment to `OPTIND`"},
    {"RANDOM", "an assignment to `RANDOM`"},
    {"SRANDOM", "an assignment to `SRANDOM`"},
    {"HISTCMD", "an assignment to `HISTCMD`"},
    {"SECONDS", "an assignment to `SECONDS`"},
    {"BASHPID", "an assignment to `BASHPID`"},
    {"PS0", "an assignment to `PS0`"},
    {"PS1", "an assignment to `PS1`"},
    {"PS2", "an assignment to `PS2`"},
    {"PS3", "an assignment to `PS3`"},
    {"PS4", "an assignment to `PS4`"},
    {"PROMPT_COMMAND", "an assignment to `PROMPT_COMMAND`"},
    {"BASH_ENV", "an assignment to `BASH_ENV`"},
    {"ENV", "an assignment to `ENV`"},
    {"SHELLOPTS", "an assignment to `SHELLOPTS`"},
    {"BASHOPTS", "an assignment to `BASHOPTS`"},
}};

constexpr std::string_view kOtherParameter = "a parameter expansion other than `$NAME` or `${NAME}`";

bool is_name(std::string_view s) {
    if (s.empty() || !is_name_start_char(s.front())) return false;
    return std::all_of(s.begin() + 1, s.end(), is_name_char);
}

// $NAME or ${NAME}: what bash puts in its place is the variable's value,
// nothing evaluated.
bool is_plain_parameter(std::string_view t) {
    if (t.starts_with("${") && t.ends_with('}')) return is_name(t.substr(2, t.size() - 3));
    return t.starts_with('$') && is_name(t.substr(1));
}

void note(GateExpansions& into, std::string_view construct) {
    if (!into.construct) into.construct = construct;
}

// Unquoted characters that stand for themselves until bash expands them.
void read_unquoted(std::string_view t, GateExpansions& into) {
    for (const char c : t) {
        if (c == '~') into.plain = true;
        if (c == '*' || c == '?' || c == '[' || c == '(') note(into, "pathname expansion");
        if (c == '{') note(into, "brace expansion");
    }
}

void read_part(const ShellRecord& r, const WordPart& part, GateExpansions& into) {
    const std::string_view t = r.text_of(part);
    switch (part.kind) {
        case PartKind::Literal:
            if (!part.quoted) read_unquoted(t, into);
            break;
        case PartKind::Escaped:
        case PartKind::Single:
        case PartKind::AnsiC:
            break;
        case PartKind::Double:
            // Its pieces follow it; $"..." is looked up in a message catalog.
            if (t.starts_with('$')) note(into, "a locale-translated string");
            break;
        case PartKind::Parameter:
            if (is_plain_parameter(t)) {
                into.plain = true;
            } else {
                note(into, gate_construct_at(r.text, part.begin).value_or(kOtherParameter));
            }
            break;
        case PartKind::Process: note(into, "process substitution"); break;
        default: note(into, gate_construct_at(r.text, part.begin).value_or("command substitution")); break;
    }
}

// A word's decoding with its backslashes kept: its escapes and $'...'
// strings as written.
std::string text_keeping_backslashes(const ShellRecord& r, const ShellWord& w) {
    std::string out;
    for (const WordPart& part : r.parts_of(w))
        out.append(part.kind == PartKind::Escaped || part.kind == PartKind::AnsiC ? r.text_of(part)
                                                                                : r.value_of(w, part));
    return out;
}

GateWord gate_word(const ShellRecord& r, const ShellWord& w, ShellDialect dialect) {
    GateWord out;
    out.text = dialect == ShellDialect::Posix ? std::string(r.value_of(w)) : text_keeping_backslashes(r, w);
    out.written = std::string(r.text_of(w));
    out.target = w.redirection != kNoIndex;
    out.role = w.role;
    const auto parts = r.parts_of(w);
    if (parts.empty()) return out;

    for (const WordPart& part : parts) read_part(r, part, out.whole);

    const auto assignment = r.assignment_of(w);
    if (!assignment) return out;
    out.assigned = std::string(assignment->name);
    if (assignment->index) out.subscript = std::string(*assignment->index);
    // What the value expands: the pieces from the "=" on.
    const std::uint32_t value_at = r.value_at(w);
    for (const WordPart& part : parts) {
        if (part.end <= value_at) continue;
        if (part.begin < value_at) {
            read_unquoted(r.view(value_at, part.end), out.value);
        } else {
            read_part(r, part, out.value);
        }
    }
    return out;
}

// The first ${NAME=...} or ${NAME:=...} in [begin, end) that assigns a
// guarded variable.
std::optional<std::string_view> guarded_default(std::string_view text, std::size_t begin, std::size_t end) {
    text = text.substr(0, end);
    for (std::size_t p = text.find("${", begin); p != std::string_view::npos; p = text.find("${", p + 2)) {
        std::size_t k = p + 2;
        while (k < end && is_name_char(text[k])) ++k;
        const std::string_view name = text.substr(p + 2, k - p - 2);
        if (k < end && text[k] == ':') ++k;
        if (k < end && text[k] == '=')
            if (auto guarded = guarded_assignment(name)) return guarded;
    }
    return std::nullopt;
}

// A statement that opens a brace group: "{" alone, or followed by white
// space.
bool opens_brace_group(std::string_view statement) {
    statement = trim_ws(statement);
    if (!statement.starts_with('{')) return false;
    if (statement.size() == 1) return true;
    const auto step = utf8_step(statement, 1);
    return step.valid && is_unicode_whitespace(step.value);
}

}  // namespace

GateStatements split_gate_statements(std::string_view text, ShellDialect dialect) {
    GateStatements result;
    // bash's reading, with no comments: the gate knows none.
    const ShellRecord r = read_shell_record(text, ShellDialect::Posix, {.comments = false});
    const std::string_view read = r.text;

    // The constructs that run what the gate cannot see, the first in text
    // order; an open quote is found only at the end of the text.
    std::optional<std::size_t> at;
    const auto consider = [&](std::size_t pos, std::string_view construct) {
        if (at && *at <= pos) return;
        at = pos;
        result.construct = construct;
    };
    for (const Expansion& e : r.expansions) {
        if (at && *at <= e.begin) break;
        if (e.kind == ExpansionKind::Process) {
            consider(e.begin, "process substitution");
        } else if (read[e.begin] == '(') {
            consider(e.begin, "arithmetic evaluation");  // (( ... )) as a command
        } else if (auto construct = gate_construct_at(read, e.begin)) {
            consider(e.begin, *construct);
        }
    }
    for (const Token& t : r.tokens) {
        if (at && *at <= t.begin) break;
        if (t.op == Op::Open) {
            const bool doubled = t.begin + 1 < read.size() && read[t.begin + 1] == '(';
            consider(t.begin, doubled ? "arithmetic evaluation" : "a subshell");
        }
        if (t.op == Op::Arithmetic) consider(t.begin, "arithmetic evaluation");
    }
    for (const ShellStatement& st : r.statements)
        if (opens_brace_group(r.text_of(st))) consider(st.begin, "a brace group");
    // An assignment through a parameter expansion, at any level; each
    // character is looked at once.
    std::size_t scanned = 0;
    for (const Expansion& e : r.expansions) {
        if (at && *at <= e.begin) break;
        if (e.kind != ExpansionKind::Parameter || e.end <= scanned) continue;
        const std::size_t from = std::max<std::size_t>(e.begin, scanned);
        scanned = e.end;
        if (auto guarded = guarded_default(read, from, e.end)) {
            consider(e.begin, *guarded);
            break;
        }
    }
    if (!result.construct && r.fault) {
        if (r.fault->reason == "unterminated single quote") result.construct = "an unterminated single quote";
        if (r.fault->reason == "unterminated double quote") result.construct = "an unterminated double quote";
    }
    if (result.construct) return result;

    // The statements whose heredoc body bash expands something in.
    std::vector<std::size_t> expanding;
    for (const HeredocOperator& op : r.operators) {
        if (!op.body) continue;
        const HeredocBody& body = r.bodies[*op.body];
        if (!body.quoted_delimiter &&
            read.substr(body.begin, body.content_end - body.begin).find_first_of("$`") != std::string_view::npos)
            expanding.push_back(op.statement);
    }
    std::sort(expanding.begin(), expanding.end());
    for (const std::uint32_t index : r.statements_in(0)) {
        const ShellStatement& st = r.statements[index];
        const std::string_view text = trim_ws(r.text_of(st));
        if (text.empty()) continue;
        GateStatement& statement = result.statements.emplace_back();
        statement.text = std::string(text);
        for (const std::uint32_t w : r.words_of(st)) statement.words.push_back(gate_word(r, r.words[w], dialect));
        statement.expanding_body = std::binary_search(expanding.begin(), expanding.end(), index);
    }
    return result;
}

std::optional<std::string_view> guarded_assignment(std::string_view name) {
    for (const auto& [guarded, reason] : kGuardedVariables)
        if (guarded == name) return reason;
    return std::nullopt;
}

}  // namespace quor::rules
