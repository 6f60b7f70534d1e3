#include "rules/gate_statements.hpp"

#include "base/text.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_record.hpp"

namespace quor::rules {

namespace {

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

GateStatements split_gate_statements(std::string_view text) {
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
    if (!result.construct && r.fault) {
        if (r.fault->reason == "unterminated single quote") result.construct = "an unterminated single quote";
        if (r.fault->reason == "unterminated double quote") result.construct = "an unterminated double quote";
    }
    if (result.construct) return result;

    for (const std::uint32_t index : r.statements_in(0)) {
        const std::string_view statement = trim_ws(r.text_of(r.statements[index]));
        if (!statement.empty()) result.statements.emplace_back(statement);
    }
    return result;
}

}  // namespace quor::rules
