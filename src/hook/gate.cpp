#include "hook/gate.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "hook/hook_log.hpp"
#include "hook/verdicts.hpp"
#include "platform/stdio.hpp"
#include "programs/table.hpp"
#include "rules/gate_statements.hpp"

namespace quor::hook {

using shell::WordRole;

namespace {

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

constexpr std::string_view kMisplacedExpansion = "an expansion outside an assignment value or the operand of `cd`";

// Builtins that evaluate what a variable holds or change how the shell runs
// what follows: let (arithmetic), unset of an array element (its
// subscript), set turning tracing on (PS4 is expanded), reading
// assignments after a command's name or keeping a history list. The words are read with their quotes
// removed.
std::optional<std::string> builtin_construct(std::string_view name, const std::vector<rules::GateWord>& words,
                                             std::size_t first) {
    if (name == "let") return construct_reason("arithmetic evaluation");
    if (name == "unset") {
        for (std::size_t i = first + 1; i < words.size(); ++i)
            if (!words[i].target && words[i].text.find('[') != std::string::npos)
                return construct_reason("an array subscript, offset or indirect expansion");
    }
    if (name == "set") {
        // Its options as its row reads them: tracing (-x, -o xtrace),
        // keyword assignments (-k, -o keyword) or the history list
        // (-o history) turned on.
        std::vector<std::string> texts;
        for (std::size_t i = first; i < words.size(); ++i)
            if (!words[i].target) texts.push_back(words[i].text);
        for (const programs::OptionRead& o : programs::options_of(texts, 1, programs::program_named("set")->grammar).options) {
            if (o.sign != '-') continue;
            if (o.letter == 'x' || (o.letter == 'o' && o.value == "xtrace")) return construct_reason("shell tracing");
            if (o.letter == 'k' || (o.letter == 'o' && o.value == "keyword"))
                return construct_reason("keyword assignments");
            // With the history list on, bash runs earlier text again or
            // expands `!` words from it.
            if (o.letter == 'o' && o.value == "history") return construct_reason("shell history");
        }
    }
    return std::nullopt;
}

// Why assigning a variable does not pass: a guarded variable, or a
// subscript other than digits (bash evaluates it as arithmetic).
std::optional<std::string> target_reason(std::string_view name, std::optional<std::string_view> subscript) {
    if (auto guarded = rules::guarded_assignment(name)) return construct_reason(*guarded);
    if (subscript && (subscript->empty() || !std::all_of(subscript->begin(), subscript->end(),
                                                         [](char c) { return c >= '0' && c <= '9'; })))
        return construct_reason("an array subscript, offset or indirect expansion");
    return std::nullopt;
}

// Why an assignment word does not pass: its target, or (`value`) an
// expansion in its value other than a plain one.
std::optional<std::string> assignment_reason(const rules::GateWord& word, bool value) {
    if (auto reason = target_reason(word.assigned, word.subscript)) return reason;
    if (value && word.value.construct) return construct_reason(*word.value.construct);
    return std::nullopt;
}

// Why an argument or redirection target of a builtin does not pass: an
// expansion, where `plain_allowed` a plain one excepted.
std::optional<std::string> word_reason(const rules::GateExpansions& expansions, bool plain_allowed) {
    if (expansions.construct) return construct_reason(*expansions.construct);
    if (expansions.plain && !plain_allowed) return construct_reason(kMisplacedExpansion);
    return std::nullopt;
}

// Why a statement does not pass, or nothing. A statement runs the wrapper,
// or a builtin the gate lets through whose every word bash expands to what
// is written (a plain $NAME, ${NAME} or ~ only in an assignment's value and
// in the operand of cd).
std::optional<std::string> statement_reason(const rules::GateStatement& statement, const std::string& prefix) {
    const std::vector<rules::GateWord>& words = statement.words;
    // The leading assignments (redirections may stand among them).
    std::size_t first = 0;
    while (first < words.size() && (words[first].target || words[first].role == WordRole::Assignment)) ++first;
    // Before the wrapper only the names matter: it sees the rest.
    const auto leading = [&](bool wrapped) -> std::optional<std::string> {
        for (std::size_t i = 0; i < first; ++i) {
            if (words[i].target && wrapped) continue;
            auto reason = words[i].target ? word_reason(words[i].whole, false) : assignment_reason(words[i], !wrapped);
            if (reason) return reason;
        }
        return std::nullopt;
    };
    if (first == words.size()) {
        if (auto reason = leading(false)) return reason;
        if (statement.expanding_body) return construct_reason(kMisplacedExpansion);
        return std::nullopt;
    }

    // The program: a word bash passes as written (any folder before the
    // wrapper's name), or one named as written in the refusal.
    const rules::GateWord& program = words[first];
    const bool literal = !program.whole.construct && !program.whole.plain;
    std::string_view name = literal ? program.text : program.written;
    std::string_view base = name;
    if (const auto sep = base.find_last_of("/\\"); literal && sep != std::string_view::npos)
        base.remove_prefix(sep + 1);

    if (literal && base == prefix) return leading(true);
    if (auto reason = leading(false)) return reason;
    if (auto construct = builtin_construct(name, words, first)) return construct;

    if (program.role == WordRole::Reserved)
        return "`" + std::string(name) + "` introduces a compound command; the gate cannot prove every branch is wrapped";
    if (!literal || !contains(kPassingBuiltins, name))
        return "`" + std::string(base) + "` was not invoked through `" + prefix + "`";

    const bool cd = name == "cd";
    const bool export_ = name == "export";
    for (std::size_t i = first + 1; i < words.size(); ++i) {
        const rules::GateWord& w = words[i];
        std::optional<std::string> reason;
        if (w.target) {
            reason = word_reason(w.whole, false);
        } else if (export_ && !w.assigned.empty()) {
            reason = assignment_reason(w, true);
        } else {
            reason = word_reason(w.whole, cd);
            // export assigns what its argument reads once quotes are gone
            // ('PS4=...', "A"=1).
            if (const auto start = export_ ? shell::assignment_form(w.text) : std::nullopt; start && !reason)
                reason = target_reason(start->name, start->index);
        }
        if (reason) return reason;
    }
    if (statement.expanding_body) return construct_reason(kMisplacedExpansion);
    return std::nullopt;
}

}  // namespace

bool is_shell_tool(std::string_view tool_name) {
    const std::string name = ascii_lowercase(tool_name);
    return name == "cmd" || name == "bash" || name == "pwsh" || name == "shell" || name == "powershell" ||
           name == "commandprompt" || name == "shell_command";
}

std::optional<std::string> check_command_gate(std::string_view command, shell::ShellDialect dialect) {
    const std::string prefix = command_gate_prefix();
    const rules::GateStatements lexed = rules::split_gate_statements(command, dialect);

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
