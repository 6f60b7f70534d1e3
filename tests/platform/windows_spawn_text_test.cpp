/*
 * Checks the pure text work behind starting a detached Windows process, each function on its own
 * with literal inputs and exact expected outputs, so no process is started. The covered steps are:
 * quoting one argument, building a command line with the interpreter's special case, widening
 * UTF-8 to nul-ended UTF-16, keying, ordering, merging and reading back environment blocks, and
 * the numeric creation flags, access masks, handle test and signal mapping. The environment tests
 * build on each other: env_map_key folds names into the keys the map uses, environment_block
 * writes that map in key order, and detached_environment_block gives blocks in the same layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_request.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_spawn_text.hpp"

namespace quor::platform {
namespace {

using namespace std::string_literals;

// A word is quoted only when it is empty or holds a space, tab, newline, vertical tab or quote.
// Inside quotes, a run of backslashes before a quote is doubled plus one, a trailing run is
// doubled before the closing quote, and any other run stays. Worked: a, two backslashes, quote, b
// becomes four backslashes, one escaping backslash, then the quote.
TEST(WindowsSpawnText, QuotesAWordOnlyWhenItMust) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},               // a quote inside: one backslash before it
        {"dir\\sub dir\\", "\"dir\\sub dir\\\\\""},  // trailing backslash doubled before the closing quote
        {"C:\\path\\to\\x", "C:\\path\\to\\x"},    // backslashes alone: unchanged
        {"", "\"\""},
        {"tab\there", "\"tab\there\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"vertical\vtab", "\"vertical\vtab\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // two backslashes then a quote: five and the quote
        {"x\\\\ y", "\"x\\\\ y\""},          // backslashes before another character stay as they are
        {"end\\\\", "end\\\\"},              // no trigger: unchanged, trailing backslashes included
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quote_windows_arg(c.in), c.out);
    }
}

// The program is quoted like any word. When its file name is cmd, in any case, with or without
// .exe, after either slash, the arguments after a /c or /k switch are joined by spaces inside one
// pair of quotes, unescaped, so x"y keeps its bare quote. Arguments before the switch are quoted
// as usual. Nothing or only empty text after the switch ends the line there. /cx, notcmd.exe and
// cmd.com take the ordinary path.
TEST(WindowsSpawnText, CommandLineWithAndWithoutTheInterpretersSwitch) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {"C:\\quor\\quor-hook.exe", {"__daemon", "--state-dir", "C:\\Users\\a b\\.quor\\state"},
         "C:\\quor\\quor-hook.exe __daemon --state-dir \"C:\\Users\\a b\\.quor\\state\""},
        {"C:\\Program Files\\q.exe", {}, "\"C:\\Program Files\\q.exe\""},
        {"cmd", {"/d", "/s", "/c", "echo", "a b"}, "cmd /d /s /c \"echo a b\""},
        {"C:\\Windows\\System32\\CMD.EXE", {"/C", "dir", "x\"y"}, "C:\\Windows\\System32\\CMD.EXE /C \"dir x\"y\""},
        {"Cmd.Exe", {"/K", "title", "t"}, "Cmd.Exe /K \"title t\""},
        {"c:/tools/cmd", {"/c", "x"}, "c:/tools/cmd /c \"x\""},
        {"cmd", {"/c"}, "cmd /c"},                             // nothing after the switch
        {"cmd", {"/c", ""}, "cmd /c"},                         // joins to nothing
        {"cmd", {"a b", "/c", "x y"}, "cmd \"a b\" /c \"x y\""},  // before the switch: quoted as usual
        {"cmd", {"/cx", "a b"}, "cmd /cx \"a b\""},            // not the switch
        {"notcmd.exe", {"/c", "a b"}, "notcmd.exe /c \"a b\""},  // not the interpreter
        {"cmd.com", {"/c", "a b"}, "cmd.com /c \"a b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(windows_spawn_command_line(c.program, c.args), c.line);
    }
}

// Exactly one nul is added. An embedded nul is kept as its own unit, and a byte that is not UTF-8
// becomes U+FFFD.
TEST(WindowsSpawnText, WideTextEndsWithOneNul) {
    EXPECT_EQ(to_wide_nul("ab"), u"ab\0"s);
    EXPECT_EQ(to_wide_nul(""), u"\0"s);
    EXPECT_EQ(to_wide_nul("a\0b"s), u"a\0b\0"s);
    EXPECT_EQ(to_wide_nul("\xF0\x9F\x98\x80"), u"\xD83D\xDE00\0"s);  // a surrogate pair
    EXPECT_EQ(to_wide_nul("\xFF"), u"\xFFFD\0"s);
}

// Only ASCII a to z are upper-cased. Digits, punctuation, a leading = and é are left alone, so
// names match regardless of case only for ASCII letters.
TEST(WindowsSpawnText, EnvironmentKeysFoldOnlyAsciiLetters) {
    EXPECT_EQ(env_map_key(u"Path"), u"PATH");
    EXPECT_EQ(env_map_key(u"a_z-09"), u"A_Z-09");
    EXPECT_EQ(env_map_key(u"\u00e9t\u00e9"), u"\u00e9T\u00e9");  // é stays é
    EXPECT_EQ(env_map_key(u"=C:"), u"=C:");
}

// The block is each key=value with its own nul, in key order, then one more nul, so an empty map
// gives two nuls. Order compares folded keys unit by unit: A comes before AB as a proper prefix,
// and ab_ (folded AB_) comes before A_ because B is 0x42 and _ is 0x5F.
TEST(WindowsSpawnText, EnvironmentMapAndBlock) {
    struct Case {
        const char* name;
        EnvPairs pairs;
        std::u16string block;
    };
    const Case cases[] = {
        {"empty", {}, u"\0\0"s},
        {"sorted by key", {{"b", "2"}, {"A", "1"}, {"_x", "3"}}, u"A=1\0b=2\0_x=3\0\0"s},
        // A later pair whose key matches replaces the entry, name included.
        {"later name wins", {{"Path", "C:\\a"}, {"x", "1"}, {"path", "C:\\b"}},
         u"path=C:\\b\0x=1\0\0"s},
        // Keys compare as code units: a proper prefix first, "_" (0x5F)
        // after upper-case letters, lower-case letters folded.
        {"code unit order", {{"AB", "1"}, {"A", "2"}, {"A_", "3"}, {"ab_", "4"}},
         u"A=2\0AB=1\0ab_=4\0A_=3\0\0"s},
        {"empty value", {{"E", ""}}, u"E=\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(environment_block(environment_map_of(c.pairs)), c.block);
    }
}

// The map is keyed by the folded name and stores the spelled name with the value. The second merge
// under PATH hands back the displaced pair (Path, a) and stores the new spelling, so one entry
// remains.
TEST(WindowsSpawnText, MergingGivesBackTheReplacedPair) {
    WideEnvironmentMap map;
    EXPECT_EQ(merge_spawn_environment(map, u"PATH", {u"Path", u"a"}), std::nullopt);
    const auto replaced = merge_spawn_environment(map, u"PATH", {u"PATH", u"b"});
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->first, u"Path");
    EXPECT_EQ(replaced->second, u"a");
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(u"PATH").first, u"PATH");
    EXPECT_EQ(map.at(u"PATH").second, u"b");
}

// Each entry is split at the first = after its first character. So =C: keeps its leading =, a
// value may hold more = signs, an entry with no such = is dropped, and reading stops at the first
// empty string even if text follows.
TEST(WindowsSpawnText, DefaultEnvironmentBlockReadsBackIntoPairs) {
    using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
    struct Case {
        const char* name;
        std::u16string block;
        Pairs pairs;
    };
    const Case cases[] = {
        {"plain", u"A=1\0B=x=y\0\0"s, {{u"A", u"1"}, {u"B", u"x=y"}}},
        {"drive entries keep their leading =", u"=C:=C:\\w\0P=1\0\0"s,
         {{u"=C:", u"C:\\w"}, {u"P", u"1"}}},
        {"no = past the first character: skipped", u"=\0NOEQ\0K=v\0\0"s, {{u"K", u"v"}}},
        {"stops at the first empty string", u"A=1\0\0B=2\0\0"s, {{u"A", u"1"}}},
        {"empty value", u"E=\0\0"s, {{u"E", u""}}},
        {"empty block", u"\0\0"s, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_environment_block(c.block), c.pairs);
    }
}

// The four results differ in two bits only: breakaway adds 0x01000000 and block adds 0x00000400 to
// 0x00080208, which has three bits set. Of the three retry calls, only the one with the breakaway
// bit and error code 5 asks for a retry.
TEST(WindowsSpawnText, CreationFlagsAndTheBreakawayRetry) {
    struct Case {
        bool breakaway, block;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {true, true, 0x01080608},  // the daemon spawn: all five flags
        {true, false, 0x01080208},
        {false, true, 0x00080608},
        {false, false, 0x00080208},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(detached_creation_flags(c.breakaway, c.block), c.flags);
    }
    EXPECT_TRUE(retry_without_breakaway(0x01080608, 5));
    EXPECT_FALSE(retry_without_breakaway(0x01080608, 2));    // another error: no retry
    EXPECT_FALSE(retry_without_breakaway(0x00080608, 5));    // no breakaway asked: no retry
}

// With inherit and no changes there is no block, so the child gets the caller's environment.
// Otherwise the block is the base with the changes applied by folded name: a setting replaces the
// entry and its spelling, a removal matches in any case, and removing an absent name changes
// nothing.
TEST(WindowsSpawnText, EnvironmentBlockOfAStartFromItsBaseAndChanges) {
    const EnvPairs caller{{"Path", "C:\\w"}, {"TEMP", "C:\\t"}, {"TASKMOTE_ORIGINATOR", "x"}};
    struct Case {
        const char* name;
        bool inherit;
        EnvPairs base;
        EnvChanges changes;
        std::optional<std::u16string> block;  // none: no block, the caller's environment
    };
    const Case cases[] = {
        {"Inherit, no changes: no block", true, caller, {}, std::nullopt},
        {"Inherit with one change: the whole base plus the change, sorted", true, caller,
         {{"TASKMOTE_IS_DAEMON", "1"}},
         u"Path=C:\\w\0TASKMOTE_IS_DAEMON=1\0TASKMOTE_ORIGINATOR=x\0TEMP=C:\\t\0\0"s},
        {"a setting of path replaces Path and spells it path", true, caller, {{"path", "C:\\p"}},
         u"path=C:\\p\0TASKMOTE_ORIGINATOR=x\0TEMP=C:\\t\0\0"s},
        {"a removal, in any letter case", true, caller, {{"taskmote_originator", std::nullopt}},
         u"Path=C:\\w\0TEMP=C:\\t\0\0"s},
        {"removing what the base lacks changes nothing", false, caller, {{"NOPE", std::nullopt}},
         u"Path=C:\\w\0TASKMOTE_ORIGINATOR=x\0TEMP=C:\\t\0\0"s},
        {"Empty, no changes: two NULs", false, {}, {}, u"\0\0"s},
        {"Empty with a change", false, {}, {{"TASKMOTE_IS_DAEMON", "1"}}, u"TASKMOTE_IS_DAEMON=1\0\0"s},
        {"a base name twice: the later pair, name included", false, {{"Path", "a"}, {"PATH", "b"}}, {},
         u"PATH=b\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detached_environment_block(c.inherit, c.base, c.changes), c.block);
    }
}

TEST(WindowsSpawnText, HandlesAndTheNulDevice) {
    // The flag picks one of two single-bit masks.
    EXPECT_EQ(nul_device_access(true), 0x40000000u);
    EXPECT_EQ(nul_device_access(false), 0x80000000u);
    EXPECT_EQ(kProcThreadAttributeHandleList, 0x20002u);
    EXPECT_EQ(kStartfUseStdHandles, 0x100u);
    struct Case {
        std::uintptr_t value;
        bool closed;
    };
    // A value needs closing unless it is 0 or all ones; all ones minus one still does.
    const Case cases[] = {{0, false}, {~std::uintptr_t{0}, false}, {4, true}, {0x7ff0, true}, {~std::uintptr_t{0} - 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(windows_handle_needs_close(c.value), c.closed);
    }
}

// The end itself is TerminateProcess through a handle (process_table_windows.cpp).
TEST(WindowsProcessKill, OnlySignalNineEndsAProcess) {
    struct Case {
        std::uint8_t signal;
        WindowsSignalEffect effect;
    };
    // Only 9 maps to ForcedEnd here; 15, 0, 1 and 255 all come back Unsupported.
    const Case cases[] = {{9, WindowsSignalEffect::ForcedEnd},
                          {15, WindowsSignalEffect::Unsupported},
                          {0, WindowsSignalEffect::Unsupported},
                          {1, WindowsSignalEffect::Unsupported},
                          {255, WindowsSignalEffect::Unsupported}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.signal));
        EXPECT_EQ(windows_signal_effect(c.signal), c.effect);
    }
}

}  // namespace
}  // namespace quor::platform
