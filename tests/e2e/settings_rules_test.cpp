// Configured rules and the GitHub CI switch from settings files, through the
// real binary: rules of the user, repository and repository-local layers
// refuse commands with their deny texts and audit records, and the user
// settings document's `git.pr_wait_fail_fast` switches the GitHub CI rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"
#include "platform/file_lock.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;

std::string payload(const std::string& command, const fs::path& cwd) {
    return nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}}.dump();
}

std::string tool_line(const std::string& command, const fs::path& cwd) {
    return "tool_name=\"Bash\" cwd=" + nlohmann::json(cwd.string()).dump() + " command=" + nlohmann::json(command).dump();
}

std::string refusing(const std::string& reason) { return "[block-bad-cmd hook] refusing to run \"Bash\": " + reason; }

// The "bad_cmd_denied" audit record of a refusal by a `bad_commands` rule.
std::string denied_record(const std::string& command, const fs::path& cwd, const std::string& token,
                          const std::string& rule_match, const std::optional<std::string>& rule_id,
                          const fs::path& file, const std::string& layer, std::size_t index) {
    nlohmann::json record = {
        {"command", command},
        {"cwd", cwd.string()},
        {"event", "bad_cmd_denied"},
        {"hook_executable", fs::canonical(QUOR_HOOK_BINARY).string()},
        {"match_mode", "glob"},
        {"matched_token", token},
        {"normalized_program", token},
        {"rule_id", rule_id ? nlohmann::json(*rule_id) : nlohmann::json(nullptr)},
        {"rule_match", rule_match},
        {"source_file", test_os::final_form(file).string()},
        {"source_layer", layer},
        {"source_pointer", "/bad_commands/" + std::to_string(index)},
    };
    return record.dump();
}

// A temporary home and, inside it, a git repository "repo".
class SettingsRules : public ::testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(repo() / "src");
        ASSERT_EQ(run_program({"git", "init", "-q", repo().string()}, home_.path()), 0);
    }
    fs::path repo() const { return home_.path() / "repo"; }
    fs::path user_file() const { return home_.path() / ".quor" / "settings.json"; }
    fs::path level_file() const { return repo() / ".quor" / "settings.json"; }
    fs::path local_file() const { return repo() / ".quor" / "settings.local.json"; }

    HookHome home_;
};

TEST_F(SettingsRules, RepositoryRuleRefusesWithItsTextAndAuditRecord) {
    write_file(level_file(), R"({"bad_commands":[
        {"match":"wget","replacement":"curl -O"},
        {"id":"no-telnet","match":"telnet","replacement":"ssh","reason":"telnet sends passwords in the clear."}]})");
    const std::string command = "cd src && telnet example.org";
    const fs::path cwd = repo() / "src";
    const auto p = payload(command, cwd);
    const auto r = home_.run(p);

    const std::string reason =
        "telnet sends passwords in the clear. Use `ssh` instead.\nBlocked `telnet` (normalized: `telnet`) by rule "
        "`no-telnet` from `" + test_os::final_form(level_file()).string() + "#/bad_commands/1`.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(reason));
    EXPECT_EQ(r.err, refusing(reason) + "\n");
    ASSERT_GE(r.log.size(), 4u);
    EXPECT_EQ(r.log[1], tool_line(command, cwd));
    EXPECT_EQ(r.log[r.log.size() - 2], "BLOCKED: " + refusing(reason));
    EXPECT_EQ(r.log.back(),
              denied_record(command, cwd, "telnet", "telnet", "no-telnet", level_file(), "repo", 1));
}

TEST_F(SettingsRules, HigherLayersReplaceRulesByIdAndKeepTheirOwnStamp) {
    write_file(user_file(), R"({"bad_commands":[
        {"id":"net","match":"telnet","replacement":"user-choice"},
        {"match":"ftp","replacement":"sftp"}]})");
    write_file(level_file(), R"({"bad_commands":[{"id":"net","match":"telnet","replacement":"level-choice"}]})");
    write_file(local_file(), R"({"bad_commands":[
        {"match":"nc","replacement":"socat"},
        {"id":"net","match":"telnet","replacement":"local-choice"}]})");

    // The local rule replaced both lower rules of its id.
    {
        const auto r = home_.run(payload("telnet host", repo()));
        const std::string reason = "`telnet` is a blocked command. Use `local-choice` instead.\nBlocked `telnet` "
                                   "(normalized: `telnet`) by rule `net` from `" +
                                   test_os::final_form(local_file()).string() + "#/bad_commands/1`.";
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(reason));
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back(), denied_record("telnet host", repo(), "telnet", "telnet", "net", local_file(),
                                              "repo-local", 1));
    }
    // A user rule without an id still applies, stamped with the user's file.
    {
        const auto r = home_.run(payload("ftp host", repo()));
        const std::string reason = "`ftp` is a blocked command. Use `sftp` instead.\nBlocked `ftp` (normalized: "
                                   "`ftp`) by an unnamed rule from `" +
                                   test_os::final_form(user_file()).string() + "#/bad_commands/1`.";
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(reason));
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back(), denied_record("ftp host", repo(), "ftp", "ftp", std::nullopt, user_file(), "user", 1));
    }
    // Outside the repository only the user layer applies.
    {
        const fs::path outside = home_.path() / "elsewhere";
        fs::create_directories(outside / ".git");
        const auto r = home_.run(payload("telnet host", outside));
        const std::string reason = "`telnet` is a blocked command. Use `user-choice` instead.\nBlocked `telnet` "
                                   "(normalized: `telnet`) by rule `net` from `" +
                                   test_os::final_form(user_file()).string() + "#/bad_commands/0`.";
        EXPECT_EQ(r.out, deny_line(reason));
        const auto allowed = home_.run(payload("nc host 80", outside));
        EXPECT_EQ(allowed.status, 0);
        EXPECT_EQ(allowed.err, "");
    }
}

TEST_F(SettingsRules, MalformedRepositoryFileLeavesTheUserRules) {
    write_file(user_file(), R"({"bad_commands":[{"match":"telnet","replacement":"ssh"}]})");
    write_file(level_file(), R"({"bad_commands":[{"match":"ftp","replacement":"sftp"}],"rust":null})");
    const auto ftp = home_.run(payload("ftp host", repo()));
    const std::string line = "quor: repo-level settings file at " + level_file().string() +
                             " is malformed: invalid type: null, expected struct RawRustConfig at line 1 column 66; "
                             "ignoring\n";
    EXPECT_EQ(ftp.status, 0);
    EXPECT_EQ(ftp.err, line);  // read once, though the project hook dispatch loads the settings too
    const auto telnet = home_.run(payload("telnet host", repo()));
    EXPECT_EQ(telnet.status, 2);
    EXPECT_EQ(telnet.err.substr(0, line.size()), line);
}

// Payloads the strict JSON reading refuses, beside a rule that refuses
// telnet: what the front-ends' encoders write (a lone surrogate escape, a
// number past a double, members nested past the bound) still carries a
// command, which is judged; a payload with no readable tool call takes the
// undecodable road, which refuses it whatever it holds.
TEST(SettingsPayloads, PayloadsTheStrictReadingRefusesAreJudgedWhenTheyHoldACommand) {
    const auto rule_home = [] {
        auto home = std::make_unique<HookHome>();
        write_file(home->path() / ".quor" / "settings.json", R"({"bad_commands":[{"match":"telnet","replacement":"ssh"}]})");
        return home;
    };
    const std::string cwd = nlohmann::json(fs::temp_directory_path().string()).dump();
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        std::string name;
        std::string payload;
        int status;
        std::string log_line;  // the decode line after raw_stdin_bytes
    };
    const std::string lenient = "json_decode_lenient: ";
    const std::string error = "json_decode_error: ";
    const std::vector<Case> cases = {
        {"lone high surrogate in the command",
         R"({"tool_name":"Bash","tool_input":{"command":"telnet host \ud800"},"cwd":)" + cwd + "}", 2, lenient},
        {"lone low surrogate in another member",
         R"({"tool_name":"Bash","tool_input":{"command":"telnet host","description":"\udc80x"},"cwd":)" + cwd + "}",
         2, lenient},
        {"high surrogate before a non-surrogate escape",
         R"({"tool_name":"Bash","tool_input":{"command":"telnet host","d":"\ud83d\u0041"},"cwd":)" + cwd + "}", 2,
         lenient},
        {"number too large for a double",
         R"({"tool_name":"Bash","tool_input":{"command":"telnet host","timeout":1e400},"cwd":)" + cwd + "}", 2,
         lenient},
        {"members nested past the bound",
         R"({"tool_name":"Bash","extra":)" + deep + R"(,"tool_input":{"command":"telnet host"},"cwd":)" + cwd + "}",
         2, lenient},
        // The payload's bytes are read as UTF-8 before they are decoded.
        {"a byte that is not UTF-8",
         "{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"telnet host\",\"d\":\"\xff\"},\"cwd\":" + cwd + "}", 2,
         "tool_name="},
        {"a raw tab inside the command",
         "{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"telnet\thost\"},\"cwd\":" + cwd + "}", 2, lenient},
        {"cut short", R"({"tool_name":"Bash","tool_input":{"command":"telnet host"})", 2, error},
        {"no object around the call", R"(["Bash","telnet host","\ud800"])", 2, error},
        {"not JSON", "telnet host", 2, error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = rule_home()->run(c.payload);
        EXPECT_EQ(r.status, c.status);
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 1);
        ASSERT_GE(r.log.size(), 2u);
        EXPECT_TRUE(r.log[1].starts_with(c.log_line)) << r.log[1];
        const std::string refusal = c.log_line == error ? "could not decode the tool-call payload"
                                                        : "`telnet` is a blocked command";
        EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    }
    // Under the command gate the undecodable road refuses.
    const auto gated = rule_home()->run(R"({"tool_name":"Bash","tool_input":{"command":"ls")", {{"QUOR_CMD_GATE", "1"}});
    EXPECT_EQ(gated.status, 2);
}

TEST_F(SettingsRules, PipelineRuleOfTheLocalLayerRefusesWithoutAuditRecord) {
    write_file(local_file(), R"({"bad_pipelines":[
        {"id":"cat-grep","stages":[{"match":"cat"},{"match":"grep"}],"replacement":"rg PATTERN FILE"}]})");
    const std::string command = "cat notes.txt | grep todo";
    const auto r = home_.run(payload(command, repo()));
    const std::string reason = "this pipeline is blocked. Use `rg PATTERN FILE` instead.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(reason));
    EXPECT_EQ(r.err, refusing(reason) + "\n");
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "BLOCKED: " + refusing(reason));
}

const std::string kWatch =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. Use "
    "`quor tool run github/pr_merge_watch.py <PR>` instead.";

// The program a statement runs, as bash finds it: after reserved words,
// groups, subshells, function headers and case patterns, through every
// wrapper program, with bash's quote removal.
const std::string kRulesOfProgramTests = R"({"bad_commands":[
        {"id":"no-force","match":"git","replacement":"git push --force-with-lease",
         "arguments":{"prefix":["push"],"any":["--force","-f"]}},
        {"id":"no-telnet","match":"telnet","replacement":"ssh"}]})";

// Commands whose program, as bash runs it, meets a rule: each a test of its
// own, so that a slow machine runs them side by side.
const std::string kRefusedByTheProgramBashRuns[] = {
        "if true; then git push -f; fi",
        "(git push -f)",
        "f(){ git push -f; }; f",
        "function f { git push --force; }",
        "case x in x) git push -f;; esac",
        "while true; do git push -f; done",
        "! git push --force",
        "time -p git push -f",
        "coproc git push -f",
        "{ git push -f; }",
        "tel\\net example.org",
        "t''elnet example.org",
        "$'telnet' example.org",
        "git push --for\\ce",
        "git push --force>/dev/null",
        "nice -n 5 git push -f",
        "timeout 10 git push -f",
        "sudo -u ci git push -f",
        "flock /tmp/l git push -f",
        "flock /tmp/l -c 'git push -f'",
        "dash -c 'git push -f'",
        "bash -c \"git push \\\"-f\\\"\"",
        "busybox sh -c 'git push -f'",
        "cat <<EOF\n$(git push -f)\nEOF",
        "case x in (x) ( git push --force );; esac",
        "/usr/bin/g[i]t push -f",
        // A glob as the program of a command xargs or find runs is
        // expanded by bash before they start it.
        "xargs /usr/bin/g[i]t push -f",
        "find . -maxdepth 0 -exec g?t push --force \\;",
        "{git,push,-f}",
        "tel{net,} localhost",
        "git p\\\nush --force",
        "echo 'git push -f' | sh",
        "sh <<< 'git push -f'",
        "sh <<'EOF'\ngit push -f\nEOF",
        "builtin eval git\\ push\\ -f",
        "bash -c -- 'git push -f'",
        // Bash splits the words at unquoted IFS expansions.
        "git push${IFS}-f",
        "git${IFS:0:1}push --force",
        "git push --forc${IFS:+e}",
        "declare I\\FS=; git push -${IFS}f",
        "bash -c 'git push$IFS-f'",
        "bash${IFS}-c 'git push -f'",
        "eval${IFS}'git push -f'",
        "echo $(git push${IFS%?}-f)",
        // A NUL byte: a script read from a pipe goes on without it, an
        // argument of -c ends there.
        std::string("git pu\0sh --force", 18),
        std::string("git push -f\0 && true", 20),
};

class ProgramBashRuns : public SettingsRules, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProgramBashRuns, MeetsTheRules) {
    write_file(user_file(), kRulesOfProgramTests);
    const auto r = home_.run(payload(GetParam(), repo()));
    EXPECT_EQ(r.status, 2) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Commands, ProgramBashRuns, ::testing::ValuesIn(kRefusedByTheProgramBashRuns));

// The same words anywhere but where bash runs them as the program meet no
// rule.
TEST_F(SettingsRules, WordsThatBashRunsAsNoProgramMeetNoRule) {
    write_file(user_file(), kRulesOfProgramTests);
    const std::string allowed[] = {
        "echo 'git push -f'",
        "git commit -m \"then git push -f\"",
        "cat <<'EOF'\n$(git push -f)\nEOF",
        "cat <<EOF\ngit push -f\ntelnet\nEOF",
        "git push",
        "echo 'git push -f' | cat",
        "ls g[i]t* tel{net,x}",
        "python3 - <<'EOF'\nprint('git push -f')\nEOF",
        "git push\"$IFS\"-f",
        "echo${IFS}'git push -f'",
    };
    for (const auto& command : allowed) {
        const auto r = home_.run(payload(command, repo()));
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out;
    }
}

struct FailFastCase {
    std::string name;
    std::map<std::string, std::string> files;  // relative to the home
    std::map<std::string, std::string> env;    // "$H" = home
    bool refused;
};

void PrintTo(const FailFastCase& c, std::ostream* os) { *os << c.name; }

class FailFast : public ::testing::TestWithParam<FailFastCase> {};

TEST_P(FailFast, SettingsDocumentSwitchesTheGitHubRules) {
    const auto& c = GetParam();
    HookHome home;
    for (const auto& [relative, content] : c.files) write_file(home.path() / relative, content);
    std::map<std::string, std::string> env;
    for (auto [name, value] : c.env) {
        if (const auto at = value.find("$H"); at != std::string::npos) value.replace(at, 2, home.path().string());
        env[name] = value;
    }
    const std::string command = "gh pr checks 12 --watch";
    const auto r = home.run(payload(command, home.path()), env);
    if (c.refused) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(kWatch));
        EXPECT_EQ(r.err, refusing(kWatch) + "\n");
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, FailFast,
    ::testing::Values(
        FailFastCase{"NoDocument", {}, {}, true},
        FailFastCase{"SwitchedOff", {{".quor/settings.json", R"({"git":{"pr_wait_fail_fast":false}})"}}, {}, false},
        FailFastCase{"SwitchedOn", {{".quor/settings.json", R"({"git":{"pr_wait_fail_fast":true}})"}}, {}, true},
        FailFastCase{"StringFalse", {{".quor/settings.json", R"({"git":{"pr_wait_fail_fast":"false"}})"}}, {}, true},
        FailFastCase{"ArrayDocument", {{".quor/settings.json", "[]"}}, {}, true},
        FailFastCase{"TomlOnly", {{".quor/settings.toml", "[git]\npr_wait_fail_fast = false\n"}}, {}, true},
        // toml++ 3.3.0 cannot test a soft hyphen (U+00AD) for white space:
        // outside strings and comments it makes settings.toml malformed, and
        // an unreadable document leaves the rules on; inside them it reads
        // (the TOML form has no say over this switch either way).
        FailFastCase{"TomlBareSoftHyphen",
                     {{".quor/settings.toml", "[git]\n\xC2\xAD\npr_wait_fail_fast = false\n"}},
                     {},
                     true},
        // toml++ reads a value that starts with a sign up to where a value
        // ends, quotes included.
        FailFastCase{"TomlSoftHyphenInQuotesAfterASign",
                     {{".quor/settings.toml", "[git]\nx =-\"\"\"x\\\x05\xC2\xAD\"\"\"\n"}},
                     {},
                     true},
        FailFastCase{"TomlQuotedSoftHyphen",
                     {{".quor/settings.toml", "# soft\xC2\xADhyphen\n[shell]\nnote = \"\xC2\xAD\"\n"}},
                     {},
                     true},
        // The document is found through USERPROFILE first, then HOME.
        FailFastCase{"UserProfileFirst",
                     {{"profile/.quor/settings.json", R"({"git":{"pr_wait_fail_fast":false}})"}},
                     {{"USERPROFILE", "$H/profile"}},
                     false},
        FailFastCase{"EmptyUserProfileIsSkipped",
                     {{".quor/settings.json", R"({"git":{"pr_wait_fail_fast":false}})"}},
                     {{"USERPROFILE", ""}},
                     false}),
    [](const auto& info) { return info.param.name; });

TEST(FailFastLock, LockHeldPastTheBoundLeavesTheRulesOn) {
    HookHome home;
    write_file(home.path() / ".quor" / "settings.json", R"({"git":{"pr_wait_fail_fast":false}})");
    auto held = platform::lock_file_exclusive(home.path() / ".quor" / "settings.lock", 1s);
    ASSERT_TRUE(held);
    const auto r = home.run(payload("gh run watch 7", home.path()));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(kWatch));
    // Once the lock is free, the same document switches the rules off.
    held->release();
    const auto free = home.run(payload("gh run watch 7", home.path()));
    EXPECT_EQ(free.status, 0);
}

}  // namespace
}  // namespace quor::e2e
