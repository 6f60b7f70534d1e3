// Where a script's text comes from when the command does not write it out.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "rules/script_sources.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using Kind = ScriptSource::Kind;

// Each case pairs a written word with the source word_source should report: command output for "$(
// )" or backquotes, a process substitution, or a variable name, with its braces kept as in
// "{B:-ls}". An empty ScriptSource means no source, as for single quotes, escapes, "$'...'",
// arithmetic, a quoted "<(", text after the variable, or a literal word before the substitution.
TEST(ScriptSources, WhatStandsBeforeTheFirstLiteral) {
    const std::pair<std::string, ScriptSource> cases[] = {
        {"\"$(ssh-agent -s)\"", {Kind::Output, "ssh-agent -s"}},
        {"\" $(a (b) c)x\"", {Kind::Output, "a (b) c"}},
        {"`pyenv init -`", {Kind::Output, "pyenv init -"}},
        {"<(kubectl completion bash)", {Kind::Process, "kubectl completion bash"}},
        {"\"$B\"", {Kind::Variable, "B"}},
        {"${B:-ls}", {Kind::Variable, "{B:-ls}"}},
        {"\"$1\"", {Kind::Variable, "1"}},
        {"\"$@\"", {Kind::Variable, "@"}},
        {"\"$DIR/run.sh\"", {}},
        {"$B\"\"", {Kind::Variable, "B"}},
        {"'$(id)'", {}},
        {"\\$B", {}},
        {"\"\\$B\"", {}},
        {"$'rm x'", {}},
        {"\"<(x)\"", {}},
        {"$((1+2))", {}},
        {"make $(nproc)", {}},
    };
    for (const auto& [written, source] : cases) {
        // All cases share one EXPECT, so the trace names the word of the case that failed.
        SCOPED_TRACE(written);
        EXPECT_EQ(word_source(written), source);
    }
}

// The value of the variable a statement uses, where the text holds it for
// sure; the use is the last statement.
TEST(ScriptSources, ProvenLiterals) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"B='rm -rf $X/a'; bash -c \"$B\"", "rm -rf $X/a"},
        {"B=\"make test\" C=1\nD=$(x); bash -c \"${B}\"", "make test"},
        {"B=a; B=b; bash -c \"$B\"", std::nullopt},
        {"B=$X; bash -c \"$B\"", std::nullopt},
        {"B=~/x; bash -c \"$B\"", std::nullopt},
        {"B=a && bash -c \"$B\"", "a"},
        {"x || B=a; bash -c \"$B\"", std::nullopt},
        {"B=a | x; bash -c \"$B\"", std::nullopt},
        {"B=a; cd x; bash -c \"$B\"", std::nullopt},
        {"B=a; N=B; bash -c \"$B\"", std::nullopt},
        {"B+=a; bash -c \"$B\"", std::nullopt},
        {"bash -c \"$B\"", std::nullopt},
    };
    for (const auto& [command, value] : cases) {
        SCOPED_TRACE(quoted_form(command));
        const ShellRecord record = read_shell_record(command);
        const auto top = record.statements_in(0);
        // Stops this case before top.back() would be called on an empty list.
        ASSERT_FALSE(top.empty());
        // B has no proven value when it is assigned twice, built from another value, set behind
        // "||", a pipe or an intervening statement, or appended to. A "&&" before the use keeps
        // the value.
        EXPECT_EQ(proven_literal(record, top.back(), "B"), value);
    }
}

}  // namespace
}  // namespace quor::rules
