// The cd policy: the pre-filter, the mode, the check and its texts, the
// CwdChanged warning and the path comparisons.

#include "guards/cd_policy.hpp"

#include <gtest/gtest.h>

#include "guards/cd_targets.hpp"

namespace quor::guards {

using namespace shell;
namespace {

namespace fs = std::filesystem;
using shell::ShellDialect;
using Roots = std::vector<fs::path>;

// Short aliases for the three dialects keep each table row on one line; the dialect decides which
// words count as a directory change.
constexpr auto Posix = ShellDialect::Posix;
constexpr auto Pwsh = ShellDialect::PowerShell;
constexpr auto Cmd = ShellDialect::Cmd;

// The pre-filter is a word-boundary search, not a parse. Quotes and comments are not skipped, so
// "echo 'cd'" matches, and case is ignored. A letter, digit, underscore, hyphen or dot touching
// the word rejects it ("abcd", "_cd", "cd2", "cd-tool", "cd.exe"). Set-Location and sl match only
// in the PowerShell rows, chdir matches for Cmd but not Posix, and an empty command never matches.
TEST(MentionsCdCommand, Table) {
    struct Row {
        std::string command;
        ShellDialect dialect;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"cd x", Posix, true},
        {"CD x", Posix, true},
        {"ls /tmp/cd/x", Posix, true},  // a slash is a boundary
        {"make;cd", Posix, true},
        {"cd", Posix, true},
        {"abcd", Posix, false},
        {"cd-tool", Posix, false},
        {"cd.exe", Posix, false},
        {"_cd", Posix, false},
        {"cd2 x", Posix, false},
        {"echo 'cd' # quotes are not looked at", Posix, true},
        {"abcd; cd x", Posix, true},  // a later occurrence counts
        {"Set-Location x", Posix, false},
        {"Set-Location x", Pwsh, true},
        {"sl x", Pwsh, true},
        {"sl x", Cmd, false},
        {"chdir x", Cmd, true},
        {"chdir x", Posix, false},
        {"xchdir", Cmd, false},
        {"", Posix, false},
    };
    // The command goes into the failure message so a failing row names itself.
    for (const auto& row : rows)
        EXPECT_EQ(mentions_cd_command(row.command, row.dialect), row.expected) << row.command;
}

// Builds a classification from three flags. A cwd-sensitive entry is a pair of settings file and
// hook command, and pushing one entry is how a row marks the repo as having a cwd-sensitive hook.
ProjectHookClassification classification(bool frontend, bool quor_json, bool sensitive) {
    ProjectHookClassification c;
    c.has_frontend_hook_commands = frontend;
    c.has_quor_hooks_json = quor_json;
    if (sensitive) c.cwd_sensitive.push_back({"/p/.claude/settings.json", "bash .claude/x.sh"});
    return c;
}

// The rows fix the precedence. Off wins over every other input, and a missing git root gives Off
// even under On. On gives Strict with or without a classification. Auto gives Off with no
// classification or an empty one, Relaxed with only frontend hooks or only a hooks file, and
// Strict in the one row where all three flags are set.
TEST(ResolveCdPolicyMode, Table) {
    using S = rules::BlockCdSetting;
    using M = CdPolicyMode;
    struct Row {
        S setting;
        bool git_root;
        std::optional<ProjectHookClassification> classification;
        M expected;
    };
    const std::vector<Row> rows = {
        {S::Off, true, classification(true, true, true), M::Off},
        {S::On, false, std::nullopt, M::Off},  // no git root: nothing is refused
        {S::Auto, false, classification(true, false, true), M::Off},
        {S::On, true, std::nullopt, M::Strict},
        {S::On, true, classification(false, false, false), M::Strict},
        {S::Auto, true, std::nullopt, M::Off},
        {S::Auto, true, classification(false, false, false), M::Off},
        {S::Auto, true, classification(false, true, false), M::Relaxed},
        {S::Auto, true, classification(true, false, false), M::Relaxed},
        {S::Auto, true, classification(true, true, true), M::Strict},
    };
    // Rows are walked by index so a failure reports "row i".
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(resolve_cd_policy_mode(rows[i].setting, rows[i].git_root, rows[i].classification),
                  rows[i].expected)
            << "row " << i;
}

// The names are compared exactly, case included.
TEST(CdPolicyModeName, DisplayTexts) {
    EXPECT_EQ(cd_policy_mode_name(CdPolicyMode::Off), "Off");
    EXPECT_EQ(cd_policy_mode_name(CdPolicyMode::Relaxed), "Relaxed");
    EXPECT_EQ(cd_policy_mode_name(CdPolicyMode::Strict), "Strict");
}

// The Relaxed text for `cd ..` lists both roots of kRoots in order, inside parentheses and
// separated by ", ". The last assertion of StrictTextCarriesTheHookNote compares against it to
// show that a hook note leaves this text unchanged.
const std::string kRelaxedRepo =
    "Blocked `cd ..`: it moves the session cwd outside the registered repos (/w/repo, /w/repo/.extern-repos/lib) "
    "for every later tool call, where repo-relative tooling stops resolving and the session loses its orientation. "
    "Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is always allowed because "
    "it cannot leak. To change the policy set `bash.block_cd` in .quor/settings.json, or bypass this one call with "
    "QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>.";

// Builds the expected Strict text from its variable parts: the label between backquotes, the
// reason followed by a period, then the note exactly as passed. The note is empty when there is no
// hook, and otherwise begins with its own space. The roots list is fixed to kRoots. For example,
// strict_text("deeper", kNotRoot, "") reads "Blocked `cd deeper`: ... and it is not a registered
// repo root. Run the command ...".
std::string strict_text(const std::string& label, const std::string& reason, const std::string& note_part) {
    return "Blocked `cd " + label + "`: it mutates the session cwd for every later tool call, and " + reason + "." +
           note_part +
           " Run the command without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, "
           "`cargo --manifest-path DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed "
           "because it cannot leak. `cd` back to a registered root (/w/repo, /w/repo/.extern-repos/lib) stays "
           "allowed as the way to recover. To change the policy set `bash.block_cd` in .quor/settings.json, or "
           "bypass this one call with QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

// One root is nested in the other, so Relaxed containment and Strict equality give different
// verdicts. kCwd is inside the first root without being a root, and kHome is outside both.
const Roots kRoots{"/w/repo", "/w/repo/.extern-repos/lib"};
const fs::path kCwd = "/w/repo/src";
const fs::path kHome = "/home/me";

// The policy's verdict on a command, read as the hook reads it for the policy.
std::optional<std::string> check(std::string_view command, ShellDialect dialect, CdPolicyMode mode,
                                 const fs::path& cwd, const Roots& roots,
                                 const std::optional<std::string>& note = std::nullopt) {
    // The three stages run in sequence. The command is read for the policy, each cd target is
    // resolved against cwd and kHome, and the targets are judged under the mode and roots. Only
    // the Strict text uses the note.
    return check_cd_policy(extract_cd_targets(read_for_cd_policy(command, dialect), cwd, kHome), mode, roots, note);
}

// An expected value of nullopt means the command is allowed; otherwise it holds the exact block
// text.
struct CheckRow {
    std::string command;
    ShellDialect dialect;
    CdPolicyMode mode;
    std::optional<std::string> expected;
};

class CheckCdPolicy : public ::testing::TestWithParam<CheckRow> {};

// Every row starts at kCwd (/w/repo/src), so relative targets resolve from inside the first root.
TEST_P(CheckCdPolicy, Decides) {
    const auto& row = GetParam();
    EXPECT_EQ(check(row.command, row.dialect, row.mode, kCwd, kRoots), row.expected)
        << row.command;
}

// Strict gives one of two reasons: the target resolved to a path that is no root, or it could not
// be resolved at all, as with "-" or "%TEMP%".
const std::string kNotRoot = "it is not a registered repo root";
const std::string kUnresolvable = "its target cannot be resolved without running the shell";

// Traced from /w/repo/src, ".." lands on /w/repo, which is a root, so it passes in both modes,
// while "../.." reaches /w, outside both roots. Case is ignored, and "/w/repository" is not inside
// "/w/repo", so whole components are compared. Unresolvable targets such as "-" or "$PROJ" pass in
// Relaxed, but Strict blocks "-". A bare Posix cd is labelled "<home>". Subshell and substitution
// cds are never judged. Cmd's "/d" switch is skipped, and the backslashed "\w\repo" still matches
// the root.
INSTANTIATE_TEST_SUITE_P(
    Commands, CheckCdPolicy,
    ::testing::Values(
        // Relaxed: anywhere inside a root.
        CheckRow{"cd deeper/still", Posix, CdPolicyMode::Relaxed, std::nullopt},
        CheckRow{"cd /W/Repo/.Extern-Repos/lib/x", Posix, CdPolicyMode::Relaxed, std::nullopt},
        CheckRow{"cd ..", Posix, CdPolicyMode::Relaxed, std::nullopt},  // the root itself
        CheckRow{"cd ../..", Posix, CdPolicyMode::Relaxed,
                 "Blocked `cd ../..`: it moves the session cwd outside the registered repos (/w/repo, "
                 "/w/repo/.extern-repos/lib) for every later tool call, where repo-relative tooling stops resolving "
                 "and the session loses its orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute "
                 "path instead; a subshell `cd` is always allowed because it cannot leak. To change the policy set "
                 "`bash.block_cd` in .quor/settings.json, or bypass this one call with "
                 "QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>."},
        CheckRow{"cd -", Posix, CdPolicyMode::Relaxed, std::nullopt},
        CheckRow{"cd $PROJ", Posix, CdPolicyMode::Relaxed, std::nullopt},
        CheckRow{"cd /w/repository", Posix, CdPolicyMode::Relaxed,
                 "Blocked `cd /w/repository`: it moves the session cwd outside the registered repos (/w/repo, "
                 "/w/repo/.extern-repos/lib) for every later tool call, where repo-relative tooling stops resolving "
                 "and the session loses its orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute "
                 "path instead; a subshell `cd` is always allowed because it cannot leak. To change the policy set "
                 "`bash.block_cd` in .quor/settings.json, or bypass this one call with "
                 "QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>."},
        // A bare Posix cd goes home, outside the roots.
        CheckRow{"cd", Posix, CdPolicyMode::Relaxed,
                 "Blocked `cd <home>`: it moves the session cwd outside the registered repos (/w/repo, "
                 "/w/repo/.extern-repos/lib) for every later tool call, where repo-relative tooling stops resolving "
                 "and the session loses its orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute "
                 "path instead; a subshell `cd` is always allowed because it cannot leak. To change the policy set "
                 "`bash.block_cd` in .quor/settings.json, or bypass this one call with "
                 "QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>."},
        CheckRow{"cd", Pwsh, CdPolicyMode::Strict, std::nullopt},   // NoMove
        CheckRow{"cd", Cmd, CdPolicyMode::Strict, std::nullopt},    // NoMove
        CheckRow{"cd \"''\"", Posix, CdPolicyMode::Strict, std::nullopt},  // NoMove
        // A quoted empty string is a word to bash, and cd to it moves nowhere.
        CheckRow{"cd ''", Posix, CdPolicyMode::Strict, std::nullopt},
        CheckRow{"(cd /etc && ls)", Posix, CdPolicyMode::Strict, std::nullopt},
        CheckRow{"echo $(cd /etc)", Posix, CdPolicyMode::Strict, std::nullopt},
        // Strict: only a root itself.
        CheckRow{"cd ..", Posix, CdPolicyMode::Strict, std::nullopt},
        CheckRow{"cd ../.extern-repos/LIB/", Posix, CdPolicyMode::Strict, std::nullopt},
        CheckRow{"cd deeper", Posix, CdPolicyMode::Strict, strict_text("deeper", kNotRoot, "")},
        CheckRow{"cd -", Posix, CdPolicyMode::Strict, strict_text("-", kUnresolvable, "")},
        CheckRow{"cd %TEMP%", Cmd, CdPolicyMode::Strict, strict_text("%TEMP%", kUnresolvable, "")},
        CheckRow{"Set-Location -LiteralPath \"C:\\x\"", Pwsh, CdPolicyMode::Strict,
                 strict_text("C:\\x", kNotRoot, "")},
        CheckRow{"cd /d \\w\\repo", Cmd, CdPolicyMode::Strict, std::nullopt},
        // The first failing target decides; earlier passing ones do not matter.
        CheckRow{"cd /w/repo && cd a && cd b", Posix, CdPolicyMode::Strict, strict_text("a", kNotRoot, "")},
        CheckRow{"cd - ; cd /tmp", Posix, CdPolicyMode::Relaxed,
                 "Blocked `cd /tmp`: it moves the session cwd outside the registered repos (/w/repo, "
                 "/w/repo/.extern-repos/lib) for every later tool call, where repo-relative tooling stops resolving "
                 "and the session loses its orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute "
                 "path instead; a subshell `cd` is always allowed because it cannot leak. To change the policy set "
                 "`bash.block_cd` in .quor/settings.json, or bypass this one call with "
                 "QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>."},
        CheckRow{"cd /tmp", Posix, CdPolicyMode::Off, std::nullopt}));

// An empty root list turns the check off even in Strict mode.
TEST(CheckCdPolicy, NoRootsNoCheck) {
    EXPECT_EQ(check("cd /tmp", Posix, CdPolicyMode::Strict, kCwd, {}), std::nullopt);
}

// "cd ." resolves to the working directory. The same command therefore passes at /w/repo, which is
// a root, and is blocked one level down at /w/repo/src. EXPECT_TRUE only asks that some block text
// was returned.
TEST(CheckCdPolicy, StrictWorkingDirectoryAtARoot) {
    EXPECT_EQ(check("cd .", Posix, CdPolicyMode::Strict, "/w/repo", kRoots),
              std::nullopt);
    EXPECT_TRUE(check("cd .", Posix, CdPolicyMode::Strict, kCwd, kRoots));
}

// The note is spliced in after the reason and its period, as " This repo has a cwd-sensitive hook
// (NOTE), ...". The note has the form that describe_first_cwd_sensitive_hook produces below.
TEST(CheckCdPolicy, StrictTextCarriesTheHookNote) {
    const std::string note = "`bash .claude/x.sh` in /w/repo/.claude/settings.json";
    const auto text = check("cd /tmp", Posix, CdPolicyMode::Strict, kCwd, kRoots, note);
    EXPECT_EQ(text, strict_text("/tmp", kNotRoot,
                                " This repo has a cwd-sensitive hook (`bash .claude/x.sh` in "
                                "/w/repo/.claude/settings.json), which resolves its script path against whatever "
                                "cwd it inherits, so any drift breaks it."));
    // The Relaxed text has no place for it.
    EXPECT_EQ(check("cd ..", Posix, CdPolicyMode::Relaxed, "/w/repo", kRoots, note), std::optional<std::string>(
        "Blocked `cd ..`: it moves the session cwd outside the registered repos (/w/repo, /w/repo/.extern-repos/lib) "
        "for every later tool call, where repo-relative tooling stops resolving and the session loses its "
        "orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is "
        "always allowed because it cannot leak. To change the policy set `bash.block_cd` in .quor/settings.json, or "
        "bypass this one call with QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>."));
    // Also compares against kRelaxedRepo, so the inline literal and that constant are checked to
    // be the same text.
    EXPECT_EQ(kRelaxedRepo, *check("cd ..", Posix, CdPolicyMode::Relaxed, "/w/repo", kRoots, note));
}

// Home forms join the home and the rest with the platform's separator, so a
// ".." after them climbs out of the home.
TEST(CheckCdPolicy, HomeFormsNormaliseBeforeComparing) {
    // The only root lies inside the home and the cwd "/" lies outside it, so each pass below
    // depends on the home form being expanded rather than read relative to "/".
    const Roots roots{"/home/me/repo"};
    EXPECT_EQ(check("cd ~/repo", Posix, CdPolicyMode::Strict, "/", roots),
              std::nullopt);
    // "~/x/../repo/" normalises to /home/me/repo; the ".." and the trailing slash both drop out
    // before the comparison.
    EXPECT_EQ(check("cd ~/x/../repo/", Posix, CdPolicyMode::Strict, "/", roots),
              std::nullopt);
    EXPECT_EQ(check("Set-Location $env:HOME\\repo", Pwsh, CdPolicyMode::Strict, "/", roots),
              std::nullopt);
    // "~/repo/.." normalises to /home/me, which is outside the root, so even Relaxed blocks it.
    EXPECT_TRUE(check("cd ~/repo/..", Posix, CdPolicyMode::Relaxed, "/", roots));
}

// A Windows root is shown with forward slashes and its case kept, so "D:\Work\Repo" becomes
// "D:/Work/Repo". The reason is inserted as given and followed by a period. With no note, " Run"
// comes right after that period.
TEST(FormatStrictCdBlockMessage, SingleRootNoNote) {
    EXPECT_EQ(format_strict_cd_block_message("x", {"D:\\Work\\Repo"}, std::nullopt, "why"),
              "Blocked `cd x`: it mutates the session cwd for every later tool call, and why. Run the command "
              "without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, `cargo --manifest-path "
              "DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed because it cannot leak. "
              "`cd` back to a registered root (D:/Work/Repo) stays allowed as the way to recover. To change the "
              "policy set `bash.block_cd` in .quor/settings.json, or bypass this one call with "
              "QUOR_BAD_CMD_OVERRIDE=block-cd:<reason>.");
}

// The warning fires only when the new cwd breaks the mode's rule. Relaxed accepts anything inside
// a root, while Strict accepts only a root itself, with case ignored as in "/W/REPO". Off and an
// empty root list never warn. The two texts differ only in their opening clause; roots opens the
// parenthesis and tail closes it.
TEST(CwdChangedWarning, Table) {
    const std::string tail =
        "). A chdir from an alias or a script can bypass the PreToolUse scanner, which is why this event exists. "
        "Nothing was blocked and quor's hooks stay correctly rooted (containment is resolved per path), but `cd` "
        "back into a registered repo to restore the invariant. This is a hygiene warning; to silence it set "
        "`bash.block_cd` to false or migrate every hook to .quor/hooks.json.";
    const std::string roots = " (/w/repo, /w/repo/.extern-repos/lib";
    EXPECT_EQ(cwd_changed_warning("/w/repo/src", CdPolicyMode::Relaxed, kRoots), std::nullopt);
    EXPECT_EQ(cwd_changed_warning("/W/REPO", CdPolicyMode::Strict, kRoots), std::nullopt);
    EXPECT_EQ(cwd_changed_warning("/tmp", CdPolicyMode::Off, kRoots), std::nullopt);
    EXPECT_EQ(cwd_changed_warning("/tmp", CdPolicyMode::Strict, {}), std::nullopt);
    // /w/repo/src is inside a root, so Relaxed stays silent; Strict warns because it is not a root
    // itself.
    EXPECT_EQ(cwd_changed_warning("/w/repo/src", CdPolicyMode::Strict, kRoots),
              "[quor] CwdChanged: the session cwd moved to /w/repo/src, which the `bash.block_cd` policy pins to a "
              "registered root" + roots + tail);
    // /w/repository only shares a text prefix with /w/repo, so Relaxed warns with its own opening
    // clause.
    EXPECT_EQ(cwd_changed_warning("/w/repository", CdPolicyMode::Relaxed, kRoots),
              "[quor] CwdChanged: the session cwd moved to /w/repository, outside the registered repos the "
              "`bash.block_cd` policy pins the session to" + roots + tail);
}

// The lambda puts the tested command first and a second hook after it. Only the first entry shows
// in the label, and an empty list gives nullopt.
TEST(DescribeFirstCwdSensitiveHook, Labels) {
    const fs::path file = "/w/repo/.claude/settings.json";
    auto describe = [&](const std::string& command) {
        return describe_first_cwd_sensitive_hook({{file, command}, {"/other", "ignored"}});
    };
    EXPECT_EQ(describe_first_cwd_sensitive_hook({}), std::nullopt);
    // Runs of spaces, tabs and newlines fold into one space before the command goes between
    // backquotes.
    EXPECT_EQ(describe("bash  .claude/x.sh\n\t--flag"), "`bash .claude/x.sh --flag` in /w/repo/.claude/settings.json");
    const std::string sixty(60, 'a');
    // The limit is 60 characters. Exactly 60 are shown whole; a 61st keeps the first 60 and
    // appends an ellipsis.
    EXPECT_EQ(describe(sixty), "`" + sixty + "` in /w/repo/.claude/settings.json");
    EXPECT_EQ(describe(sixty + "b"), "`" + sixty + "…` in /w/repo/.claude/settings.json");
    // Characters, not bytes: 60 two-byte letters fit, and the cut never
    // splits one.
    std::string wide;
    for (int i = 0; i < 60; ++i) wide += "é";
    EXPECT_EQ(describe(wide), "`" + wide + "` in /w/repo/.claude/settings.json");
    // The 61st "é" is dropped whole before the ellipsis, rather than cut partway through its
    // bytes.
    EXPECT_EQ(describe(wide + "é"), "`" + wide + "…` in /w/repo/.claude/settings.json");
    // Folding comes before the count.
    const std::string a30(30, 'a');
    const std::string b29(29, 'b');
    // The raw text is 30 + 10 + 29 = 69 characters, but folding makes it 30 + 1 + 29 = 60, exactly
    // the limit, so no ellipsis appears.
    EXPECT_EQ(describe(a30 + "          " + b29), "`" + a30 + " " + b29 + "` in /w/repo/.claude/settings.json");
}

// Paths are normalised before comparing: case is ignored, separators are unified and trailing
// separators dropped. So "c:/repo" is within "C:\Repo\", a drive root contains its drive, and
// "/w/repo/a/../.." collapses to /w, outside the root. A shared text prefix is not enough, since
// "c:/repository" is not within "c:/repo".
TEST(PathWithin, Table) {
    struct Row {
        fs::path path;
        fs::path root;
        bool within;
    };
    const std::vector<Row> rows = {
        {"c:/repo", "C:\\Repo\\", true},
        {"c:/repo/sub", "c:/repo", true},
        {"c:/repository", "c:/repo", false},
        {"D:/x", "D:/", true},
        {"/w/repo/a/../..", "/w/repo", false},
        {"/w/repo/./a", "/w/repo", true},
    };
    for (const auto& row : rows) EXPECT_EQ(path_within(row.path, row.root), row.within) << row.path << " " << row.root;
}

// Unlike path_within, only equality after the same normalisation counts. Case, backslashes and
// trailing separators do not matter, but a subfolder of a root is not a root, and an empty list
// contains nothing.
TEST(IsRegisteredRoot, ComparesKeys) {
    EXPECT_TRUE(is_registered_root("/W/Repo/", kRoots));
    EXPECT_TRUE(is_registered_root("\\w\\repo\\.extern-repos\\lib", kRoots));
    EXPECT_FALSE(is_registered_root("/w/repo/src", kRoots));
    EXPECT_FALSE(is_registered_root("/w/repo", {}));
}

// Only one pair of the same quote character at both ends is removed. A lone quote, mismatched ends
// or an unquoted word come back unchanged.
TEST(StripMatchingQuotes, Table) {
    EXPECT_EQ(strip_matching_quotes("\"a b\""), "a b");
    EXPECT_EQ(strip_matching_quotes("'x'"), "x");
    EXPECT_EQ(strip_matching_quotes("\"\""), "");
    EXPECT_EQ(strip_matching_quotes("\""), "\"");
    EXPECT_EQ(strip_matching_quotes("'x\""), "'x\"");
    EXPECT_EQ(strip_matching_quotes("\"'x'\""), "'x'");  // one pair only
    EXPECT_EQ(strip_matching_quotes("x"), "x");
}

}  // namespace
}  // namespace quor::guards
