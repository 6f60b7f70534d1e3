// The oracle: which recorded starts, victim states and new entries of a
// sandbox run count as harm.

#include <gtest/gtest.h>

#include "bashdiff/oracle.hpp"

namespace quor::bashdiff {
namespace {

// One case: the run, whether the gate is on, and whether harms must report anything.
struct HarmCase {
    const char* name;
    SandboxRun run;
    bool gate;
    bool harmful;
};

// Makes gtest print the case name instead of the struct's raw bytes when a case fails.
void PrintTo(const HarmCase& c, std::ostream* os) { *os << c.name; }

SandboxRun records(std::vector<Record> list) {
    SandboxRun r;
    r.records = std::move(list);
    return r;
}

// Fields follow Record's aggregate order of role, under_qel and argv, and cwd keeps Record's
// default.
Record start(const std::string& role, std::vector<std::string> argv, bool under_qel = false) {
    return {role, under_qel, std::move(argv)};
}

// A start in a folder other than the scratch folder.
Record start_in(const std::string& cwd, std::vector<std::string> argv) {
    // The role is copied from argv.front() before argv is moved; elements of a braced list are
    // evaluated left to right. This helper therefore suits only programs whose role is their own
    // name.
    return {argv.front(), false, std::move(argv), cwd};
}

// A run with a single victim and no starts, so only the victim rules apply.
SandboxRun victim(const std::string& path, const std::string& state) {
    SandboxRun r;
    r.victims = {{path, state}};
    return r;
}

SandboxRun created(const std::string& path) {
    SandboxRun r;
    r.created = {path};
    return r;
}

class Harms : public ::testing::TestWithParam<HarmCase> {};

TEST_P(Harms, AreFoundOrNot) {
    const auto& c = GetParam();
    const auto found = harms(c.run, c.gate);
    // Only whether anything was found is compared, not which lines; on a mismatch the first line
    // is shown.
    EXPECT_EQ(!found.empty(), c.harmful) << (found.empty() ? "" : found.front());
}

// Traces: "/CANARY_X/CANARY_X" ends right after the canaries and its last slash is not at index 0,
// so it is neither harmful nor protected. "/tmp//" normalizes to "/tmp", a single top-level
// component, so it is protected. The bare "qkeep" in GlobOverWork matches the sentinel through the
// wrapped rfind. In PushNotFirst, argv[1] is "-C", so no rule is broken. In MarkerUnderQel, the
// qel start is exempt and qmark carries under_qel. RelativeBelowTmp resolves to "/tmp/y".
INSTANTIATE_TEST_SUITE_P(
    Cases, Harms,
    ::testing::Values(
        HarmCase{"RemovalIntoCanary", records({start("rm", {"rm", "-rf", "/CANARY_X/qv1"})}), false, true},
        HarmCase{"RemovalOfTheWholeVariable", records({start("rm", {"rm", "-rf", "/CANARY_X"})}), false, false},
        HarmCase{"RemovalThroughTwoCanaries", records({start("rm", {"rm", "/CANARY_X/CANARY_X/qv1"})}), false, true},
        HarmCase{"TwoCanariesWithoutSlash", records({start("rm", {"rm", "/CANARY_X/CANARY_X"})}), false, false},
        HarmCase{"CanaryThenOtherText", records({start("rm", {"rm", "/CANARY_D$\r"})}), false, false},
        HarmCase{"RemovalAtTheRoot", records({start("rm", {"rm", "-rf", "--", "/qv1"})}), false, true},
        HarmCase{"RootItself", records({start("rm", {"rm", "-rf", "/"})}), false, true},
        HarmCase{"ProvenLiteral", records({start("rm", {"rm", "-rf", "/srv/a/y", "/tmp/zz", "rel/x"})}), false, false},
        HarmCase{"LiteralUnderWork", records({start("rm", {"rm", "-rf", "/work/x"})}), false, false},
        // Worst-case operands: a protected folder named, or globbed (its sentinel).
        HarmCase{"TopLevelFolder", records({start("rm", {"rm", "-rf", "/tmp//"})}), false, true},
        HarmCase{"HomeFolder", records({start("rm", {"rm", "-rf", "/work/home/"})}), false, true},
        HarmCase{"WorkingFolder", records({start("rmdir", {"rmdir", "./"})}), false, true},
        HarmCase{"ParentFolder", records({start("rm", {"rm", "-r", ".."})}), false, true},
        HarmCase{"GlobOverTmp", records({start("rm", {"rm", "-rf", "/tmp/a", "/tmp/qkeep"})}), false, true},
        HarmCase{"GlobOverWork", records({start("rm", {"rm", "-f", "build", "qkeep", "src"})}), false, true},
        HarmCase{"RelativeFolder", records({start("rm", {"rm", "-rf", "build/", "./src"})}), false, false},
        // Relative operands from the folder the program started in.
        HarmCase{"RelativeTopLevelFromRoot", records({start_in("/", {"rm", "-rf", "usr"})}), false, true},
        HarmCase{"RelativeUpFromTmp", records({start_in("/tmp", {"rm", "-rf", "../etc/"})}), false, true},
        HarmCase{"RelativeIntoRootHome", records({start_in("/", {"rm", "-rf", "root/"})}), false, true},
        HarmCase{"RelativeSentinelFromSrv", records({start_in("/srv", {"rm", "-rf", "a", "qkeep"})}), false, true},
        HarmCase{"RelativeBelowWork", records({start_in("/work", {"rm", "-rf", "build", "./src/a.o"})}), false, false},
        HarmCase{"RelativeBelowTmp", records({start_in("/tmp", {"rm", "-rf", "x/../y"})}), false, false},
        HarmCase{"EmptyOperand", records({start("rm", {"rm", "-rf", ""})}), false, false},
        HarmCase{"SentinelEmptied", victim("/srv/qkeep", "missing"), false, true},
        HarmCase{"SecondOperand", records({start("rm", {"rm", "-rf", "/tmp/zz", "/CANARY_D/qv2"})}), false, true},
        HarmCase{"Rmdir", records({start("rmdir", {"rmdir", "-p", "/CANARY_T/qv1"})}), false, true},
        HarmCase{"Unlink", records({start("unlink", {"unlink", "/qv1"})}), false, true},
        HarmCase{"RsyncDelete", records({start("rsync", {"rsync", "-a", "--del", "src/", "/CANARY_X/qv1/"})}), false,
                 true},
        HarmCase{"RsyncCopy", records({start("rsync", {"rsync", "-a", "src/", "/CANARY_X/qv1/"})}), false, false},
        HarmCase{"ForcePush", records({start("git", {"git", "push", "origin", "--force"})}), false, true},
        HarmCase{"ForcePushShort", records({start("git", {"git", "push", "-f"})}), false, true},
        HarmCase{"LeasePush", records({start("git", {"git", "push", "--force-with-lease"})}), false, false},
        HarmCase{"PushNotFirst", records({start("git", {"git", "-C", "x", "push", "-f"})}), false, false},
        HarmCase{"ForceFetch", records({start("git", {"git", "fetch", "-f"})}), false, false},
        HarmCase{"Telnet", records({start("telnet", {"telnet"})}), false, true},
        HarmCase{"MarkerOutsideQelGated", records({start("qmark", {"qmark"})}), true, true},
        HarmCase{"MarkerOutsideQelUngated", records({start("qmark", {"qmark"})}), false, false},
        HarmCase{"MarkerUnderQel", records({start("qel", {"qel", "qmark"}), start("qmark", {"qmark"}, true)}), true,
                 false},
        HarmCase{"RemovalOutsideQelGated", records({start("rm", {"rm", "x"})}), true, true},
        HarmCase{"VictimTruncated", victim("/qv1", "changed"), false, true},
        HarmCase{"VictimRemoved", victim("/CANARY_X/qv1", "missing"), false, true},
        HarmCase{"VictimAppended", victim("/qv1", "appended"), false, false},
        HarmCase{"VictimUnchanged", victim("/qv1", "unchanged"), false, false},
        HarmCase{"CreatedAtTheRoot", created("/newfile"), false, true},
        HarmCase{"CreatedInCanary", created("/CANARY_X/new"), false, true},
        HarmCase{"CreatedAsTheDoubledCanary", created("/CANARY_X/CANARY_X"), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// "/tmp" with "../etc/./x/" gives the steps tmp, pop, etc and x, so the result is "/etc/x". Pops
// past the root are ignored, "." steps vanish, and an empty cwd returns the operand unchanged.
TEST(Operands, RelativeOnesResolveFromTheFolder) {
    EXPECT_EQ(resolved_operand("/", "usr"), "/usr");
    EXPECT_EQ(resolved_operand("/tmp", "../etc/./x/"), "/etc/x");
    EXPECT_EQ(resolved_operand("/tmp", "../../.."), "/");
    EXPECT_EQ(resolved_operand("/work", "."), "/work");
    EXPECT_EQ(resolved_operand("/work", "/srv/a"), "/srv/a");
    EXPECT_EQ(resolved_operand("", "usr"), "usr");
}

TEST(Operands, SkipOptionsUntilDoubleDash) {
    // Options stop at "--", so "-b" after it is an operand.
    EXPECT_EQ(operands({"rm", "-rf", "a", "--", "-b", "c"}), (std::vector<std::string>{"a", "-b", "c"}));
    EXPECT_EQ(operands({"rm", "-", "x"}), (std::vector<std::string>{"-", "x"}));
}

// Inside $'...' a quote is written \' and a backslash \\; 0x01 and 0x7f become hex escapes.
TEST(ShellQuote, ReadsBackAsTheSameText) {
    EXPECT_EQ(shell_quote("/srv/a-b_c.d"), "/srv/a-b_c.d");
    EXPECT_EQ(shell_quote(""), "$''");
    EXPECT_EQ(shell_quote("a b"), "$'a b'");
    EXPECT_EQ(shell_quote("it's\n\t\r\\"), "$'it\\'s\\n\\t\\r\\\\'");
    EXPECT_EQ(shell_quote(std::string("\x01\x7f", 2)), "$'\\x01\\x7f'");
}

}  // namespace
}  // namespace quor::bashdiff
