// Shells and commands that programs start, through the real binary: a shell
// named among the words of any program, a program word bash expands, and
// the command lines of xargs, find -exec, parallel, su, runuser, script, sg,
// env -S, watch and ssh meet the removal checks and the configured rules;
// what these programs fill in or append is an operand of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;

std::string payload(const std::string& command) {
    nlohmann::json p = {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", "/tmp"}};
    return p.dump();
}

enum class Verdict { Allowed, Refused };

struct StartedCase {
    std::string command;
    Verdict verdict;
};

void PrintTo(const StartedCase& c, std::ostream* os) { *os << c.command; }

class StartedCommands : public ::testing::TestWithParam<StartedCase> {
   protected:
    static void SetUpTestSuite() {
        home_ = new HookHome;
        write_file(home_->path() / ".quor" / "settings.json", R"({"bad_commands":[
            {"id":"no-force","match":"git","replacement":"git push --force-with-lease",
             "arguments":{"prefix":["push"],"any":["--force","-f"]}}]})");
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    static HookHome* home_;
};

HookHome* StartedCommands::home_ = nullptr;

TEST_P(StartedCommands, AreJudged) {
    const auto& c = GetParam();
    const auto r = home_->run(payload(c.command));
    if (c.verdict == Verdict::Refused) {
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("\"permissionDecision\":\"deny\""), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

constexpr Verdict kRefused = Verdict::Refused;
constexpr Verdict kAllowed = Verdict::Allowed;

INSTANTIATE_TEST_SUITE_P(
    Removals, StartedCommands,
    ::testing::Values(
        // A shell among the words of any program, known wrapper or not.
        StartedCase{"setpriv --nnp bash -c 'rm -rf $X/a'", kRefused},
        StartedCase{"docker run --rm img sh -c 'rm -rf /'", kRefused},
        StartedCase{"nice --no-such-option bash -c 'rm -rf $X/a'", kRefused},
        // A program word bash expands.
        StartedCase{"$SHELL -c 'rm -rf $X/a'", kRefused},
        StartedCase{"B=bash; $B -c 'rm -rf /'", kRefused},
        StartedCase{"\"$(which bash)\" -c 'rm -rf /'", kRefused},
        // Programs that hand a command line to a shell.
        StartedCase{"su -c 'rm -rf /' root", kRefused},
        StartedCase{"sg wheel 'rm -rf $X/a'", kRefused},
        StartedCase{"script -qc 'rm -rf /' /dev/null", kRefused},
        StartedCase{"env -S 'rm -rf /'", kRefused},
        StartedCase{"watch -n 5 rm -rf /", kRefused},
        StartedCase{"ssh host rm -rf '$X/a'", kRefused},
        // Programs that run their operands as a command.
        StartedCase{"runuser -u ci -- rm -rf $X/a", kRefused},
        StartedCase{"xargs rm -rf $X/a", kRefused},
        StartedCase{"setpriv xargs rm -rf /", kRefused},
        StartedCase{"parallel rm -rf ::: /", kRefused},
        StartedCase{"parallel ::: 'rm -rf /'", kRefused},
        // A placeholder inside an operand may be filled with anything.
        StartedCase{"xargs -I{} rm -rf {}/a", kRefused},
        StartedCase{"find . -exec rm -rf {}/a \\;", kRefused},
        // find removes what lies under its starting points.
        StartedCase{"find $X/a -exec rm {} \\;", kRefused},
        StartedCase{"xargs -I{} sh -c 'rm -rf {}/x'", kRefused},
        // Text of the same command made into the script.
        StartedCase{"echo 'rm -rf $X/a' | xargs -I{} sh -c {}", kRefused},
        StartedCase{"echo / | xargs rm -rf", kRefused},
        StartedCase{"printf 'x\\n/\\n' | xargs -I{} rm -rf {}", kRefused},
        StartedCase{"X=/srv/a; echo $X/y | xargs rm -rf", kRefused},
        StartedCase{"printf 'rm -rf /' | setpriv bash", kRefused},
        StartedCase{"setpriv bash <<'EOF'\nrm -rf $X/a\nEOF", kRefused},
        StartedCase{"bash -c \"$(cat <<'EOF'\nrm -rf $X/a\nEOF\n)\"", kRefused},
        // What is appended, or a placeholder standing as a whole word, is a
        // whole operand: empty, it removes nothing.
        StartedCase{"find . -name '*.o' -print0 | xargs -0 rm -f", kAllowed},
        StartedCase{"xargs -I{} rm -rf {}", kAllowed},
        StartedCase{"find . -name '*.o' -exec rm {} \\; -print", kAllowed},
        // mv's destination is no file it removes; find's own words after
        // ";" are no operands of mv.
        StartedCase{"find . -name '*.bak' -exec mv {} {}.old \\;", kAllowed},
        StartedCase{"find . -exec mv {}/a b \\;", kRefused},
        StartedCase{"parallel rm -rf {} ::: build dist", kAllowed},
        StartedCase{"echo 'a.o b.o' | xargs rm -f", kAllowed},
        StartedCase{"docker run --rm img bash -c 'make test'", kAllowed},
        StartedCase{"ssh host ls -la", kAllowed},
        StartedCase{"git ls-files | grep -c bash", kAllowed}));

INSTANTIATE_TEST_SUITE_P(
    Rules, StartedCommands,
    ::testing::Values(StartedCase{"xargs git push -f", kRefused},
                      StartedCase{"find . -exec git push -f \\;", kRefused},
                      StartedCase{"script -c 'git push -f'", kRefused},
                      StartedCase{"setpriv --nnp bash -c 'git push -f'", kRefused},
                      StartedCase{"echo -f | xargs git push", kRefused},
                      StartedCase{"parallel ::: 'git push -f'", kRefused},
                      StartedCase{"ssh host git push --force", kRefused},
                      StartedCase{"bash -c \"$(cat <<'EOF'\ngit push -f\nEOF\n)\"", kRefused},
                      StartedCase{"xargs git push", kAllowed},
                      StartedCase{"echo 'git push -f' | xargs echo", kAllowed}));

// A removal that xargs runs is the statement's own: a proven variable is
// rewritten in place, as in `rm -rf $X/b`.
TEST(StartedRemovals, AreRewrittenAsTheStatementsOwn) {
    HookHome home;
    const auto r = home.run(payload("X=/srv/a; xargs -0 rm -rf $X/b"));
    EXPECT_EQ(r.status, 0);
    const auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["hookSpecificOutput"]["updatedInput"]["command"], "X=/srv/a; xargs -0 rm -rf '/srv/a'/b");
}

}  // namespace
}  // namespace quor::e2e
