// Configured rules and the GitHub CI switch from settings files, through the
// real binary: rules of the user, repository and repository-local layers
// refuse commands with their deny texts and audit records, and the user
// settings document's `git.pr_wait_fail_fast` switches the GitHub CI rules.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"
#include "helpers/wine_skip.hpp"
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

// A user file reached through a link (the home is one): the refusal and its
// audit record name the file by its final path.
TEST_F(SettingsRules, RefusalNamesTheRulesFileByItsFinalPath) {
    QUOR_SKIP_UNDER_WINE(test_os::kWineNoSymlinks);
    write_file(user_file(), R"({"bad_commands":[{"id":"no-telnet","match":"telnet","replacement":"ssh"}]})");
    TempDir links;
    const fs::path linked_home = links.path() / "home";
    test_os::make_directory_symlink(home_.path(), linked_home);
    const std::string command = "telnet example.org";
    const auto r = home_.run(payload(command, repo()), {{"HOME", linked_home.string()}});
    const std::string reason = "`telnet` is a blocked command. Use `ssh` instead.\nBlocked `telnet` (normalized: "
                               "`telnet`) by rule `no-telnet` from `" +
                               test_os::final_form(user_file()).string() + "#/bad_commands/0`.";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(reason));
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), denied_record(command, repo(), "telnet", "telnet", "no-telnet", user_file(), "user", 0));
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

const std::string kTelnetRule = R"({"bad_commands":[{"match":"telnet","replacement":"ssh"}]})";
const std::string kFtpRule = R"({"bad_commands":[{"match":"ftp","replacement":"sftp"}]})";
const std::string kNcRule = R"({"bad_commands":[{"match":"nc","replacement":"socat"}]})";

// A settings file written by an editor that puts a UTF-8 byte-order mark
// before the text is read as the text: its rules refuse and nothing is
// reported, in each layer.
TEST_F(SettingsRules, ByteOrderMarkBeforeTheTextIsReadPast) {
    const std::string bom = "\xEF\xBB\xBF";
    write_file(user_file(), bom + kTelnetRule);
    write_file(level_file(), bom + kFtpRule);
    write_file(local_file(), bom + kNcRule);
    for (const std::string command : {"telnet host", "ftp host", "nc host 80"}) {
        const auto r = home_.run(payload(command, repo()));
        EXPECT_EQ(r.status, 2) << command << "\n" << r.err;
        EXPECT_EQ(r.err.find("quor: "), std::string::npos) << r.err;
    }
    // A mark alone is an empty file.
    write_file(local_file(), bom);
    fs::last_write_time(local_file(), fs::file_time_type::clock::now() - 1h);
    const auto r = home_.run(payload("ls", repo()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

#ifndef _WIN32
// Hands a tree to an account, links themselves included.
void give_tree_to(const fs::path& root, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(root.c_str(), uid, gid), 0) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
}

// Whatever stands where a settings file or its `.quor` folder should be, and
// cannot be read (a folder, a FIFO, a link loop or one that leads nowhere, a
// file or a folder the user may not read or search), is reported by its path
// and takes no other layer with it: the walk goes on to the repository's
// settings past a broken entry in a folder below, the user's rules stay, and
// a readable file beside the broken one is read. A FIFO is never waited on.
// The hook runs as a user other than root where the case takes a right away,
// since root reads and searches anyway.
TEST(BrokenSettingsEntries, EveryOtherLayerKeepsItsRules) {
    enum class Place { SubLevel, SubLocal, SubFolder, UserFile, UserFolder };
    struct Case {
        const char* name;
        Place place;
        std::function<void(const fs::path&)> make;  // given the broken entry's path
        OsError error;                              // the system's error in the line
        bool other_user = false;                    // taken away rights: run as another user
        std::string beside_level;                   // repo/sub/.quor/settings.json, when written
        std::vector<std::string> refused;           // commands the other layers refuse
        std::vector<std::string> allowed = {};      // and ones no layer left refuses
    };
    const auto folder = [](const fs::path& p) { fs::create_directories(p); };
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const auto loop = [](const fs::path& p) { fs::create_symlink(p.filename(), p); };
    const auto dangling = [](const fs::path& p) { fs::create_symlink("gone.json", p); };
    const auto no_rights = [](const fs::path& p) {
        if (!fs::exists(p)) write_file(p, kNcRule);
        fs::permissions(p, fs::perms::none);
    };
    const OsError not_regular{EINVAL, "not a regular file"};
    const std::vector<std::string> both = {"telnet host", "ftp host"};
    const std::vector<Case> cases = {
        {"folder named settings.json", Place::SubLevel, folder, os_error_from_code(EISDIR), false, "", both},
        {"FIFO as the local file", Place::SubLocal, fifo, not_regular, false, "", both},
        {"link loop", Place::SubLevel, loop, os_error_from_code(ELOOP), false, "", both},
        {"link that leads nowhere", Place::SubLocal, dangling, os_error_from_code(ENOENT), false, "", both},
        {"file without read permission", Place::SubLevel, no_rights, os_error_from_code(EACCES), true, "", both,
         {"nc host 80"}},
        {".quor folder that cannot be searched", Place::SubFolder, no_rights, os_error_from_code(EACCES), true, "",
         both, {"nc host 80"}},
        {"FIFO beside a readable level file", Place::SubLocal, fifo, not_regular, false, kNcRule,
         {"telnet host", "nc host 80"}, {"ftp host"}},
        {"folder as the user's file", Place::UserFile, folder, os_error_from_code(EISDIR), false, "", {"ftp host"},
         {"telnet host"}},
        {"user's .quor folder that cannot be searched", Place::UserFolder, no_rights, os_error_from_code(EACCES),
         true, "", {"ftp host"}, {"telnet host"}},
    };
    std::optional<std::pair<uid_t, gid_t>> other;
    if (::geteuid() == 0) {
        if (const passwd* entry = ::getpwnam("nobody")) other.emplace(entry->pw_uid, entry->pw_gid);
    }
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.other_user && ::geteuid() == 0 && !other) {
            skipped.emplace_back(c.name);
            continue;
        }
        HookHome home;
        const fs::path repo = home.path() / "repo";
        const fs::path sub = repo / "sub";
        fs::create_directories(sub / ".quor");
        ASSERT_EQ(run_program({"git", "init", "-q", repo.string()}, home.path()), 0);
        write_file(home.path() / ".quor" / "settings.json", kTelnetRule);
        write_file(repo / ".quor" / "settings.json", kFtpRule);
        if (!c.beside_level.empty()) write_file(sub / ".quor" / "settings.json", c.beside_level);

        fs::path broken;
        std::string label;
        switch (c.place) {
            case Place::SubLevel: broken = sub / ".quor" / "settings.json"; label = "repo-level"; break;
            case Place::SubLocal: broken = sub / ".quor" / "settings.local.json"; label = "repo-local"; break;
            case Place::SubFolder: broken = sub / ".quor"; label = "repo-local, repo-level"; break;
            case Place::UserFile: broken = home.path() / ".quor" / "settings.json"; label = "user-level"; break;
            case Place::UserFolder: broken = home.path() / ".quor"; label = "user-level"; break;
        }
        if (c.place == Place::UserFile) fs::remove(broken);
        if (c.place == Place::SubFolder) write_file(sub / ".quor" / "settings.json", kNcRule);

        HookRun run;
        if (c.other_user && other) {
            run.user = "nobody";
            give_tree_to(home.path(), other->first, other->second);
        }
        c.make(broken);

        const std::string line = "quor: failed to read " + broken.string() + " (" + label + "): " +
                                 c.error.display() + "; ignoring\n";
        const auto check = [&](const std::string& command, int status) {
            SCOPED_TRACE(command);
            run.stdin_data = payload(command, sub);
            const auto r = home.run(run);
            EXPECT_EQ(r.status, status) << r.err;
            EXPECT_EQ(r.err.substr(0, line.size()), line);
            // Reported once, though the project hook dispatch loads the settings too.
            EXPECT_EQ(r.err.find("quor: ", 1), std::string::npos) << r.err;
        };
        for (const auto& command : c.refused) check(command, 2);
        for (const auto& command : c.allowed) check(command, 0);
        if (c.other_user) fs::permissions(broken, fs::perms::owner_all, fs::perm_options::add);
    }
    if (!skipped.empty()) {
        std::string names;
        for (const auto& name : skipped) names += "\n  " + name;
        GTEST_SKIP() << "running as root without an account \"nobody\" to run the hook as; not run:" << names;
    }
}
#endif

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
        // "[" is the test command and "[[" a reserved word: their words are
        // operands, not a program bash runs.
        "[ -x telnet ]",
        "[ git push -f ] || [[ \"${X:-}\" == telnet* ]]",
        "case $x in\ntelnet) ;;\nesac",
        "a=(telnet git)",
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
    // The switch is read where a text may run gh, at any depth: also for a
    // script that spells gh only once its quoting is decoded.
    for (const std::string command :
         {"gh pr checks 12 --watch", "eval $'\\x67h pr checks 12 --watch'", "bash -c $'\\x67h pr checks 12 --watch'"}) {
        SCOPED_TRACE(command);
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
        // An editor's byte-order mark before the text is read past.
        FailFastCase{"ByteOrderMark",
                     {{".quor/settings.json", "\xEF\xBB\xBF{\"git\":{\"pr_wait_fail_fast\":false}}"}},
                     {},
                     false},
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
