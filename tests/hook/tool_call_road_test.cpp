// The tool-call road reads the call's command once for every check of the
// run: the rules, the path guards, the cd policy, the project hooks'
// dispatch and the rewrite road share its record.

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "helpers/record_reads.hpp"
#include "helpers/fixtures.hpp"
#include "hook/capture.hpp"
#include "hook/dispatcher.hpp"
#include "settings/git_fixture.hpp"
#include "shell/record.hpp"

namespace quor::hook {
namespace {

using quor::testing::capture;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;
using quor::testing::write_file;

// Each command with the texts the run reads: the command, and each text
// that is not a part of it (a shell's body, the rewrite).
TEST(ToolCallRoad, ReadsEachTextOnce) {
    const TempDir dir;
    const auto project = dir.path() / "proj";
    settings::git_steps(project, {{"init", "-q", "."}});
    // The cd policy reads every cd the command holds.
    write_file(project / ".quor" / "settings.json", R"({"bash":{"block_cd":true}})");
    const ScopedEnv project_dir("CLAUDE_PROJECT_DIR", std::nullopt);
    const ScopedEnv roots("QUOR_HOOK_ROOTS", std::nullopt);
    ToolCallRoadServices services;
    services.repository_root = [](const std::filesystem::path&) { return std::nullopt; };

    const std::pair<const char*, std::size_t> cases[] = {
        {"git status", 1},
        {"cd . && git status", 1},
        {"bash -c 'git status && ls'", 2},
        {"X=/srv/a; rm -rf $X/b | tee log", 2},
    };
    for (const auto& [command, reads] : cases) {
        SCOPED_TRACE(quoted_form(command));
        const Json payload = {{"hook_event_name", "PreToolUse"},
                              {"tool_name", "Bash"},
                              {"tool_input", {{"command", command}}},
                              {"cwd", project.string()}};
        StdinPayload in;
        in.text = payload.dump();
        std::uint32_t status = 2;
        std::size_t read = 0;
        capture([&] {
            const std::size_t before = test::record_reads();
            status = run_tool_call("PreToolUse", true, false, in, services);
            read = test::record_reads() - before;
        });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(read, reads);
    }
}

}  // namespace
}  // namespace quor::hook
