#include "rules/gate_statements.hpp"

#include "base/text.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_lexer.hpp"

namespace quor::rules {

namespace {

void flush(std::string& buffer, std::vector<std::string>& statements) {
    const auto trimmed = trim_ws(buffer);
    if (!trimmed.empty()) statements.emplace_back(trimmed);
    buffer.clear();
}

}  // namespace

GateStatements split_gate_statements(std::string_view text) {
    GateStatements result;
    std::string buffer;
    const auto refuse = [&](std::string_view construct) {
        result.construct = construct;
        return result;
    };
    // bash's quotes and escapes, a $'...' string after an odd run of "$";
    // the gate knows no comments.
    static constexpr LexRules kGateRules{[] {
        LexPolicy policy;
        policy.comments = CommentStart::Never;
        return policy;
    }()};
    ShellCursor cursor(text, kGateRules);
    for (LexUnit u; cursor.next(u);) {
        const std::size_t i = u.begin;
        const std::string_view raw = text.substr(i, u.end - i);
        if (u.kind == UnitKind::Quoted && u.quote == Quoting::Double) {
            if (auto construct = gate_construct_at(text, i)) return refuse(*construct);
        }
        if (u.kind != UnitKind::Plain) {
            buffer.append(raw);
            continue;
        }
        const char c = u.c;
        const bool has_next = i + 1 < text.size();
        const char next = has_next ? text[i + 1] : '\0';
        switch (c) {
            case '\n': case '\r': case ';':
                flush(buffer, result.statements);
                break;
            case '|':
                flush(buffer, result.statements);
                if (next == '|') cursor.resume_at(i + 2);
                break;
            case '&': {
                const auto trimmed = trim_ws_end(buffer);
                const char last = trimmed.empty() ? '\0' : trimmed.back();
                if (last == '<' || last == '>' || next == '>') {
                    buffer.push_back('&');
                } else {
                    flush(buffer, result.statements);
                    if (next == '&') cursor.resume_at(i + 2);
                }
                break;
            }
            case '$':
                if (auto construct = gate_construct_at(text, i)) return refuse(*construct);
                buffer.push_back('$');
                break;
            case '<': case '>':
                if (next == '(') return refuse("process substitution");
                buffer.push_back(c);
                break;
            case '`':
                return refuse("backtick command substitution");
            case '(':
                return refuse(next == '(' ? "arithmetic evaluation" : "a subshell");
            case '{':
                if (is_blank(buffer) && has_next) {
                    const auto step = utf8_step(text, i + 1);
                    if (step.valid && is_unicode_whitespace(step.value)) return refuse("a brace group");
                }
                buffer.push_back('{');
                break;
            default:
                buffer.push_back(c);
                break;
        }
    }
    switch (cursor.quoting()) {
        case Quoting::Single:
        case Quoting::AnsiC: return refuse("an unterminated single quote");
        case Quoting::Double: return refuse("an unterminated double quote");
        default: break;
    }
    flush(buffer, result.statements);
    return result;
}

}  // namespace quor::rules
