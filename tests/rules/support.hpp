#pragma once
// Test support for the rules and the guards: a hook-log sink that collects,
// and the shared fixtures (environment variables set for one test, temporary
// folders) under the names these tests use.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "helpers/fixtures.hpp"

namespace quor::test {

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// Collects the messages written to a hook log.
struct LogLines {
    std::vector<std::string> lines;
    LineSink sink() {
        return [this](std::string_view m) { lines.emplace_back(m); };
    }
};

}  // namespace quor::test
