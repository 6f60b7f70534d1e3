/*
 * These tests cover how hook declarations are read. `parse_hook_entry` validates a single entry's
 * command, matcher and timeout, and `HookEntry::matches` tests a matcher against a tool name. The
 * `.quor/hooks.json` loader builds an event map, rejecting a broken document as a whole and
 * skipping bad events or entries with one warning each. The front-end readers accept group
 * objects, arrays and direct entries from the `.claude` and `.codex` files and merge them in file
 * order. Warnings go through a collecting sink, so every test compares their exact text and order.
 */
#include "settings/hook_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;
using Lines = std::vector<std::string>;

using Collected = quor::testing::CollectedLines;
using quor::testing::write_file;


// Dereferences the parse result without checking it, so only well-formed JSON literals are passed
// in.
Json json(const char* text) { return *parse_json(text); }

// The defaults mirror what the parser yields for missing fields: no matcher and a 60-second
// timeout.
HookEntry entry(std::string command, std::optional<std::string> matcher = std::nullopt, std::uint64_t timeout = 60) {
    return HookEntry{std::move(command), std::move(matcher), timeout};
}

// ---- parse_hook_entry -------------------------------------------------------

struct EntryCase {
    const char* json;
    std::optional<HookEntry> entry;  // none: the error below
    // The expected message; it is read only when `entry` is empty.
    const char* error;
};

// Command and matcher are trimmed. A blank or non-string matcher becomes none, while
// whitespace-only commands fail, including non-ASCII Unicode whitespace. A null timeout keeps the
// default. Only positive integers up to the largest `uint64_t` are accepted; `30.0` and `1e2` are
// rejected even though they are whole values.
TEST(HookFiles, ParseHookEntry) {
    const char* kCommand = "entry needs a non-empty string `command`";
    const char* kTimeout = "`timeout` must be a positive whole number of seconds";
    const std::vector<EntryCase> cases = {
        {R"({"command":"  run.sh  "})", entry("run.sh"), ""},
        {R"({"command":"x","matcher":" Bash ","timeout":5})", entry("x", "Bash", 5), ""},
        {R"({"command":"x","timeout":null})", entry("x"), ""},
        {R"({"command":"x","timeout":1})", entry("x", std::nullopt, 1), ""},
        {R"({"command":"x","timeout":18446744073709551615})", entry("x", std::nullopt, 18446744073709551615ULL), ""},
        {R"({"command":"x","matcher":"   "})", entry("x"), ""},
        {R"({"command":"x","matcher":5})", entry("x"), ""},
        {R"({"command":"x","matcher":null,"other":[1]})", entry("x"), ""},
        {R"([1])", std::nullopt, "entry must be an object"},
        {R"("run.sh")", std::nullopt, "entry must be an object"},
        {R"({})", std::nullopt, kCommand},
        {R"({"command":" \t\u3000"})", std::nullopt, kCommand},
        {R"({"command":["a"]})", std::nullopt, kCommand},
        {R"({"command":"x","timeout":0})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":-5})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":2.5})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":30.0})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":1e2})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":"30"})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":true})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":[30]})", std::nullopt, kTimeout},
        {R"({"command":"x","timeout":{}})", std::nullopt, kTimeout},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_hook_entry(json(c.json));
        if (c.entry) {
            ASSERT_TRUE(parsed.has_value()) << c.json << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.entry) << c.json;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.json;
            EXPECT_EQ(parsed.error(), c.error) << c.json;
        }
    }
}

// ---- HookEntry::matches -------------------------------------------------------

TEST(HookFiles, Matches) {
    // No matcher, or `*` after trimming, matches every tool, even an absent one. Any other matcher
    // must cover the whole name, case-sensitively and per alternative, and never matches an absent
    // tool. An invalid pattern such as `Bash(` still matches the identical name. `.` matches one
    // character even when it takes two bytes.
    struct Case {
        std::optional<std::string> matcher;
        std::optional<std::string> tool;
        bool matches;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Bash", true},
        {std::nullopt, std::nullopt, true},
        {"*", std::nullopt, true},
        {" * ", "Write", true},
        {"Bash", "Bash", true},
        {"Bash", "bash", false},
        {"Bash", "BashOutput", false},
        {"Bash", std::nullopt, false},
        {"Bash|Write", "Write", true},
        {"Bash|Write", "Edit", false},
        {"Bash|Write", "XBash", false},
        {"Bash(", "Bash(", true},
        {"Bash(", "Bash", false},
        {"mcp__.*", "mcp__github__create", true},
        {"Édit", "Édit", true},
        {".", "É", true},  // one character, not one byte
    };
    for (const auto& c : cases) {
        const HookEntry e = entry("x", c.matcher);
        EXPECT_EQ(e.matches(c.tool), c.matches)
            << (c.matcher ? *c.matcher : "<none>") << " vs " << (c.tool ? *c.tool : "<none>");
    }
}

// ---- parse_quor_hooks_json ------------------------------------------------------

TEST(HookFiles, QuorHooksJsonDeclaresNothingQuietly) {
    // Blank text, an empty object, a `hooks` that is null or an empty array, or no `hooks` key at
    // all each give an empty map. None of them produces a warning.
    for (const char* text : {"", "  \n\t", "{}", R"({"hooks":[]})", R"({"hooks":null})", R"({"other":1})"}) {
        Collected warn;
        const auto map = parse_quor_hooks_json(text, warn.sink());
        ASSERT_TRUE(map.has_value()) << text;
        EXPECT_TRUE(map->empty()) << text;
        EXPECT_TRUE(warn.lines.empty()) << text;
    }
}

// A top-level value that is not an object, or a syntax error, fails the whole document through the
// return value with the position appended. Nothing goes to the warning sink.
TEST(HookFiles, QuorHooksJsonRejectsWholeDocument) {
    Collected warn;
    EXPECT_EQ(parse_quor_hooks_json("[1]", warn.sink()).error(), "hooks.json must contain a JSON object");
    const auto broken = parse_quor_hooks_json("{\"hooks\":", warn.sink());
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().ends_with("at line 1 column 9")) << broken.error();
    EXPECT_TRUE(warn.lines.empty());
}

// A non-array event is dropped with a warning. Bad entries are dropped by their original index, so
// `[2]` is the number 7. An event whose entries all fail stays as an empty list, as does an empty
// array. Warnings come in event-name order, not document order, so `Stop` comes last.
TEST(HookFiles, QuorHooksJsonSkipsBadEventsAndEntries) {
    Collected warn;
    const auto map = parse_quor_hooks_json(R"({"hooks":{
        "Stop": {"command":"x"},
        "PreToolUse": [{"command":"a"}, {"command":""}, 7, {"command":"b","timeout":0}, {"command":"a"}],
        "CwdChanged": [{"command":"  "}],
        "Empty": []
    }})",
                                           warn.sink());
    ASSERT_TRUE(map.has_value());
    const HookEventMap expected{
        {"CwdChanged", {}},
        {"Empty", {}},
        {"PreToolUse", {entry("a"), entry("a")}},  // no removal of duplicates here
    };
    EXPECT_EQ(*map, expected);
    EXPECT_EQ(warn.lines, (Lines{
                              "quor: hooks.json CwdChanged[0] ignored: entry needs a non-empty string `command`",
                              "quor: hooks.json PreToolUse[1] ignored: entry needs a non-empty string `command`",
                              "quor: hooks.json PreToolUse[2] ignored: entry must be an object",
                              "quor: hooks.json PreToolUse[3] ignored: `timeout` must be a positive whole number of "
                              "seconds",
                              "quor: hooks.json event Stop must be an array; ignoring it",
                          }));
}

// When an event key repeats, only the last value is used; the earlier list is not merged in.
TEST(HookFiles, QuorHooksJsonLastRepeatedKeyWins) {
    Collected warn;
    const auto map =
        parse_quor_hooks_json(R"({"hooks":{"Stop":[{"command":"first"}],"Stop":[{"command":"second"}]}})", warn.sink());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(*map, (HookEventMap{{"Stop", {entry("second")}}}));
}

// ---- load_quor_hooks_json ----------------------------------------------------------

TEST(HookFiles, LoadQuorHooksJson) {
    // A file declares hooks only when at least one entry survives; the declaring case keeps `Stop`
    // as an empty list. Parse failures and invalid UTF-8 turn into one warning naming the file and
    // ending in `; ignoring`, while a missing or blank file is silent.
    TempDir dir;
    const fs::path file = dir.path() / ".quor" / "hooks.json";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file at all
        bool declares;
        Lines warnings;
    };
    const std::string shown = file.string();
    const std::vector<Case> cases = {
        {"missing", std::nullopt, false, {}},
        {"blank", " \n", false, {}},
        {"empty object", "{}", false, {}},
        {"hooks is an array", R"({"hooks":[{"command":"x"}]})", false, {}},
        {"one blank command",
         R"({"hooks":{"PreToolUse":[{"command":" "}]}})",
         false,
         {"quor: hooks.json PreToolUse[0] ignored: entry needs a non-empty string `command`"}},
        {"not an object",
         "[]",
         false,
         {"quor: failed to parse " + shown + ": hooks.json must contain a JSON object; ignoring"}},
        {"not UTF-8",
         "{\"hooks\":{\"A\":[{\"command\":\"\xff\"}]}}",
         false,
         {"quor: failed to read " + shown + ": stream did not contain valid UTF-8; ignoring"}},
        {"declares", R"({"hooks":{"Stop":[],"PreToolUse":[{"command":"x"}]}})", true, {}},
    };
    for (const auto& c : cases) {
        // Each case starts with no `.quor` directory, so the missing case really has no file left
        // over from the one before.
        fs::remove_all(dir.path() / ".quor");
        if (c.text) write_file(file, *c.text);
        Collected warn;
        const auto declared = load_quor_hooks_json(dir.path(), warn.sink());
        EXPECT_EQ(declared.has_value(), c.declares) << c.name;
        if (declared) {
            EXPECT_EQ(declared->path, file);
            // Only the `declares` case reaches this branch, so the expected map is fixed to its
            // content.
            EXPECT_EQ(declared->hooks, (HookEventMap{{"PreToolUse", {entry("x")}}, {"Stop", {}}}));
        }
        EXPECT_EQ(warn.lines, c.warnings) << c.name;
    }
}

TEST(HookFiles, LoadQuorHooksJsonSyntaxErrorNamesThePosition) {
    TempDir dir;
    // The syntax error here is reported by line and column inside the warning, followed by `;
    // ignoring`.
    write_file(dir.path() / ".quor" / "hooks.json", "{\n  \"hooks\": {,\n}");
    Collected warn;
    EXPECT_FALSE(load_quor_hooks_json(dir.path(), warn.sink()).has_value());
    ASSERT_EQ(warn.lines.size(), 1u);
    const std::string prefix = "quor: failed to parse " + (dir.path() / ".quor" / "hooks.json").string() + ": ";
    EXPECT_TRUE(warn.lines[0].starts_with(prefix)) << warn.lines[0];
    EXPECT_TRUE(warn.lines[0].ends_with(" at line 2 column 13; ignoring")) << warn.lines[0];
}

TEST(HookFiles, LoadQuorHooksJsonPassesOverADirectory) {
    TempDir dir;
    // A directory in place of the file is treated as absent: nothing is declared and nothing is
    // warned.
    fs::create_directories(dir.path() / ".quor" / "hooks.json");
    Collected warn;
    EXPECT_FALSE(load_quor_hooks_json(dir.path(), warn.sink()).has_value());
    EXPECT_TRUE(warn.lines.empty());
}

// ---- front-end files -------------------------------------------------------------

TEST(HookFiles, FrontendEventShapes) {
    // An event value may be one group object or an array of items. Each item is either a group
    // with `hooks` or a direct entry. A group's matcher applies to handlers without their own.
    // Handlers whose string `type` is not `command` drop silently, while a non-string type is
    // kept. A value that is neither an array nor an object adds no key.
    struct Case {
        const char* name;
        const char* value;
        HookEventMap expected;
        Lines warnings;
    };
    const std::vector<Case> cases = {
        {"single group object",
         R"({"matcher":"Bash","hooks":[{"command":"a"},{"command":"b","matcher":"Write"}]})",
         {{"E", {entry("a", "Bash"), entry("b", "Write")}}},
         {}},
        {"group with a bad handler",
         R"({"matcher":"Bash","hooks":[{"type":"command"}]})",
         {{"E", {}}},
         {"quor: frontend hook handler[0] ignored: entry needs a non-empty string `command`"}},
        {"handler types",
         R"([{"hooks":[{"type":"prompt","command":"p"},{"type":5,"command":"five"},{"type":"command","command":"c"},
                       {"command":"plain"}]}])",
         {{"E", {entry("five"), entry("c"), entry("plain")}}},
         {}},
        {"items of every kind",
         R"([3, {"hooks":{"command":"x"}}, {"command":"direct","matcher":"Edit"}, {"matcher":"Bash"},
             {"hooks":[1,{"command":"y","timeout":"9"}]}])",
         {{"E", {entry("direct", "Edit")}}},
         {"quor: frontend hook E[0] ignored: entry must be an object",
          "quor: frontend hook E[1] ignored: `hooks` must be an array",
          "quor: frontend hook E[3] ignored: entry needs a non-empty string `command`",
          "quor: frontend hook handler[0] ignored: entry must be an object",
          "quor: frontend hook handler[1] ignored: `timeout` must be a positive whole number of seconds"}},
        {"neither array nor object", R"("x")", {}, {"quor: frontend hook event E must be an array or a group object; ignoring it"}},
        {"empty array", "[]", {{"E", {}}}, {}},
    };
    for (const auto& c : cases) {
        HookEventMap map;
        Collected warn;
        parse_frontend_hook_event(map, "E", json(c.value), warn.sink());
        EXPECT_EQ(map, c.expected) << c.name;
        EXPECT_EQ(warn.lines, c.warnings) << c.name;
    }
}

// A parsed event is appended to the list already held under that name rather than replacing it.
TEST(HookFiles, FrontendEventAppendsToAnExistingList) {
    HookEventMap map{{"E", {entry("old")}}};
    Collected warn;
    parse_frontend_hook_event(map, "E", json(R"([{"command":"new"}])"), warn.sink());
    EXPECT_EQ(map, (HookEventMap{{"E", {entry("old"), entry("new")}}}));
}

TEST(HookFiles, FrontendFilesMergeInOrderWithoutDuplicates) {
    TempDir dir;
    const fs::path root = dir.path();
    // The two `.claude` files are read before `.codex/hooks.json`. An entry with the same command
    // and matcher as an earlier one is dropped whatever its timeout, so `guard.sh` keeps timeout
    // 5. A `state` key under codex `hooks` contributes nothing and warns nothing, while a
    // top-level array is read as an event. The declared path is the root directory.
    write_file(root / ".claude" / "settings.json", R"({
        "permissions": {"allow": []},
        "hooks": {
            "PreToolUse": [{"matcher":"Bash","hooks":[{"type":"command","command":"guard.sh","timeout":5},
                                                     {"type":"command","command":"guard.sh","timeout":9}]}],
            "Stop": [{"hooks":[{"command":"stop.sh"}]}]
        }})");
    write_file(root / ".claude" / "settings.local.json", R"({"hooks": {
            "PreToolUse": [{"matcher":"Bash","hooks":[{"command":"guard.sh","timeout":30}]},
                           {"matcher":"Write","hooks":[{"command":"guard.sh"}]}]
        }})");
    write_file(root / ".codex" / "hooks.json", R"({
        "hooks": {"state": {"x": 1}, "Stop": [{"command":"stop.sh"}]},
        "state": [{"command":"top-level-state.sh"}],
        "SessionStart": [{"command":"start.sh"}]
    })");
    Collected warn;
    const auto declared = load_frontend_hook_settings(root, warn.sink());
    ASSERT_TRUE(declared.has_value());
    EXPECT_EQ(declared->path, root);
    const HookEventMap expected{
        {"PreToolUse", {entry("guard.sh", "Bash", 5), entry("guard.sh", "Write")}},
        {"SessionStart", {entry("start.sh")}},
        {"Stop", {entry("stop.sh")}},
        {"state", {entry("top-level-state.sh")}},
    };
    EXPECT_EQ(declared->hooks, expected);
    EXPECT_TRUE(warn.lines.empty()) << warn.lines.front();
}

TEST(HookFiles, FrontendFilesThatCannotBeUsed) {
    TempDir dir;
    const fs::path root = dir.path();
    Collected warn;
    // With no files there is nothing to declare.
    EXPECT_FALSE(load_frontend_hook_settings(root, warn.sink()).has_value());

    write_file(root / ".claude" / "settings.json", "  \n");                                 // blank: silent
    fs::create_directories(root / ".claude" / "settings.local.json");                  // a folder: silent
    write_file(root / ".codex" / "hooks.json", "{\"Stop\":[{\"command\":\"\xfe\"}]}");  // not UTF-8: silent
    // A blank file, a folder or invalid UTF-8 is silent here, unlike the `.quor` loader, which
    // warns on invalid UTF-8.
    EXPECT_FALSE(load_frontend_hook_settings(root, warn.sink()).has_value());
    EXPECT_TRUE(warn.lines.empty());

    write_file(root / ".claude" / "settings.json", "[1,2]");
    write_file(root / ".codex" / "hooks.json", "{oops");
    // A non-object top level and a syntax error each give one warning per file, in file order.
    EXPECT_FALSE(load_frontend_hook_settings(root, warn.sink()).has_value());
    ASSERT_EQ(warn.lines.size(), 2u);
    EXPECT_EQ(warn.lines[0], "quor: failed to parse " + (root / ".claude" / "settings.json").string() +
                                 ": frontend settings must contain a JSON object; ignoring");
    const std::string codex_prefix = "quor: failed to parse " + (root / ".codex" / "hooks.json").string() + ": ";
    EXPECT_TRUE(warn.lines[1].starts_with(codex_prefix) && warn.lines[1].ends_with("; ignoring")) << warn.lines[1];
}

TEST(HookFiles, FrontendEventsThatAreAllDroppedStillDeclareNothing) {
    TempDir dir;
    write_file(dir.path() / ".claude" / "settings.json", R"({"hooks":{"Stop":[{"hooks":[{"type":"prompt","prompt":"p"}]}]}})");
    Collected warn;
    // Every handler is of the prompt type and is dropped. An event left with no entries does not
    // count as a declaration, so nothing is returned.
    EXPECT_FALSE(load_frontend_hook_settings(dir.path(), warn.sink()).has_value());
    EXPECT_TRUE(warn.lines.empty());
}

}  // namespace
}  // namespace quor::settings
