// Where the shell stands as each statement runs, and operands judged with
// what the shell knows: the folder, HOME, PWD, OLDPWD and users' homes.

#include <gtest/gtest.h>

#include "guards/folder_walk.hpp"
#include "guards/removal_operands.hpp"

namespace quor::guards {

using namespace shell;
namespace {

using Reason = std::optional<std::string>;

// Tokenises a text that must be exactly one shell word and wraps it for the removal checks; any
// other word count fails the test.
HeldProofWord word_of(std::string_view text) {
    auto words = tokenize_shell_words(text, 0);
    EXPECT_TRUE(words && words->size() == 1) << text;
    return HeldProofWord(words->front());
}

// The path is normalised the way cd's logical mode does it. "." and empty components are dropped,
// ".." removes the previous component and stops at "/", and a trailing slash goes. Three or more
// leading slashes collapse to one. A relative or empty path gives nullopt.
TEST(LogicalFolder, AsCdMakesIt) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/", "/"},
        {"/srv/../", "/"},
        {"/srv/./a//b/", "/srv/a/b"},
        {"/..", "/"},
        {"///srv", "/srv"},
        // bash keeps a leading "//" apart.
        {"//srv", std::nullopt},
        {"srv", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, folder] : cases) EXPECT_EQ(logical_folder(path), folder) << path;
}

// To results only from a single literal absolute target after accepted options. A relative, home,
// dash or variable target gives Unknown, as do several operands, "-P" through a "..", and a pushd
// or popd that only turns the stack. Anything comes from eval, ".", or a variable command word. A
// default FolderChange, meaning no change, is expected for other commands and for wrapper options
// that run nothing.
TEST(FolderChange, OfAStatement) {
    using K = FolderChange::Kind;
    const std::pair<std::string, FolderChange> cases[] = {
        {"cd /srv/a", {K::To, "/srv/a"}},
        {"cd -L -- /srv/a/../b 2>/dev/null", {K::To, "/srv/b"}},
        {"builtin cd /srv", {K::To, "/srv"}},
        {"time cd /srv", {K::To, "/srv"}},
        {"pushd /srv", {K::To, "/srv"}},
        {"cd", {K::Unknown, ""}},
        {"cd -", {K::Unknown, ""}},
        {"cd build", {K::Unknown, ""}},
        {"cd ~/src", {K::Unknown, ""}},
        {"cd \"$D\"", {K::Unknown, ""}},
        {"cd -P /srv", {K::To, "/srv"}},
        {"cd -P /srv/link/..", {K::Unknown, ""}},
        {"cd /a /b", {K::Unknown, ""}},
        {"pushd -n /srv", {K::Unknown, ""}},
        // As bash 5.2 reads them on Linux: cd -@ is no option there, and
        // pushd +N turns the stack.
        {"cd -Pe /srv", {K::To, "/srv"}},
        {"cd -@ /srv", {K::Unknown, ""}},
        {"cd --logical /srv", {K::Unknown, ""}},
        {"pushd +1", {K::Unknown, ""}},
        {"pushd -- /srv", {K::To, "/srv"}},
        {"popd", {K::Unknown, ""}},
        {"eval \"$X\"", {K::Anything, ""}},
        {". ./env", {K::Anything, ""}},
        {"$CMD /srv", {K::Anything, ""}},
        {"command -v cd", {}},
        // The shell's own wrappers run the command after their options, as
        // bash reads them: an option they refuse or one with which they run
        // nothing runs nothing.
        {"command -p cd /srv", {K::To, "/srv"}},
        {"command -- cd /srv", {K::To, "/srv"}},
        {"builtin -- cd /srv", {K::To, "/srv"}},
        {"time -p cd /srv", {K::To, "/srv"}},
        {"command builtin cd /srv", {K::To, "/srv"}},
        {"command -pv cd /srv", {}},
        {"command -V cd", {}},
        {"command -x cd /srv", {}},
        {"time -x cd /srv", {}},
        // bash's time keyword takes -p alone: it runs "-o" there.
        {"time -o f cd /srv", {}},
        {"command -$O cd /srv", {K::Anything, ""}},
        {"command nice cd /srv", {}},
        {"echo cd /srv", {}},
        {"X=/srv ls", {}},
    };
    // folder_change needs both the words and the index of the command word, so each case fills
    // both before the call.
    for (const auto& [text, change] : cases) {
        StatementWords read;
        auto words = tokenize_shell_words(text, 0);
        ASSERT_TRUE(words) << text;
        read.words = std::move(*words);
        read.command = command_word_index(read.words);
        EXPECT_EQ(folder_change(read), change) << text;
    }
}

// The folders the shell may be in where the last statement of a command
// runs, from one starting folder.
std::vector<std::optional<std::string>> folders_at_end(std::string_view command, const std::string& start,
                                                       Standings* standings = nullptr) {
    // Starts from one standing at start with no known OLDPWD and reads the standings recorded
    // before the last statement. A nullopt folder means the shell's folder is not known there.
    const GuardText text(command);
    StatementReading reading(text);
    const FolderWalk walk = walk_folders(reading, {Standing{start, std::nullopt}}, false);
    std::vector<std::optional<std::string>> out;
    for (const Standing& s : walk.before.back()) out.push_back(s.folder);
    if (standings) *standings = walk.before.back();
    return out;
}

// From /p, a plain ";" after a cd that may fail keeps both folders, while "&&" or errexit keep
// only the target. set -e is undone by +e or "+o errexit", is not set by an unknown option or
// after an operand, and does not cover a cd inside an "||" or "&&" list. A background job, a
// subshell or a pipe member other than the last leaves /p. A relative cd stays unknown until a
// later absolute cd. A group or loop that cds, or a defined function whose body cds, makes the
// folder unknown.
TEST(WalkFolders, FollowsTheShell) {
    using F = std::vector<std::optional<std::string>>;
    const std::optional<std::string> none;
    const std::pair<std::string, F> cases[] = {
        {"cd /srv/a && ls", {"/srv/a"}},
        {"cd /srv/a; ls", {"/p", "/srv/a"}},
        {"set -e; cd /srv/a; ls", {"/srv/a"}},
        {"set -euo pipefail; cd /srv/a; ls", {"/srv/a"}},
        {"set -e; set +e; cd /srv/a; ls", {"/p", "/srv/a"}},
        {"set -o errexit; cd /srv/a; ls", {"/srv/a"}},
        {"set -oe pipefail; cd /srv/a; ls", {"/srv/a"}},
        {"set -e +o errexit; cd /srv/a; ls", {"/p", "/srv/a"}},
        // An option set does not take sets nothing; after its first operand
        // the words are its parameters.
        {"set -Qe; cd /srv/a; ls", {"/p", "/srv/a"}},
        {"set x -e; cd /srv/a; ls", {"/p", "/srv/a"}},
        {"set - -e; cd /srv/a; ls", {"/p", "/srv/a"}},
        {"set -e; cd /srv/a || true; ls", {"/p", "/srv/a"}},
        {"set -e; cd /srv/a && true; ls", {"/p", "/srv/a"}},
        {"cd /srv/a || ls", {"/p"}},
        {"cd /srv/a && cd /srv/b || ls", {"/p", "/srv/a"}},
        {"cd /srv/a & ls", {"/p"}},
        {"cd /srv/a && ls & ls", {"/p"}},
        {"(cd /srv/a); ls", {"/p"}},
        {"cd /srv/a | ls", {"/p"}},
        {"echo | cd /srv/a; ls", {"/p", "/srv/a"}},
        {"{ cd /srv/a; }; ls", {none}},
        {"cd build && ls", {none}},
        {"cd build && cd /srv/a && ls", {"/srv/a"}},
        {"while true; do cd /srv/a; done; ls", {none}},
        {"for x in a; do ls; cd /srv/a; done", {none}},
        {"f() { cd /srv/a; }; cd /srv/b && ls", {none}},
        {"f() { ls; }; cd /srv/b && ls", {"/srv/b"}},
    };
    for (const auto& [command, folders] : cases) EXPECT_EQ(folders_at_end(command, "/p"), folders) << command;
}

// After a relative cd the folder is unknown, but OLDPWD holds the folder the shell left, /p. Each
// cd shifts the previous folder into OLDPWD, so two absolute cds leave /srv/a there.
TEST(WalkFolders, OldpwdAfterACd) {
    Standings standings;
    folders_at_end("cd .. && ls", "/p", &standings);
    EXPECT_EQ(agreed_folder(standings), std::nullopt);
    EXPECT_EQ(agreed_oldpwd(standings), "/p");
    folders_at_end("cd /srv/a && cd /srv/b && ls", "/p", &standings);
    EXPECT_EQ(agreed_oldpwd(standings), "/srv/a");
    // The text's own PWD is what the next cd keeps in OLDPWD: not known.
    folders_at_end("PWD=/x; cd /srv/a && ls", "/p", &standings);
    EXPECT_EQ(agreed_oldpwd(standings), std::nullopt);
}

// user_home stands in for the user database. "~bob/x" expands to a subfolder and passes, while
// "~bob" alone and "~root/.." get the home-root reason. A name the database does not know counts
// as an unprovable expansion before a slash.
TEST(CheckRemovalOperand, TildeWithAUserDatabase) {
    ProofPlaces places;
    places.user_home = [](std::string_view name) -> std::optional<std::string> {
        if (name == "bob") return "/home/bob";
        if (name == "root") return "/root";
        return std::nullopt;
    };
    ProvenValues values;
    const std::pair<std::string, Reason> cases[] = {
        {"~bob/x", std::nullopt},
        {"~bob", "a removal operand targets a home-directory root"},
        {"~bob/$X", "a removal operand read with its unproven expansions empty names the home folder"},
        {"~root/.cache", std::nullopt},
        {"~root/..", "a removal operand targets a home-directory root"},
        {"~ghost/x", "a removal operand starts with an unprovable expansion followed by a slash"},
        // The directory stack's forms are not known.
        {"~+1/x", "a removal operand starts with an unprovable expansion followed by a slash"},
    };
    for (const auto& [word, reason] : cases) EXPECT_EQ(check_removal_operand(word_of(word), values, places), reason) << word;
    // Without a user database "~NAME" is judged by what follows it.
    EXPECT_EQ(check_removal_operand(word_of("~ghost/x"), values), std::nullopt);
}

// The shell stands in "/" (places.folders), not in the cwd /p/q, so relative names are judged as
// children of "/". "usr", a glob, a brace list and "$B" each name a top-level folder. "usr/$X",
// read with $X empty, becomes "usr/" and is refused, while a deeper path or a lone unproven "$X"
// passes.
TEST(CheckRemovalOperand, RelativeInTheFolderOfTheShell) {
    ProofPlaces places;
    places.cwd = "/p/q";
    places.judge_folders = true;
    places.folders = {"/"};
    ProvenValues values;
    // B is proven to be the literal "usr", so "$B" is judged as "usr".
    values["B"] = ProvenValue::make_literal("usr");
    const std::string root = "a relative removal operand, read in the folder the shell is in (/), names a filesystem "
                             "root, drive root or top-level folder";
    const std::pair<std::string, Reason> cases[] = {
        {"usr", root},
        {"*", root},
        {"{usr,bin}", root},
        {"$B", root},
        {"usr/local/x", std::nullopt},
        {"usr/$X", "a removal operand read with its unproven expansions empty names a filesystem root, drive root or "
                   "top-level folder"},
        {"$X", std::nullopt},
        {"/srv/a", std::nullopt},
    };
    for (const auto& [word, reason] : cases) EXPECT_EQ(check_removal_operand(word_of(word), values, places), reason) << word;

    // Standing in /p/q, "usr" means /p/q/usr and passes, but "./$X" with $X empty names the
    // working folder itself.
    places.folders = {"/p/q"};
    EXPECT_EQ(check_removal_operand(word_of("usr"), values, places), std::nullopt);
    EXPECT_EQ(check_removal_operand(word_of("./$X"), values, places),
              "a removal operand read with its unproven expansions empty names the whole working folder");

    // With no known folder and folder_unknown set, plain names and brace lists still pass. A glob
    // or an unproven expansion inside a relative operand is refused, yet a lone quoted "$X"
    // passes.
    places.folders.clear();
    places.folder_unknown = true;
    const std::string unknown = "a relative removal operand holds a glob or an unproven expansion, and the folder the "
                                "shell is in is not known after a cd, pushd or popd whose target is not a literal "
                                "absolute folder";
    EXPECT_EQ(check_removal_operand(word_of("usr"), values, places), std::nullopt);
    EXPECT_EQ(check_removal_operand(word_of("{build,dist}"), values, places), std::nullopt);
    EXPECT_EQ(check_removal_operand(word_of("*.o"), values, places), unknown);
    EXPECT_EQ(check_removal_operand(word_of("build/$X"), values, places), unknown);
    EXPECT_EQ(check_removal_operand(word_of("\"$X\""), values, places), std::nullopt);
}

}  // namespace
}  // namespace quor::guards
