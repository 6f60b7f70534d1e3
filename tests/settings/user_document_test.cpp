// The user settings document: JSON first, the TOML form only when the JSON
// file does not exist, the translation of TOML, the lock and the one key
// this system reads.

#include "settings/user_document.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helpers/fixtures.hpp"
#include "settings/agent_backend.hpp"
#include "helpers/test_os.hpp"
#include "base/os_error.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using quor::testing::write_file;
using namespace std::chrono_literals;
using quor::testing::TempDir;


// The document as compact JSON, or "Io: ..." / "Parse <file name>: ...".
std::string outcome(const std::expected<Json, SettingsDocumentError>& document) {
    // dump_compact writes object keys in sorted order, as the expectations show:
    // {"git":{"x":...,"pr_wait_fail_fast":false}} comes back with pr_wait_fail_fast first.
    if (document) return dump_compact(*document);
    const auto& error = document.error();
    if (error.kind == SettingsDocumentError::Kind::Io) return "Io: " + error.message;
    // Only the file's name is kept, so expectations do not depend on the temporary folder's path.
    return "Parse " + error.path.filename().string() + ": " + error.message;
}

// An unset json or toml means that file is not written. The flag's expectation is "true", "false"
// or the same outcome text as the document's error.
struct DocumentCase {
    std::string name;
    std::optional<std::string> json;  // .quor/settings.json
    std::optional<std::string> toml;  // .quor/settings.toml
    std::string expected_document;
    std::string expected_flag;  // "true", "false" or the error outcome
};

TEST(UserDocumentTest, DocumentAndFlagTable) {
    // A JSON file that exists, even a blank one, hides the TOML form, and its root must be an
    // object. Repeated keys keep the last value here, unlike parse_settings_text, which rejects
    // them. The flag is false only when top-level git.pr_wait_fail_fast is the boolean false; the
    // string "false", 0, null, or a git that is not an object all leave the default true. TOML
    // translation never yields git, so a TOML-only document always reads true.
    const std::vector<DocumentCase> cases = {
        {"no files", std::nullopt, std::nullopt, "{}", "true"},
        {"blank json", " \n\t", std::nullopt, "{}", "true"},
        {"blank json hides the toml form", "", "[shell]\ndisable_powershell = true", "{}", "true"},
        {"json array root", "[1]", std::nullopt, "Parse settings.json: root must be a JSON object",
         "Parse settings.json: root must be a JSON object"},
        {"json null root", "null", std::nullopt, "Parse settings.json: root must be a JSON object",
         "Parse settings.json: root must be a JSON object"},
        {"json string root", "\"x\"", std::nullopt, "Parse settings.json: root must be a JSON object",
         "Parse settings.json: root must be a JSON object"},
        {"json syntax error", "{\"git\":", std::nullopt, "Parse settings.json: EOF while parsing a value at line 1 column 7",
         "Parse settings.json: EOF while parsing a value at line 1 column 7"},
        {"json with trailing text", "{} x", std::nullopt, "Parse settings.json: trailing characters at line 1 column 4",
         "Parse settings.json: trailing characters at line 1 column 4"},
        {"flag false", R"({"git":{"pr_wait_fail_fast":false}})", std::nullopt,
         R"({"git":{"pr_wait_fail_fast":false}})", "false"},
        {"flag true", R"({"git":{"pr_wait_fail_fast":true},"other":1})", std::nullopt,
         R"({"git":{"pr_wait_fail_fast":true},"other":1})", "true"},
        {"flag as the string false", R"({"git":{"pr_wait_fail_fast":"false"}})", std::nullopt,
         R"({"git":{"pr_wait_fail_fast":"false"}})", "true"},
        {"flag as a number", R"({"git":{"pr_wait_fail_fast":0}})", std::nullopt, R"({"git":{"pr_wait_fail_fast":0}})",
         "true"},
        {"flag null", R"({"git":{"pr_wait_fail_fast":null}})", std::nullopt,
         R"({"git":{"pr_wait_fail_fast":null}})", "true"},
        {"git as a string", R"({"git":"pr_wait_fail_fast"})", std::nullopt, R"({"git":"pr_wait_fail_fast"})", "true"},
        {"repeated key keeps the last value", R"({"git":{"pr_wait_fail_fast":true,"pr_wait_fail_fast":false}})",
         std::nullopt, R"({"git":{"pr_wait_fail_fast":false}})", "false"},
        // The flag is read without building the document: the same members
        // count, and the same texts fail.
        {"repeated git keeps the last value", R"({"git":{"pr_wait_fail_fast":false},"git":1})", std::nullopt,
         R"({"git":1})", "true"},
        {"a later git object replaces the flag", R"({"git":{"pr_wait_fail_fast":false},"git":{}})", std::nullopt,
         R"({"git":{}})", "true"},
        {"a later git object brings its own flag", R"({"git":[],"git":{"pr_wait_fail_fast":false}})", std::nullopt,
         R"({"git":{"pr_wait_fail_fast":false}})", "false"},
        {"only the top-level git counts",
         R"({"a":{"git":{"pr_wait_fail_fast":false}},"git":{"x":{"pr_wait_fail_fast":false},"y":[false]}})",
         std::nullopt,
         R"({"a":{"git":{"pr_wait_fail_fast":false}},"git":{"x":{"pr_wait_fail_fast":false},"y":[false]}})", "true"},
        {"the flag beside nested values", R"({"git":{"x":[{"git":1}],"pr_wait_fail_fast":false,"y":{}},"z":[]})",
         std::nullopt, R"({"git":{"pr_wait_fail_fast":false,"x":[{"git":1}],"y":{}},"z":[]})", "false"},
        {"a number out of range fails the text", R"({"git":{"pr_wait_fail_fast":false},"n":1e999})", std::nullopt,
         "Parse settings.json: number out of range at line 1 column 44",
         "Parse settings.json: number out of range at line 1 column 44"},
        {"nesting past the limit fails the text",
         R"({"git":{"pr_wait_fail_fast":false},"n":)" + std::string(200, '[') + std::string(200, ']') + "}",
         std::nullopt, "Parse settings.json: recursion limit exceeded at line 1 column 167",
         "Parse settings.json: recursion limit exceeded at line 1 column 167"},
        {"json not UTF-8, toml not consulted", "{\"a\":\"\xff\"}", "bad toml [", "Io: stream did not contain valid UTF-8",
         "Io: stream did not contain valid UTF-8"},
        // Editors on Windows write a byte-order mark before the text.
        {"byte-order mark before the json", "\xEF\xBB\xBF{\"git\":{\"pr_wait_fail_fast\":false}}", std::nullopt,
         R"({"git":{"pr_wait_fail_fast":false}})", "false"},
        {"byte-order mark alone: blank json hides the toml form", "\xEF\xBB\xBF", "[shell]\ndisable_powershell = true",
         "{}", "true"},
        {"byte-order mark before the toml", std::nullopt, "\xEF\xBB\xBF[shell]\ndisable_powershell = true\n",
         R"({"shell":{"disable_powershell":true}})", "true"},
        {"only toml: no git key is ever produced", std::nullopt, "[git]\npr_wait_fail_fast = false\n", "{}", "true"},
        {"blank toml", std::nullopt, "\n  \n", "{}", "true"},
        {"toml syntax error", std::nullopt, "[shell\n", "Parse settings.toml: Error while parsing table header: "
                                                        "expected ']', saw '\\n' at line 1 column 7",
         "Parse settings.toml: Error while parsing table header: expected ']', saw '\\n' at line 1 column 7"},
        {"toml not UTF-8", std::nullopt, "a = \"\xff\"", "Io: stream did not contain valid UTF-8",
         "Io: stream did not contain valid UTF-8"},
        {"soft hyphen in a toml string reads", std::nullopt, "[optimize.rust]\npelko_version = \"1\xC2\xAD" "2\"\n",
         "{\"optimize\":{\"rust\":{\"install_pelko\":true,\"pelko_version\":\"1\xC2\xAD" "2\",\"use_pelko_shims\":true}}}",
         "true"},
        {"soft hyphen in a toml comment reads", std::nullopt,
         "# soft\xC2\xADhyphen\n[shell]\ndisable_powershell = true # \xC2\xAD\n",
         R"({"shell":{"disable_powershell":true}})", "true"},
        // toml++ 3.3.0 asserts a key starts here; shipped without assertions, it reports the character.
        {"control character where a toml key starts", std::nullopt, "[\x02",
         "Parse settings.toml: Error while parsing key: expected bare key starting character or string delimiter, "
         "saw '\\u0002' at line 1 column 2",
         "Parse settings.toml: Error while parsing key: expected bare key starting character or string delimiter, "
         "saw '\\u0002' at line 1 column 2"},
        {"bare soft hyphen in toml is malformed", std::nullopt, "[shell]\n\xC2\xAD\ndisable_powershell = true\n",
         "Parse settings.toml: unexpected character U+00AD at line 2 column 1",
         "Parse settings.toml: unexpected character U+00AD at line 2 column 1"},
    };
    for (const auto& c : cases) {
        // A new folder per case, so one case's files never reach the next.
        TempDir dir;
        // Files left alone, not ones a writer may still be filling.
        const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
        // Pairs each optional text with its file name; unset ones are skipped.
        for (const auto& [text, name] : {std::pair{c.json, "settings.json"}, std::pair{c.toml, "settings.toml"}}) {
            if (!text) continue;
            write_file(dir.path() / ".quor" / name, *text);
            fs::last_write_time(dir.path() / ".quor" / name, an_hour_ago);
        }
        // Both calls take the folder that holds .quor, and each case checks that they agree on
        // what counts as a failure.
        EXPECT_EQ(outcome(load_settings_document(dir.path())), c.expected_document) << c.name;
        const auto flag = read_pr_wait_fail_fast(dir.path());
        std::string flag_outcome;
        if (flag) {
            flag_outcome = *flag ? "true" : "false";
        } else {
            // Puts the flag's error back into an expected so that it is formatted exactly like the
            // document's.
            flag_outcome = outcome(std::unexpected(flag.error()));
        }
        EXPECT_EQ(flag_outcome, c.expected_flag) << c.name;
    }
}

// An empty document written a moment ago cannot be told from one that a
// writer has truncated and is about to fill: it is not taken for a document
// without settings.
TEST(UserDocumentTest, EmptyDocumentJustWrittenIsMalformed) {
    for (const char* name : {"settings.json", "settings.toml"}) {
        TempDir dir;
        // Not backdated, so the write time is now; the message wording differs from the
        // settings-file loader's.
        write_file(dir.path() / ".quor" / name, "");
        EXPECT_EQ(outcome(load_settings_document(dir.path())),
                  std::string("Parse ") + name + ": empty, and changed within the last second");
    }
}

// A document past the read bound is malformed, never read whole.
TEST(UserDocumentTest, DocumentPastTheReadBoundIsMalformed) {
    for (const char* name : {"settings.json", "settings.toml"}) {
        TempDir dir;
        // 5u << 20 is 5,242,880 spaces. That text is blank but over the bound, so it must be an
        // error and not the blank {}; only the message prefix is checked.
        write_file(dir.path() / ".quor" / name, std::string(5u << 20, ' '));
        const auto read = outcome(load_settings_document(dir.path()));
        EXPECT_TRUE(read.starts_with(std::string("Parse ") + name + ": ")) << read;
    }
}

TEST(UserDocumentTest, ReadCreatesTheLockFolderAndAnEmptyLockFile) {
    TempDir dir;
    // The home folder does not exist yet; the read still succeeds with the default true.
    EXPECT_EQ(read_pr_wait_fail_fast(dir.path() / "home"), true);
    EXPECT_TRUE(fs::is_directory(dir.path() / "home" / ".quor"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "home" / ".quor" / "settings.lock"));
    EXPECT_EQ(fs::file_size(dir.path() / "home" / ".quor" / "settings.lock"), 0u);
    // The read makes the lock folder and the lock file but never the document.
    EXPECT_FALSE(fs::exists(dir.path() / "home" / ".quor" / "settings.json"));
}

TEST(UserDocumentTest, FolderInTheJsonFilesPlaceIsAnIoError) {
    TempDir dir;
    fs::create_directories(dir.path() / ".quor" / "settings.json");
    // The TOML file is valid but is not consulted, because something already exists at the JSON
    // path.
    write_file(dir.path() / ".quor" / "settings.toml", "[shell]\ndisable_powershell = true\n");
    EXPECT_EQ(outcome(load_settings_document(dir.path())), "Io: " + os_error_text(test_os::error_codes().open_folder_as_file));
}

TEST(UserDocumentTest, LockFolderThatCannotBeMadeIsAnIoError) {
    TempDir dir;
    // A plain file named .quor blocks creating the lock folder, which must come out as an Io error
    // with the operating system's text.
    write_file(dir.path() / ".quor", "a file where the folder should be");
    const auto flag = read_pr_wait_fail_fast(dir.path());
    ASSERT_FALSE(flag);
    EXPECT_EQ(flag.error().kind, SettingsDocumentError::Kind::Io);
    EXPECT_EQ(flag.error().message, os_error_text(test_os::error_codes().make_folder_over_file));
}

TEST(UserDocumentTest, ReadWaitsForTheLockAndGivesUpAtTheBound) {
    TempDir dir;
    const fs::path document = dir.path() / ".quor" / "settings.json";
    write_file(document, R"({"git":{"pr_wait_fail_fast":true}})");
    const fs::path lock_path = dir.path() / ".quor" / "settings.lock";
    auto held = platform::lock_file_exclusive(lock_path, 1s);
    ASSERT_TRUE(held);

    // A holder that never lets go: the wait ends at its bound, and says so.
    const auto timed_out = acquire_settings_lock(lock_path, 50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, SettingsDocumentError::Kind::Io);
    EXPECT_EQ(timed_out.error().message, "lock " + lock_path.string() + ": still held by another process after 50 ms");

    // A holder that rewrites the document once the read has started, and
    // lets go after: the read gives what the holder left, not what was there
    // when it began.
    std::atomic<bool> reading{false};
    // The read runs on another thread. reading is set just before the call, so the main thread
    // knows the read has started.
    auto reader = std::async(std::launch::async, [&] {
        reading = true;
        return read_pr_wait_fail_fast(dir.path());
    });
    while (!reading) std::this_thread::yield();
    // Written while the lock is still held; write_file does not take the lock itself.
    write_file(document, R"({"git":{"pr_wait_fail_fast":false}})");
    // The reader must still be pending, because it is blocked waiting for the lock.
    EXPECT_EQ(reader.wait_for(0s), std::future_status::timeout) << "the read did not wait for the lock";
    held->release();
    const auto flag = reader.get();
    ASSERT_TRUE(flag);
    // The reader saw the rewritten false, so it read the document only after getting the lock.
    EXPECT_FALSE(*flag);

    // The read released the lock on its way out, also after a failed parse.
    write_file(dir.path() / ".quor" / "settings.json", "[");
    EXPECT_FALSE(read_pr_wait_fail_fast(dir.path()));
    // Getting the lock within 50 ms proves the failed read let go of it.
    EXPECT_TRUE(acquire_settings_lock(lock_path, 50ms));
}

struct TomlCase {
    std::string name;
    std::string toml;
    // Compared through dump_compact, so keys are in sorted order.
    std::string expected;  // compact JSON
};

TEST(UserDocumentTest, TomlTranslationTable) {
    // Only known sections survive. Some accept any table form (header, inline, dotted), others
    // only a written table. Once optimize.rust is present, defaults fill it: install_pelko true,
    // pelko_version "latest", use_pelko_shims true, and a value of the wrong type falls back to
    // its default. Backend names map to their canonical name. launch_setup scopes become "global"
    // or "session-only", and "session_only" is accepted. A case-changed scope ("Global") drops its
    // entry, and unknown keys inside an entry are dropped.
    const std::vector<TomlCase> cases = {
        {"nothing known", "a = 1\n[git]\npr_wait_fail_fast = false\n", "{}"},
        // 1. hook_health: any table.
        {"hook_health header", "[hook_health]\nauto_fix_hooks = false\n", R"({"hook_health":{"auto_fix_hooks":false}})"},
        {"hook_health inline", "hook_health = { auto_fix_hooks = true }\n", R"({"hook_health":{"auto_fix_hooks":true}})"},
        {"hook_health dotted", "hook_health.auto_fix_hooks = true\n", R"({"hook_health":{"auto_fix_hooks":true}})"},
        {"auto_fix_hooks not a boolean", "[hook_health]\nauto_fix_hooks = \"yes\"\n", "{}"},
        {"hook_health not a table", "hook_health = 1\n", "{}"},
        // 2. backend.default by canonical name.
        {"backend zon in capitals", "[backend]\ndefault = \"ZON\"\n", R"({"backend":{"default":"zon"}})"},
        {"backend deepseek mixed case", "backend = { default = \"DeepSeek\" }\n", R"({"backend":{"default":"zon"}})"},
        {"backend codex", "[backend]\ndefault = \"Codex\"\n", R"({"backend":{"default":"codex"}})"},
        {"backend claude", "[backend]\ndefault = \"claude\"\n", R"({"backend":{"default":"claude"}})"},
        {"backend unknown name", "[backend]\ndefault = \"gpt\"\n", "{}"},
        {"backend name with a blank", "[backend]\ndefault = \"claude \"\n", "{}"},
        {"backend default not a string", "[backend]\ndefault = 1\n", "{}"},
        // 3. launch_setup: a written table, entries any table.
        {"launch_setup session_only", "[launch_setup.claude]\nscope = \"session_only\"\n",
         R"({"launch_setup":{"claude":{"scope":"session-only"}}})"},
        {"launch_setup forms and skips",
         "[launch_setup]\na = { scope = \"global\" }\nb = { scope = \"Global\" }\nc = 5\n"
         "d = { scope = \"session-only\", other = 1 }\ne = { scope = 1 }\n[launch_setup.f]\nscope = \"x\"\n",
         R"({"launch_setup":{"a":{"scope":"global"},"d":{"scope":"session-only"}}})"},
        {"launch_setup dotted", "launch_setup.codex.scope = \"global\"\n",
         R"({"launch_setup":{"codex":{"scope":"global"}}})"},
        {"launch_setup inline", "launch_setup = { claude = { scope = \"global\" } }\n", "{}"},
        {"launch_setup array of tables", "[[launch_setup]]\nscope = \"global\"\n", "{}"},
        // 4. optimize.rust: optimize any table, rust a written table.
        {"optimize.rust empty", "[optimize.rust]\n",
         R"({"optimize":{"rust":{"install_pelko":true,"pelko_version":"latest","use_pelko_shims":true}}})"},
        {"optimize.rust values",
         "[optimize.rust]\nuse_pelko_shims = false\ninstall_pelko = \"no\"\npelko_version = \"1.80\"\nx = 1\n",
         R"({"optimize":{"rust":{"install_pelko":true,"pelko_version":"1.80","use_pelko_shims":false}}})"},
        {"optimize.rust wrong types", "[optimize.rust]\nuse_pelko_shims = 0\npelko_version = 1.8\n",
         R"({"optimize":{"rust":{"install_pelko":true,"pelko_version":"latest","use_pelko_shims":true}}})"},
        {"optimize.rust inline", "[optimize]\nrust = { install_pelko = false }\n", "{}"},
        {"optimize inline with a dotted rust", "optimize = { rust.install_pelko = false }\n", "{}"},
        {"optimize dotted", "optimize.rust.install_pelko = false\n",
         R"({"optimize":{"rust":{"install_pelko":false,"pelko_version":"latest","use_pelko_shims":true}}})"},
        // 5. and 6. shell: a written table, front-end sections written tables.
        {"shell.disable_powershell", "[shell]\ndisable_powershell = true\n",
         R"({"shell":{"disable_powershell":true}})"},
        {"shell codex only", "[shell.codex]\ndisable_powershell = true\n",
         R"({"shell":{"codex":{"disable_powershell":true}}})"},
        {"shell both front-ends and the top flag",
         "[shell]\ndisable_powershell = false\n[shell.claude]\ndisable_powershell = true\n"
         "[shell.codex]\ndisable_powershell = false\n",
         R"({"shell":{"claude":{"disable_powershell":true},"codex":{"disable_powershell":false},"disable_powershell":false}})"},
        {"shell inline", "shell = { disable_powershell = true }\n", "{}"},
        {"shell front-end inline", "[shell]\nclaude = { disable_powershell = true }\n", "{}"},
        {"shell front-end without a boolean", "[shell.claude]\ndisable_powershell = \"true\"\n", "{}"},
        {"shell other front-end", "[shell.zon]\ndisable_powershell = true\n", "{}"},
    };
    for (const auto& c : cases) {
        // The second argument names the source, and a failure comes back as "error: " and its
        // message.
        const auto translated = settings_json_from_toml(c.toml, "settings.toml");
        EXPECT_EQ(translated ? dump_compact(*translated) : "error: " + translated.error(), c.expected) << c.name;
    }
}

TEST(UserDocumentTest, ObjectEntryMut) {
    // Starts from a number so the first call has to replace a value that is not an object.
    Json value = 5;
    // A value that is not an object becomes one, and a missing entry is made an empty object
    // before its reference is returned.
    object_entry_mut(value, "a")["x"] = 1;
    EXPECT_EQ(dump_compact(value), R"({"a":{"x":1}})");
    // An existing object entry is returned as is, and its members are kept.
    object_entry_mut(value, "a")["y"] = 2;
    EXPECT_EQ(dump_compact(value), R"({"a":{"x":1,"y":2}})");
    value["b"] = "text";
    // An entry holding a string is replaced by an empty object, even with nothing assigned
    // afterwards.
    object_entry_mut(value, "b");
    EXPECT_EQ(dump_compact(value), R"({"a":{"x":1,"y":2},"b":{}})");
}

TEST(UserDocumentTest, AgentBackendNames) {
    // Matching ignores case but must cover the whole text: no trimming, and no spelling other than
    // those listed. "zon" and "deepseek" name the same backend.
    const std::vector<std::pair<std::string, std::optional<AgentBackend>>> cases = {
        {"claude", AgentBackend::Claude}, {"CLAUDE", AgentBackend::Claude}, {"codex", AgentBackend::Codex},
        {"CoDeX", AgentBackend::Codex},   {"deepseek", AgentBackend::DeepSeek}, {"DeepSeek", AgentBackend::DeepSeek},
        {"zon", AgentBackend::DeepSeek},  {"ZON", AgentBackend::DeepSeek},     {" zon", std::nullopt},
        {"zon ", std::nullopt},           {"", std::nullopt},                   {"deep-seek", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(parse_agent_backend(name), expected) << name;
    EXPECT_EQ(agent_backend_canonical_name(AgentBackend::Claude), "claude");
    EXPECT_EQ(agent_backend_canonical_name(AgentBackend::Codex), "codex");
    // That backend's canonical name is "zon", which is why a TOML default of "DeepSeek" translates
    // to "zon".
    EXPECT_EQ(agent_backend_canonical_name(AgentBackend::DeepSeek), "zon");
}

}  // namespace
}  // namespace quor::settings
