#pragma once
// Test support for the rules and the guards: a hook-log sink that collects,
// a configured rule read from its JSON entry, and the shared fixtures (environment variables set for one test, temporary
// folders) under the names these tests use.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/line_sink.hpp"
#include "rules/evaluator.hpp"
#include "rules/removal_only.hpp"
#include "rules/rule_parse.hpp"
#include "rules/statement.hpp"
#include "helpers/fixtures.hpp"
#include "shell/record.hpp"

namespace quor::test {

using namespace shell;

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// Collects the messages written to a hook log.
struct LogLines {
    std::vector<std::string> lines;
    LineSink sink() {
        return [this](std::string_view m) { lines.emplace_back(m); };
    }
};

// The `bad_commands` rule of one settings entry; a test fails when the
// entry does not parse.
inline rules::BadCommandRule command_rule(std::string_view json, std::size_t position = 0) {
    auto rule = rules::parse_bad_command_entry(Json::parse(json), position);
    EXPECT_TRUE(rule.has_value()) << json;
    return rule ? *rule : rules::BadCommandRule{};
}

// A statement's text read on its own, as its dialect reads it.
inline rules::Statement read_statement_text(std::string_view text, ShellDialect dialect) {
    if (dialect != ShellDialect::Posix) return rules::statement_of(programs::split_argv(text), text, dialect);
    const std::vector<PosixWord> words = read_posix_words(text);
    rules::Statement s = rules::statement_of(rules::posix_argv(text, words), text, dialect);
    s.ifs_readings = rules::posix_argv_readings(text, words);
    return s;
}

// Evaluates a command text, read as its dialect reads it, at a nesting
// depth.
inline void evaluate_text(std::string_view text, const rules::RuleContext& context, ShellDialect dialect,
                          unsigned depth, rules::CommandVerdict& verdict) {
    const ShellRecord record = read_shell_record(text, dialect);
    rules::evaluate_command(text, record, nullptr, context, verdict, depth);
}

// Whether a command text, read as its dialect reads it, only removes.
inline bool is_removal_only_command(std::string_view command, ShellDialect dialect) {
    return rules::is_removal_only(read_shell_record(command, dialect));
}

}  // namespace quor::test
