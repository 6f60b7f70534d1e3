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
#include "rules/rule_parse.hpp"
#include "helpers/fixtures.hpp"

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

}  // namespace quor::test
