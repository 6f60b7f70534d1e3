// One settings file read into its raw record: the record readers, version
// texts, the block_cd vocabulary, the file-level lines and rule stamping.

#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/wine_skip.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;

// Renders a set string inside double quotes with no escaping and an unset one as "-"; the quotes
// make blanks visible, so a kept " 1.80 " prints as "\" 1.80 \"" and not as a trimmed value.
std::string opt_text(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "-"; }
// Gives "true" or "false" for a set flag and "-" for an unset one; describe() only calls it after
// checking that the flag is set.
std::string opt_flag(const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "-"; }

// The fields a record sets, one "key=value" per set field; "{}" when it sets
// nothing.
std::string describe(const RawRepoQuorConfig& c) {
    std::string out;
    // Joins parts with one space and none before the first, so the output matches the expected
    // strings in the tables character for character.
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
    // Fields are added in a fixed order, and the multi-field expectations list them in that order;
    // reordering these lines changes those expected strings.
    if (c.rust.use_pelko) add("rust.use_pelko=" + opt_flag(c.rust.use_pelko));
    if (c.rust.install) add("rust.install=" + opt_flag(c.rust.install));
    if (c.rust.version) add("rust.version=" + opt_text(c.rust.version));
    // The optimize.rust sub-record, reported under its full dotted path.
    const auto& old = c.optimize.rust;
    if (old.use_pelko_shims) add("optimize.rust.use_pelko_shims=" + opt_flag(old.use_pelko_shims));
    if (old.install_pelko) add("optimize.rust.install_pelko=" + opt_flag(old.install_pelko));
    if (old.pelko_version) add("optimize.rust.pelko_version=" + opt_text(old.pelko_version));
    // bash is reported whenever the sub-record exists, even with block_cd unset, so
    // {"bash":{"block_cd":null}} gives "bash.block_cd=-" while {} gives "{}"; a kept value prints
    // as its compact JSON, such as "\"  STRICT \"" or false.
    if (c.bash) add("bash.block_cd=" + (c.bash->block_cd ? dump_compact(*c.bash->block_cd) : std::string("-")));
    // Like bash, hook_roots is reported once the sub-record exists: "-" for unset children, "[]"
    // for an empty list.
    if (c.hook_roots) {
        std::string list = "-";
        if (c.hook_roots->children) {
            list = "[";
            // After the opening bracket the list is one character long, so only the second and
            // later children get a leading comma: ["../a","b"] becomes "[../a,b]".
            for (const auto& child : *c.hook_roots->children) list += (list.size() > 1 ? "," : "") + child;
            list += "]";
        }
        add("hook_roots.children=" + list);
    }
    // Each kept command rule prints as match#entry_index. The index is the rule's position in the
    // file's array, counting skipped entries, so dropping entry 1 of three gives "a#0,d#2".
    if (!c.bad_commands.empty()) {
        std::string list;
        for (const auto& rule : c.bad_commands)
            list += (list.empty() ? "" : ",") + rule.match + "#" + std::to_string(rule.entry_index);
        add("bad_commands=[" + list + "]");
    }
    // Pipeline rules are only counted; their contents are not checked here.
    if (!c.bad_pipelines.empty()) add("bad_pipelines=" + std::to_string(c.bad_pipelines.size()));
    return out.empty() ? "{}" : out;
}

// One parse_settings_text input with the expected describe() output or error message. lines
// defaults to empty, which means no warning line may reach the sink.
struct TextCase {
    std::string text;
    std::string expected;                // describe() of the record, or the error text
    std::vector<std::string> lines = {};  // what reached the warning sink
};

TEST(SettingsFileTest, ParseSettingsTextTable) {
    // The fixed suffix that each unrecognized block_cd warning ends with.
    const std::string block_cd_tail = "; expected true, false, or \"auto\"";
    // Nests deeper than the parser allows. In both deep cases the error column falls on the 129th
    // open container: after {"x": (5 characters) column 133 is the 128th bracket, and after the
    // 20-character bash prefix, with its two braces, column 147 is the 127th. A too-deep block_cd
    // fails the whole document and is not warned about.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::vector<TextCase> cases = {
        // Blank text is the all-default record.
        {"", "{}"},
        {" \n\t\r\n  ", "{}"},
        {"\xC2\xA0\xE2\x80\x83\n", "{}"},  // Unicode white space only
        {"{}", "{}"},
        // Sub-records may be absent but not null.
        {R"({"rust":null})", "invalid type: null, expected struct RawRustConfig at line 1 column 12"},
        {R"({"optimize":null})", "invalid type: null, expected struct RawOptimizeConfig at line 1 column 16"},
        {R"({"optimize":{"rust":null}})",
         "invalid type: null, expected struct RawOptimizeRustConfig at line 1 column 24"},
        {R"({"bash":null})", "invalid type: null, expected struct RawBashConfig at line 1 column 12"},
        {R"({"hook_roots":null})", "invalid type: null, expected struct RawHookRootsConfig at line 1 column 18"},
        {"\"x\"", "invalid type: string \"x\", expected struct RawRepoQuorConfig at line 1 column 3"},
        {"null", "invalid type: null, expected struct RawRepoQuorConfig at line 1 column 4"},
        // Leaves read null as unset.
        {R"({"rust":{"version":null,"use_pelko":null,"install":null}})", "{}"},
        {R"({"bash":{"block_cd":null}})", "bash.block_cd=-"},
        {R"({"hook_roots":{"children":null}})", "hook_roots.children=-"},
        {R"({"hook_roots":{"children":[]}})", "hook_roots.children=[]"},
        {R"({"hook_roots":{"children":["../a","b"]}})", "hook_roots.children=[../a,b]"},
        // Wrong leaf types fail the whole document.
        {R"({"rust":{"use_pelko":"yes"}})", "invalid type: string \"yes\", expected a boolean at line 1 column 26"},
        {R"({"rust":{"version":1.8}})", "invalid type: floating point `1.8`, expected a string at line 1 column 22"},
        {R"({"hook_roots":{"children":["a",1]}})",
         "invalid type: integer `1`, expected a string at line 1 column 32"},
        {R"({"hook_roots":{"children":"a"}})", "invalid type: string \"a\", expected a sequence at line 1 column 29"},
        // Version texts.
        {R"({"rust":{"version":"LaTeSt"}})", "rust.version=\"latest\""},
        {R"({"rust":{"version":"  \t"}})", "{}"},
        {R"({"rust":{"version":""}})", "{}"},
        {R"({"rust":{"version":" latest"}})", "rust.version=\" latest\""},
        {R"({"rust":{"version":"latest!"}})", "rust.version=\"latest!\""},
        {R"({"rust":{"version":" 1.80 "}})", "rust.version=\" 1.80 \""},
        {R"({"optimize":{"rust":{"pelko_version":"LATEST","use_pelko_shims":false,"install_pelko":true}}})",
         "optimize.rust.use_pelko_shims=false optimize.rust.install_pelko=true "
         "optimize.rust.pelko_version=\"latest\""},
        {R"({"optimize":{"rust":{"pelko_version":" "}}})", "{}"},
        // block_cd: valid values are kept as written, the rest warned about and dropped.
        {R"({"bash":{"block_cd":"  STRICT "}})", "bash.block_cd=\"  STRICT \""},
        {R"({"bash":{"block_cd":false}})", "bash.block_cd=false"},
        {R"({"bash":{"block_cd":"sometimes"}})", "bash.block_cd=-",
         {"quor: ignoring unrecognized bash.block_cd value \"sometimes\"" + block_cd_tail}},
        {R"({"bash":{"block_cd":1}})", "bash.block_cd=-",
         {"quor: ignoring unrecognized bash.block_cd value 1" + block_cd_tail}},
        {R"({"bash":{"block_cd":{"b":[1,"x\"y"],"a":null}}})", "bash.block_cd=-",
         {"quor: ignoring unrecognized bash.block_cd value {\"a\":null,\"b\":[1,\"x\\\"y\"]}" + block_cd_tail}},
        {R"({"bash":{"block_cd":""}})", "bash.block_cd=-",
         {"quor: ignoring unrecognized bash.block_cd value \"\"" + block_cd_tail}},
        // Keys: exact, fields once, unknown keys skipped (also repeated).
        {R"({"bash":{},"bash":{}})", "duplicate field `bash` at line 1 column 17"},
        {R"({"rust":{"version":"1","version":"1"}})", "duplicate field `version` at line 1 column 32"},
        {R"({"other":{"x":[1,{"y":null}]},"other":5,"RUST":null})", "{}"},
        // Rule lists.
        {R"({"bad_commands":null})", "invalid type: null, expected a sequence at line 1 column 20"},
        {R"({"bad_pipelines":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 20"},
        {R"({"bad_commands":[],"bad_pipelines":[]})", "{}"},
        {R"({"bad_commands":[{"match":"a","replacement":"b"},{"match":"c"},{"match":"d","replacement":"e"}]})",
         "bad_commands=[a#0,d#2]",
         {"quor: skipping malformed bad_commands rule: bad_commands entry missing required string field "
          "\"replacement\"; ignoring"}},
        {R"({"bad_pipelines":[{"stages":[{"match":"a"},{"match":"b"}],"replacement":"c"},{"stages":[]}]})",
         "bad_pipelines=1",
         {"quor: skipping malformed bad_pipelines rule: bad_pipelines entry must contain at least two "
          "stages; ignoring"}},
        // A rule line comes out before a later fault fails the whole document.
        {R"({"bad_commands":[5],"rust":null})",
         "invalid type: null, expected struct RawRustConfig at line 1 column 31",
         {"quor: skipping malformed bad_commands rule: bad_commands entry is not a JSON object; ignoring"}},
        // Array forms: fields in declaration order, missing tail at defaults.
        {"[]", "{}"},
        {R"([[true,false,"1.2"]])", "rust.use_pelko=true rust.install=false rust.version=\"1.2\""},
        {R"([{},{"rust":[null,null,"LATEST"]},["off"],[["x"]]])",
         "optimize.rust.pelko_version=\"latest\" bash.block_cd=\"off\" hook_roots.children=[x]"},
        {R"([{},{},{},{},[],[],7])", "trailing characters at line 1 column 20"},
        // One JSON text, then only white space.
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n\n", "{}"},
        {R"({"rust":{})", "EOF while parsing an object at line 1 column 10"},
        {"{\"x\":" + deep + "}", "recursion limit exceeded at line 1 column 133"},
        {R"({"bash":{"block_cd":)" + deep + "}}", "recursion limit exceeded at line 1 column 147"},
    };
    // Each case gets its own sink. A successful parse is compared through describe() and a failed
    // one through its error text, so one expected string covers both outcomes.
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        // Non-fatal problems reach the callback while a record is still returned. As the [5] case
        // shows, a warning already sent stays sent when a later fault fails the document.
        const auto result = parse_settings_text(c.text, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(result ? describe(*result) : result.error(), c.expected) << c.text;
        // The whole list of lines is compared, so a missing, extra or reordered warning fails the
        // case.
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

// parse_block_cd applies the vocabulary to a parsed JSON value, whereas parse_settings_text keeps
// a valid value as written. Booleans map directly. A string is trimmed, including Unicode white
// space such as U+00A0, and matched without regard to case against auto, true/always/strict and
// false/off/never. "on", "yes", an empty or blank string, null, numbers, arrays and objects all
// give nullopt.
TEST(SettingsFileTest, BlockCdVocabulary) {
    const std::vector<std::pair<std::string, std::optional<BlockCdSetting>>> cases = {
        {"true", BlockCdSetting::On},
        {"false", BlockCdSetting::Off},
        {R"("auto")", BlockCdSetting::Auto},
        {R"(" AUTO ")", BlockCdSetting::Auto},
        {R"("true")", BlockCdSetting::On},
        {R"("Always")", BlockCdSetting::On},
        {R"(" STRICT ")", BlockCdSetting::On},
        {R"("\tstrict\u00a0")", BlockCdSetting::On},  // Unicode white space is trimmed
        {R"("false")", BlockCdSetting::Off},
        {R"("OFF")", BlockCdSetting::Off},
        {R"("never")", BlockCdSetting::Off},
        {R"("")", std::nullopt},
        {R"("   ")", std::nullopt},
        {R"("on")", std::nullopt},
        {R"("yes")", std::nullopt},
        {R"("strict mode")", std::nullopt},
        {"null", std::nullopt},
        {"1", std::nullopt},
        {"0", std::nullopt},
        {"[true]", std::nullopt},
        {R"({"auto":true})", std::nullopt},
    };
    // Each text is parsed to JSON first, so the cases exercise the value types as well as the
    // string vocabulary.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_block_cd(Json::parse(text)), expected) << text;
}

// The label "repo-local" is kept, "repo-level" becomes "repo", and any other label, known or not,
// falls to "user".
TEST(SettingsFileTest, LayerScopes) {
    EXPECT_EQ(layer_scope("repo-local"), "repo-local");
    EXPECT_EQ(layer_scope("repo-level"), "repo");
    EXPECT_EQ(layer_scope("user-level"), "user");
    EXPECT_EQ(layer_scope("anything"), "user");
}

// Each test gets a fresh temporary folder. Every warning line that load passes on is gathered in
// lines_ for the test to check afterwards.
class SettingsFileLoadTest : public ::testing::Test {
   protected:
    // Creates any missing parent folders and returns the full path, so nested names such as
    // "real/.quor/settings.json" work in one call.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() / name;
        fs::create_directories(path.parent_path());
        // Binary mode writes the bytes unchanged, which the byte-order-mark, invalid-UTF-8 and
        // blank-line cases depend on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::optional<RawRepoQuorConfig> load(const fs::path& path, std::string_view label) {
        return load_settings_file(path, label, [&](std::string_view line) { lines_.emplace_back(line); });
    }

    TempDir dir_;
    std::vector<std::string> lines_;
};

TEST_F(SettingsFileLoadTest, StampsEveryCommandRuleWithFileAndScope) {
    // Three command entries, the middle one malformed because its match is a number. Entries 0 and
    // 2 are kept and exactly one warning is expected; the pipeline entry is valid.
    const std::string text = R"({"bad_commands":[{"match":"a","replacement":"b","id":"x"},{"match":5},
        {"match":"c","replacement":"d"}],
        "bad_pipelines":[{"stages":[{"match":"a"},{"match":"b"}],"replacement":"c"}]})";
    const fs::path real = write("real/.quor/settings.json", text);
    // Named by another spelling or reached through a link, the file is
    // stamped as it was read, and named by its final path in a refusal.
    const auto check = [&](const fs::path& spelling) {
        // The same file is loaded under each label, and the scope stamped on each rule must be the
        // label's layer_scope result.
        for (const auto& [label, scope] : std::vector<std::pair<std::string, std::string>>{
                 {"repo-local", "repo-local"}, {"repo-level", "repo"}, {"user-level", "user"}}) {
            SCOPED_TRACE(spelling.string());
            lines_.clear();
            const auto config = load(spelling, label);
            ASSERT_TRUE(config) << label;
            ASSERT_EQ(config->bad_commands.size(), 2u);
            EXPECT_EQ(config->bad_commands[0].entry_index, 0u);
            EXPECT_EQ(config->bad_commands[1].entry_index, 2u);
            for (const auto& rule : config->bad_commands) {
                // The stamp keeps the path exactly as it was passed, "." and ".." segments or link
                // included. Resolving it with final_rule_source must give the final form of the
                // real file under the same scope.
                EXPECT_EQ(rule.source, (rules::RuleSource{spelling, scope})) << label;
                EXPECT_EQ(final_rule_source(*rule.source), (rules::RuleSource{test_os::final_form(real), scope}))
                    << label;
            }
            ASSERT_EQ(config->bad_pipelines.size(), 1u);
            EXPECT_EQ(lines_.size(), 1u);
        }
    };
    // .quor/./../.quor leads back to the same folder, so this is another spelling of the real file
    // without any link.
    check(dir_.path() / "real" / ".quor" / "." / ".." / ".quor" / "settings.json");
    // Where links cannot be made, the rest of the test is skipped; the spelling check above has
    // already run.
    QUOR_SKIP_UNDER_WINE(test_os::kWineNoSymlinks);
    test_os::make_directory_symlink(dir_.path() / "real", dir_.path() / "link");
    // Reached through a directory link, the resolved source must name the real folder and not the
    // link.
    check(dir_.path() / "link" / ".quor" / "." / "settings.json");
}

// Each failing file below adds exactly one line to the shared lines_, in load order; the blank,
// backdated file adds none.
TEST_F(SettingsFileLoadTest, FileLevelLines) {
    // Duplicate keys are read but are not a valid document, so the line says "malformed" and
    // carries the parser's message.
    const fs::path bad_json = write("a.json", R"({"bash":{},"bash":{}})");
    EXPECT_FALSE(load(bad_json, "repo-level"));
    // A byte that is not UTF-8 counts as a read failure ("failed to read ... (user-level)") and
    // not as a malformed document.
    const fs::path not_utf8 = write("b.json", "{\"rust\":{\"version\":\"\xff\"}}");
    EXPECT_FALSE(load(not_utf8, "user-level"));
    // A folder in the file's place fails to open; the line carries the operating system's error
    // text for that.
    fs::create_directories(dir_.path() / "c.json");
    EXPECT_FALSE(load(dir_.path() / "c.json", "repo-local"));
    const fs::path blank = write("d.json", "\n  \n");
    // Moved an hour back so the blank file is not taken for a file that a writer has just
    // truncated; without this it would be treated like e.json.
    fs::last_write_time(blank, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Blank text gives the all-default record rather than nullopt.
    EXPECT_EQ(load(blank, "repo-local"), RawRepoQuorConfig{});
    // Just written, it cannot be told from a file a writer has truncated.
    const fs::path fresh = write("e.json", "");
    EXPECT_FALSE(load(fresh, "user-level"));

    // Paths in the messages are printed as they were passed, not in a resolved form.
    const auto d = [&](const char* name) { return (dir_.path() / name).string(); };
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "quor: repo-level settings file at " + d("a.json") +
                              " is malformed: duplicate field `bash` at line 1 column 17; ignoring",
                          "quor: failed to read " + d("b.json") + " (user-level): stream did not contain valid UTF-8; "
                          "ignoring",
                          "quor: failed to read " + d("c.json") + " (repo-local): " +
                              os_error_text(test_os::error_codes().open_folder_as_file) + "; ignoring",
                          "quor: user-level settings file at " + d("e.json") +
                              " is malformed: empty (it was changed within the last second); ignoring",
                      }));
}

// What a file gave: its record, or whether it could not be read (the
// directory walk goes on past it) or was read and is not a valid document
// (the walk ends at its folder). A byte-order mark before the text is read
// past.
TEST_F(SettingsFileLoadTest, FaultTellsAFileNotReadFromOneNotValid) {
    // UTF-8 byte-order mark.
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string name;
        std::optional<std::string> text;  // none: a folder in the file's place
        std::string expected;             // describe() of the record, "unreadable" or "malformed"
    };
    // A single mark at the very start is skipped. A second mark, or one after a blank, reaches the
    // JSON parser and is malformed. Bytes that are not UTF-8 after a mark are still unreadable.
    const std::vector<Case> cases = {
        {"valid", R"({"rust":{"version":"1.8"}})", "rust.version=\"1.8\""},
        {"mark before the text", bom + R"({"rust":{"version":"1.8"}})", "rust.version=\"1.8\""},
        {"mark before blanks", bom + "\n", "{}"},
        {"mark alone", bom, "{}"},
        {"two marks", bom + bom + "{}", "malformed"},
        {"mark after blanks", " " + bom + "{}", "malformed"},
        {"mark before text that is not UTF-8", bom + "{\"a\":\"\xff\"}", "unreadable"},
        {"not valid", R"({"rust":null})", "malformed"},
        {"not UTF-8", "{\"a\":\"\xff\"}", "unreadable"},
        {"folder", std::nullopt, "unreadable"},
    };
    // Each case writes its own f<i>.json in the shared folder, so no case reads another's file.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const fs::path path = dir_.path() / ("f" + std::to_string(i) + ".json");
        if (c.text) {
            write(path.filename().string(), *c.text);
            // Left alone, not one a writer may still be filling.
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        } else {
            // Only a folder stands at the path, so opening it as a file fails.
            fs::create_directories(path);
        }
        lines_.clear();
        // Unlike load_settings_file, read_settings_file keeps the kind of failure as a
        // SettingsFileFault, and it still sends its line to the sink.
        const auto read = read_settings_file(path, "repo-level", [&](std::string_view line) { lines_.emplace_back(line); });
        std::string got;
        // A record comes with no line. Either kind of failure comes with exactly one.
        if (read) {
            got = describe(*read);
            EXPECT_TRUE(lines_.empty()) << c.name;
        } else {
            got = read.error() == SettingsFileFault::Unreadable ? "unreadable" : "malformed";
            EXPECT_EQ(lines_.size(), 1u) << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quor::settings
