#include "hook/gate.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"
#include "hook/hook_log.hpp"
#include "hook/verdicts.hpp"
#include "platform/stdio.hpp"
#include "rules/gate_statements.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_text.hpp"

namespace quor::hook {

namespace {

constexpr std::array<std::string_view, 17> kCompoundKeywords = {
    "if",   "fi",   "do",   "in",    "for",   "then",   "else",   "elif",     "done",
    "case", "esac", "time", "while", "until", "select", "coproc", "function"};

constexpr std::array<std::string_view, 7> kPassingBuiltins = {":", "cd", "set", "true", "unset", "false", "export"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
    for (auto w : words)
        if (w == word) return true;
    return false;
}

std::string construct_reason(std::string_view construct) {
    return "the command uses " + std::string(construct) + ", which runs a program the gate cannot see or wrap";
}

// Builtins that evaluate what a variable holds: let (arithmetic), unset of
// an array element (its subscript), set turning tracing on (PS4 is expanded).
std::optional<std::string> builtin_construct(std::string_view name, const rules::Words& words, std::size_t first) {
    if (name == "let") return construct_reason("arithmetic evaluation");
    if (name == "unset") {
        for (std::size_t i = first + 1; i < words.size(); ++i)
            if (words[i].find('[') != std::string::npos)
                return construct_reason("an array subscript, offset or indirect expansion");
    }
    if (name == "set") {
        for (std::size_t i = first + 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "--") break;  // the positional parameters follow
            const bool flags = w.size() > 1 && w[0] == '-' && w[1] != '-';
            if ((flags && (w.find('x') != std::string::npos || w == "-oxtrace")) ||
                (w == "-o" && i + 1 < words.size() && words[i + 1] == "xtrace"))
                return construct_reason("shell tracing");
        }
    }
    return std::nullopt;
}

// Why a statement does not pass, or nothing.
std::optional<std::string> statement_reason(const std::string& statement, const std::string& prefix) {
    auto words = rules::split_words(statement);
    std::size_t first = 0;
    while (first < words.size() && rules::is_env_assignment(words[first])) ++first;
    if (first == words.size()) return std::nullopt;

    std::string_view name = words[first];
    while (!name.empty() && (name.front() == '\'' || name.front() == '"')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '\'' || name.back() == '"')) name.remove_suffix(1);
    if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos) name.remove_prefix(sep + 1);

    if (auto construct = builtin_construct(name, words, first)) return construct;

    if (contains(kCompoundKeywords, ascii_lowercase(name)))
        return "`" + std::string(name) + "` introduces a compound command; the gate cannot prove every branch is wrapped";
    if (contains(kPassingBuiltins, name) || name == prefix) return std::nullopt;
    return "`" + std::string(name) + "` was not invoked through `" + prefix + "`";
}

}  // namespace

bool is_shell_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    return name == "cmd" || name == "bash" || name == "pwsh" || name == "shell" || name == "powershell" ||
           name == "commandprompt" || name == "shell_command";
}

std::optional<std::string> check_command_gate(std::string_view command) {
    const std::string prefix = command_gate_prefix();
    const rules::GateStatements lexed = rules::split_gate_statements(command);

    std::optional<std::string> reason;
    if (lexed.construct) {
        reason = construct_reason(*lexed.construct);
    } else if (lexed.statements.empty()) {
        reason = "the command decomposed to no runnable statement";
    } else {
        for (const auto& statement : lexed.statements) {
            reason = statement_reason(statement, prefix);
            if (reason) break;
        }
    }
    if (!reason) return std::nullopt;
    return "Blocked by the quor command gate: " + *reason + ". Every command in this session must run as `" + prefix +
           " <command>`, one simple statement per tool call \xE2\x80\x94 no `&&`, `;`, `|`, command substitution, or "
           "control flow. Split compound work into separate tool calls.";
}

void emit_gate_block(std::string_view message) {
    const std::string tagged = "[quor cmd-gate] " + std::string(message);
    append_hook_log("GATE-BLOCKED: " + tagged);
    write_verdict(build_deny_output(message));
    platform::write_stderr(tagged + "\n");
}

}  // namespace quor::hook
