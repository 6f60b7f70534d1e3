// Operand checks, value validation, the rewrite and the refusal messages.

#include <gtest/gtest.h>

#include "guards/removal_operands.hpp"

namespace quor::guards {

using namespace shell;
namespace {

using Reason = std::optional<std::string>;

TEST(ValidatePathValue, Forms) {
    struct Case {
        std::string value;
        Reason reason;
    };
    const Case cases[] = {
        {"", "its value is empty"},
        {"/srv/a\nb", "its value contains control characters"},
        {"/srv/a\rb", "its value contains control characters"},
        {std::string("/srv/a\0b", 8), "its value contains control characters"},
        {"/srv/a\tb", std::nullopt},
        {"/srv/a\\b", "its POSIX value contains a literal backslash"},
        {"/", "its normalized value is a filesystem root or relative escape"},
        {"///", "its normalized value is a filesystem root or relative escape"},
        {".", "its normalized value is a filesystem root or relative escape"},
        {"../", "its normalized value is a filesystem root or relative escape"},
        {"../x", "its normalized value is a filesystem root or relative escape"},
        {"a", std::nullopt},
        {"\xC3\xA9", std::nullopt},
        {"//server/share", "its normalized value is a UNC root or share root"},
        {"//server/share/dir", std::nullopt},
        {"//server/../..", "its normalized value escapes its UNC root"},
        {"/c/", "its normalized value is an MSYS drive root or top-level directory"},
        {"/c/Users", "its normalized value is an MSYS drive root or top-level directory"},
        {"/c/Users/me", std::nullopt},
        {"/c/../..", "its normalized value escapes the MSYS drive root"},
        {"/srv", "its normalized value is a filesystem root or top-level directory"},
        {"/srv/", "its normalized value is a filesystem root or top-level directory"},
        {"/srv/app", std::nullopt},
        {"/srv/../../x", "its normalized value escapes the filesystem root"},
        {"/srv/a/..", "its normalized value is a filesystem root or top-level directory"},
        {"/tmp/*", "its normalized value is a filesystem root or top-level directory"},
        {"C:", "its Windows drive path is not absolute"},
        {"C:foo", "its Windows drive path is not absolute"},
        {"1:/x", "its Windows drive path is not absolute"},
        {"C:/", "its normalized value is a drive root or top-level directory"},
        {"C:/Windows", "its normalized value is a drive root or top-level directory"},
        {"C:/Users/me", std::nullopt},
        {"C:/..", "its normalized value escapes the drive root"},
        {"build/out", std::nullopt},
        {"a/../..", "its normalized relative value escapes its working directory"},
    };
    // Streaming the value names the failing case in the gtest output.
    for (const auto& c : cases) EXPECT_EQ(validate_path_value(c.value), c.reason) << c.value;
}

// The depth is the count of literal components left after normalizing. ".." cancels one component,
// "." and empty segments add nothing, and a leading "/" adds nothing. The first component holding
// "*", "?" or "[" stops the count, so "a/x?/[ab]" gives 1. A ".." that climbs above the start
// gives nullopt, and the empty string gives 0.
TEST(LiteralPathDepth, Counts) {
    EXPECT_EQ(literal_path_depth("a/b"), 2u);
    EXPECT_EQ(literal_path_depth("a/../b"), 1u);
    EXPECT_EQ(literal_path_depth("../a"), std::nullopt);
    EXPECT_EQ(literal_path_depth("a/*"), 1u);
    EXPECT_EQ(literal_path_depth("a/x?/[ab]"), 1u);
    EXPECT_EQ(literal_path_depth("./a//"), 1u);
    EXPECT_EQ(literal_path_depth(""), 0u);
    EXPECT_EQ(literal_path_depth("/srv/app/"), 2u);
}

// Each apostrophe becomes the four characters '\'' so the result can sit inside single quotes.
// Text without apostrophes comes back unchanged.
TEST(EscapeSingleQuotes, Apostrophes) {
    EXPECT_EQ(escape_single_quotes("it's"), "it'\\''s");
    EXPECT_EQ(escape_single_quotes("plain"), "plain");
}

// The generic form puts the reason in as a sentence of its own and adds a period. The variable
// form names $OUT and joins the reason with "because". Reasons are therefore written in lower case
// with no final period.
TEST(Messages, BothForms) {
    EXPECT_EQ(format_generic_block_message("why"),
              "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. "
              "why. Retry using the validated literal path directly.");
    EXPECT_EQ(format_variable_block_message("OUT", "why"),
              "Blocked unsafe removal: $OUT could not be proven to contain one nonempty literal path because why. "
              "Retry using the validated literal path directly.");
}

// Tokenizes from offset 0 and expects exactly one shell word. That word is wrapped as the
// HeldProofWord the checks take.
HeldProofWord word_of(std::string_view text) {
    auto words = tokenize_shell_words(text, 0);
    EXPECT_TRUE(words && words->size() == 1) << text;
    return HeldProofWord(words->front());
}

// A holds a proven literal, D a derived path and E an empty value. X and Y are absent, so they
// count as unproven. An option such as "-rf" passes. Tilde forms that reduce to a home root are
// refused, while paths below a home pass. "x/$D" is refused even after a literal prefix. An empty
// E followed by a slash is refused just like an unset X. A brace group holding a reference is
// refused with the root reason even when the variable is proven.
TEST(CheckRemovalOperand, Reasons) {
    ProvenValues values;
    values["A"] = ProvenValue::make_literal("/srv/a");
    values["D"] = ProvenValue::derived_path();
    values["E"] = ProvenValue::empty();
    struct Case {
        const char* word;
        Reason reason;
    };
    const Case cases[] = {
        {"-rf", std::nullopt},
        {"~", "a removal operand targets a home-directory root"},
        {"~/", "a removal operand targets a home-directory root"},
        {"~/.", "a removal operand targets a home-directory root"},
        {"~/*", "a removal operand targets a home-directory root"},
        {"~user", "a removal operand targets a home-directory root"},
        {"~/x", std::nullopt},
        {"~user/x", std::nullopt},
        {"${X:-tmp}", "a removal operand uses a parameter expansion this guard cannot model"},
        {"$(pwd)/x", "a removal operand uses an indirect or dynamic path expansion"},
        {"`pwd`/x", "a removal operand uses an indirect or dynamic path expansion"},
        {"x/$D", "a removal operand uses a variable whose value is an unprovable deletion base"},
        {"/tmp/{a,b}", std::nullopt},
        {"rel{a,b}", std::nullopt},
        {"/{tmp,var}", "a removal operand uses brace expansion that can produce a filesystem root"},
        {"a{b}", std::nullopt},  // bash leaves these braces as they are
        {"{}", std::nullopt},
        {"/tmp/{a,$A}", "a removal operand uses brace expansion that can produce a filesystem root"},
        // The expansion works on the text without quotes, where the quoted
        // "}" would close the group: bash reads "/usr" and "}x/y".
        {"{/usr,'}x/y'}", "a removal operand uses brace expansion that can produce a filesystem root"},
        // Sequences are not expanded here: the safe side.
        {"/tmp/x{1..3}", "a removal operand uses brace expansion that can produce a filesystem root"},
        // A "}" before the separator does not close: bash reads "x}" and "x/".
        {"x{},/}", "a removal operand uses brace expansion that can produce a filesystem root"},
        {"$X/cache", "a removal operand starts with an unprovable expansion followed by a slash"},
        {"$E/cache", "a removal operand starts with an unprovable expansion followed by a slash"},
        {"$X$Y/cache", "a removal operand starts with an unprovable expansion followed by a slash"},
        {"$X", std::nullopt},
        {"x$X/y", std::nullopt},
        {"$A/c", std::nullopt},
        {"$IFS/tmp/a/b", std::nullopt},
        {"/", "a removal operand is a literal filesystem or drive root"},
        {"/tmp", "a removal operand is a literal filesystem or drive root"},
        {"C:/Windows", "a removal operand is a literal filesystem or drive root"},
        // A drive's root and its top folders in every spelling Windows reads.
        {"C:", "a removal operand is a literal filesystem or drive root"},
        {"c:.", "a removal operand is a literal filesystem or drive root"},
        {"'C:\\'", "a removal operand is a literal filesystem or drive root"},
        {"C:\\\\", "a removal operand is a literal filesystem or drive root"},
        {"'C:\\\\'", "a removal operand is a literal filesystem or drive root"},
        {"'C:\\Windows'", "a removal operand is a literal filesystem or drive root"},
        {"'C:/Windows\\'", "a removal operand is a literal filesystem or drive root"},
        {"'\\'", "a removal operand is a literal filesystem or drive root"},
        {"'\\\\server\\share'", "a removal operand is a literal filesystem or drive root"},
        {"'C:\\Users\\me\\x'", std::nullopt},
        {"C:name", std::nullopt},
        {"/tmp/x", std::nullopt},
        // A word with a reference or a $'...' string is judged strictly.
        {"$'/tmp'", "its normalized value is a filesystem root or top-level directory"},
        {"$A/..", "its normalized value is a filesystem root or top-level directory"},
        {"x$IFS/", "its normalized value is a filesystem root or relative escape"},
    };
    // Each word is judged against the same value map, and the word itself is printed on failure.
    for (const auto& c : cases) EXPECT_EQ(check_removal_operand(word_of(c.word), values), c.reason) << c.word;
}

// Both built words hold "/" as an alternative that the brace expansion never reaches. The check
// treats the results it does not produce as possibly a root and refuses. The wide word has 300
// alternatives before "/". The deep word wraps "/" ten times, as "{a,{a,...{a,/}...}}".
TEST(CheckRemovalOperand, BraceWordsTheExpansionCannotFinish) {
    const std::string reason = "a removal operand uses brace expansion that can produce a filesystem root";
    const ProvenValues none;
    // The root comes after more results than the expansion keeps.
    std::string wide = "{";
    for (int i = 0; i < 300; ++i) wide += "a,";
    wide += "/}";
    EXPECT_EQ(check_removal_operand(word_of(wide), none), reason);
    // Nested deeper than the expansion goes: bash reads ten "a" and "/".
    std::string deep = "/";
    for (int i = 0; i < 10; ++i) deep = "{a," + deep + "}";
    EXPECT_EQ(check_removal_operand(word_of(deep), none), reason);
    // Shallower, the same shape is expanded and checked in full.
    EXPECT_EQ(check_removal_operand(word_of("{a,{b,{c,d}}}"), none), std::nullopt);
}

// With HOME set to the literal "/home/u/", "~/" is two components deep and passes. "~/.."
// normalizes to "/home", which is top-level, so the reason comes from value validation. Once HOME
// is only a derived path, any "~/" operand is refused, while a named user's tilde is left alone.
TEST(CheckRemovalOperand, TildeAgainstAssignedHome) {
    ProvenValues values;
    values["HOME"] = ProvenValue::make_literal("/home/u/");
    EXPECT_EQ(check_removal_operand(word_of("~/"), values), std::nullopt);
    EXPECT_EQ(check_removal_operand(word_of("~/.."), values),
              "its normalized value is a filesystem root or top-level directory");
    values["HOME"] = ProvenValue::derived_path();
    EXPECT_EQ(check_removal_operand(word_of("~/x"), values),
              "a removal operand expands `~` against an unprovable HOME");
    // A named user's home is not $HOME.
    EXPECT_EQ(check_removal_operand(word_of("~user/x"), values), std::nullopt);
}

// Both $NAME and ${NAME} are replaced by their literal values and joined with the text around
// them. For example, "$A/x/${B}y" becomes "/srv/a" + "/x/" + "b" + "y". A single reference with no
// proven value, or a command substitution, makes the whole result nullopt.
TEST(SubstituteProvenValues, Words) {
    ProvenValues values;
    values["A"] = ProvenValue::make_literal("/srv/a");
    values["B"] = ProvenValue::make_literal("b");
    EXPECT_EQ(substitute_proven_values(word_of("$A/x/${B}y"), values), "/srv/a/x/by");
    EXPECT_EQ(substitute_proven_values(word_of("plain"), values), "plain");
    EXPECT_EQ(substitute_proven_values(word_of("$A/$C"), values), std::nullopt);
    EXPECT_EQ(substitute_proven_values(word_of("$A/$(x)"), values), std::nullopt);
    EXPECT_EQ(substitute_proven_values(word_of("$A"), ProvenValues{}), std::nullopt);
}

// Tokenizes a whole statement and hands every word to prove_removal_statement, with 0 as its
// second argument. The result is either the rewrites or the refusal message.
std::expected<std::vector<PathRewrite>, std::string> prove(std::string_view statement, const ProvenValues& values) {
    auto words = tokenize_shell_words(statement, 0);
    EXPECT_TRUE(words);
    return prove_removal_statement(*words, 0, values);
}

// A PathRewrite is replacement text plus start and end offsets into the statement. In "rm -rf
// $X/cache", "$" sits at 7 and the reference ends at 9, while "${X}" ends at 11. Unquoted values
// are wrapped in single quotes, with apostrophes escaped as escape_single_quotes does.
TEST(ProveRemovalStatement, Rewrites) {
    ProvenValues values;
    values["X"] = ProvenValue::make_literal("/srv/app/build");
    values["Q"] = ProvenValue::make_literal("/srv/it's");
    values["S"] = ProvenValue::make_literal("/srv/my app");
    values["M"] = ProvenValue::make_literal("/srv/a$b");
    using V = std::vector<PathRewrite>;
    EXPECT_EQ(prove("rm -rf $X/cache", values), (V{{"'/srv/app/build'", 7, 9}}));
    EXPECT_EQ(prove("rm -rf ${X}/cache", values), (V{{"'/srv/app/build'", 7, 11}}));
    EXPECT_EQ(prove("rm -rf $Q/c", values), (V{{"'/srv/it'\\''s'", 7, 9}}));
    // Inside double quotes the span starts after the opening quote, at 8, and the value goes in
    // bare. A space is harmless there.
    EXPECT_EQ(prove("rm -rf \"$S/c\"", values), (V{{"/srv/my app", 8, 10}}));
    EXPECT_EQ(prove("rm -rf $M/c", values), (V{{"'/srv/a$b'", 7, 9}}));
    // Within double quotes "$" would still expand, so the value's dollar sign is backslash-escaped
    // instead of being single-quoted.
    EXPECT_EQ(prove("rm -rf \"$M\"/c", values), (V{{"/srv/a\\$b", 8, 10}}));
    // Every reference whose literal value the checks used is rewritten.
    EXPECT_EQ(prove("rm -rf x$X/y $X", values), (V{{"'/srv/app/build'", 8, 10}, {"'/srv/app/build'", 13, 15}}));
    EXPECT_EQ(prove("rm -rf \"x$X\"/y", values), (V{{"/srv/app/build", 9, 11}}));
    // Unquoted, the space in S would split the word. The statement is refused and the message
    // names S.
    EXPECT_EQ(prove("rm -rf x$S/y", values),
              std::unexpected(format_variable_block_message(
                  "S", "an unquoted expansion would change shell splitting or glob semantics")));
    // An unset reference in the middle of a word with no leading slash is neither rewritten nor
    // refused, so the list is empty.
    EXPECT_EQ(prove("rm -rf x$Unset/y", values), V{});
}

// Each statement must fail with exactly this message. per() gives the variable-specific form and
// generic() the generic one.
TEST(ProveRemovalStatement, Refusals) {
    ProvenValues values;
    values["S"] = ProvenValue::make_literal("/srv/my app");
    values["G"] = ProvenValue::make_literal("/srv/a/b*");
    values["T"] = ProvenValue::make_literal("/srv");
    values["B"] = ProvenValue::make_literal("/srv/a\\b");
    values["A"] = ProvenValue::make_literal("/srv/a");
    const auto generic = [](const char* r) { return format_generic_block_message(r); };
    const auto per = [](const char* n, const char* r) { return format_variable_block_message(n, r); };
    struct Case {
        const char* statement;
        std::string message;
    };
    // "$T/cache" is refused even though "/srv/cache" has two components, because T's own value
    // "/srv" is validated as a deletion base. B's backslash is reported in the generic form. The
    // command-output case uses removal_refusal_message with the Output kind.
    const Case cases[] = {
        {"rm -rf $S/c", per("S", "an unquoted expansion would change shell splitting or glob semantics")},
        {"rm -rf $G/c", per("G", "an unquoted expansion would change shell splitting or glob semantics")},
        {"rm -rf $T/cache", per("T", "its normalized value is a filesystem root or top-level directory")},
        {"rm -rf $B/c", generic("its POSIX value contains a literal backslash")},
        {"rm -rf $IFS/tmp/a/b", per("IFS", "its value is unset, dynamic, or ambiguous")},
        {"rm -rf $A/c>log", generic("a removal operand has an attached shell redirection")},
        {"rm -rf $A/$Y", generic("a removal operand contains a dynamic or ambiguous suffix")},
        {"rm -rf ${X:-/tmp}/y", generic("a removal operand uses an indirect or dynamic path expansion")},
        {"rm -rf $(pwd)/x", removal_refusal_message({OperandRefusal::Kind::Output, "", "", true}, "$(pwd)/x")},
        {"rm -rf $X/cache", generic("a removal operand starts with an unprovable expansion followed by a slash")},
    };
    for (const auto& c : cases) EXPECT_EQ(prove(c.statement, values), std::unexpected(c.message)) << c.statement;
}

// Where a command's output stands in a word.
TEST(BeginsWithOutput, BeforeTheFirstLiteralCharacter) {
    // The result is true when a command substitution, either $(...) or backticks, comes before any
    // literal character, even after other expansions or empty quotes. It is false when a literal
    // character or slash comes first, or when the text is arithmetic, a process substitution, a
    // default inside ${...}, or single-quoted.
    const std::pair<const char*, bool> cases[] = {
        {"$(git rev-parse --show-toplevel)", true},
        {"\"$(pwd)\"/log", true},
        {"`pwd`", true},
        // A process substitution gives the name of a pipe.
        {"<(ls)", false},
        {">(cat)/x", false},
        {"$X$(pwd)", true},
        {"\"\"$(pwd)", true},
        {"${X}`pwd`/x", true},
        {"test-$(date +%s).log", false},
        {"./$(pwd)", false},
        {"$X/$(pwd)", false},
        {"$((1+2))", false},
        {"${X:-$(pwd)}", false},
        {"$X", false},
        {"'$(pwd)'", false},
    };
    for (const auto& [text, output] : cases) EXPECT_EQ(begins_with_output(word_of(text)), output) << text;
}

// A judgement as text, for the comparisons below.
std::string judgement_text(const std::optional<OperandRefusal>& r) {
    // The kind is printed as an integer and every field is spelled out, so a mismatch shows all
    // four fields side by side. No refusal reads as "passes".
    if (!r) return "passes";
    return "kind " + std::to_string(int(r->kind)) + ", \"" + r->reason + "\", \"" + r->name + "\", outside " +
           (r->outside ? "yes" : "no");
}

// The one judgement of a file operand: removed or written over, the same
// checks give the same answer, but a write into a folder named literally
// replaces no file.
TEST(JudgeFileOperand, RemovalsAndWrites) {
    // A is a proven literal, and R is the literal "/". X and the positional parameter are
    // unproven. The two places are literal absolute paths given to every judgement.
    ProvenValues values;
    values["A"] = ProvenValue::make_literal("/srv/a");
    values["R"] = ProvenValue::make_literal("/");
    const ProofPlaces places{"/home/u", "/w/proj"};
    using Kind = OperandRefusal::Kind;
    struct Case {
        const char* word;
        std::optional<OperandRefusal> removal;
        std::optional<OperandRefusal> write;
    };
    const OperandRefusal output{Kind::Output, "", "", true};
    const OperandRefusal unproven_slash{
        Kind::Generic, "a removal operand starts with an unprovable expansion followed by a slash", "", true};
    const OperandRefusal literal_root{Kind::Generic, "a removal operand is a literal filesystem or drive root", "",
                                      true};
    const OperandRefusal worst_root{Kind::Generic,
                                    "a removal operand read with its unproven expansions empty names a filesystem "
                                    "root, drive root or top-level folder",
                                    "", true};
    const OperandRefusal worst_cwd{
        Kind::Generic, "a removal operand read with its unproven expansions empty names the whole working folder", "",
        false};
    const OperandRefusal home_root{Kind::Generic, "a removal operand targets a home-directory root", "", true};
    // With X read as empty, "/tmp/$X" becomes "/tmp/", a top-level folder, and "./$X" becomes the
    // whole working folder. The second is the one case with outside false. "$R/etc" becomes
    // "//etc", which reads as a UNC root. "/tmp", "C:" and "~/" are refused for removal but
    // allowed for a write. "$1.log" passes for removal but not as a write target.
    const Case cases[] = {
        {"$(git rev-parse --show-toplevel)", output, output},
        {"$(pwd)/log", output, output},
        {"`cat list`", output, output},
        {"$X/log", unproven_slash, unproven_slash},
        {"$X.bak", std::nullopt, std::nullopt},
        {"$X", std::nullopt, std::nullopt},
        {"test-$(date +%s).log", std::nullopt, std::nullopt},
        {"/tmp/$X", worst_root, worst_root},
        {"./$X", worst_cwd, worst_cwd},
        {"$R/etc", OperandRefusal{Kind::Generic, "its normalized value is a UNC root or share root", "", true},
         OperandRefusal{Kind::Generic, "its normalized value is a UNC root or share root", "", true}},
        {"/tmp", literal_root, std::nullopt},
        {"C:", literal_root, std::nullopt},
        {"~/", home_root, std::nullopt},
        {"${X:-a}", OperandRefusal{Kind::Generic, "a removal operand uses a parameter expansion this guard cannot model",
                                   "", false},
         std::nullopt},
        // A write is not proven past an unmodelled expansion at its start:
        // with R=/ bash writes /qv1.
        {"${X:0:0}${R}qv1",
         OperandRefusal{Kind::Generic, "a removal operand uses a parameter expansion this guard cannot model", "",
                        true},
         OperandRefusal{Kind::Generic, "it begins with an expansion whose value this guard cannot model", "", true}},
        {"$1.log", std::nullopt,
         OperandRefusal{Kind::Generic, "it begins with an expansion whose value this guard cannot model", "", false}},
    };
    // Each word is judged twice, once for each use. A success is turned into a missing refusal so
    // both outcomes compare as text.
    for (const auto& c : cases) {
        const HeldProofWord word = word_of(c.word);
        const auto removal = judge_file_operand(word, values, places, FileUse::Removal);
        const auto write = judge_file_operand(word, values, places, FileUse::Write);
        EXPECT_EQ(judgement_text(removal.has_value() ? std::nullopt : std::optional(removal.error())),
                  judgement_text(c.removal))
            << c.word;
        EXPECT_EQ(judgement_text(write.has_value() ? std::nullopt : std::optional(write.error())),
                  judgement_text(c.write))
            << c.word;
    }
    using V = std::vector<PathRewrite>;
    // A write that passes returns its rewrites, with offsets relative to the word. Here "$A" spans
    // 0 to 2.
    EXPECT_EQ(judge_file_operand(word_of("$A/log"), values, places, FileUse::Write), (V{{"'/srv/a'", 0, 2}}));
}

TEST(Messages, FileOperandRefusals) {
    using Kind = OperandRefusal::Kind;
    // Output refusals quote the word and advise running the command first. Only the removal
    // message also suggests find -delete.
    EXPECT_EQ(removal_refusal_message({Kind::Output, "", "", false}, "$(cat list)"),
              "Blocked unsafe removal: the operand \"$(cat list)\" is a command's output, which cannot be known "
              "before that command runs. Run the command first, then retry with the literal paths it printed, or "
              "remove the files with `find ... -delete`.");
    EXPECT_EQ(write_refusal_message({Kind::Output, "", "", true}, "$(pwd)/log"),
              "Blocked unsafe truncating write: the target \"$(pwd)/log\" is a command's output, which cannot be "
              "known before that command runs. Run the command first, then retry with the literal path it printed.");
    // For a write, the "a removal operand " opening of the reason becomes "it". This refusal has
    // outside set, and its message gains the sentence about clobbering a file outside the working
    // folder.
    EXPECT_EQ(write_refusal_message(
                  {Kind::Generic, "a removal operand starts with an unprovable expansion followed by a slash", "", true},
                  "$X/log"),
              "Blocked unsafe truncating write: the target \"$X/log\" could not be proven to name one nonempty "
              "literal path because it starts with an unprovable expansion followed by a slash, so this write could "
              "clobber a file outside the working folder. Retry using a validated literal path directly.");
    // Only what the worst case shows is said.
    EXPECT_EQ(write_refusal_message({Kind::Variable, "its POSIX value contains a literal backslash", "B", false},
                                    "$B/log"),
              "Blocked unsafe truncating write: the target \"$B/log\" could not be proven to name one nonempty "
              "literal path because of $B: its POSIX value contains a literal backslash. Retry using a validated "
              "literal path directly.");
    // Removal messages for the Variable and Generic kinds are built by the two format functions,
    // and the operand text does not appear in them.
    EXPECT_EQ(removal_refusal_message({Kind::Variable, "why", "B", false}, "$B/x"),
              format_variable_block_message("B", "why"));
    EXPECT_EQ(removal_refusal_message({Kind::Generic, "why", "", true}, "$B/x"), format_generic_block_message("why"));
}

// Rewrites are given out of order and still land by their offsets in the original command. "$B" at
// 7 to 9 becomes '/b', and "$A" at 12 to 14 becomes '/a'. An empty list is not_applicable. Spans 7
// to 10 and 9 to 12 share offset 9 and block the command.
TEST(ApplyPathRewrites, ReplacesSpansOfTheCommandAsWritten) {
    const std::string command = "rm -rf $B/x $A/y";
    EXPECT_EQ(apply_path_rewrites(command, {{"'/a'", 12, 14}, {"'/b'", 7, 9}}),
              RemovalProof::rewritten("rm -rf '/b'/x '/a'/y"));
    EXPECT_EQ(apply_path_rewrites(command, {}), RemovalProof::not_applicable());
    EXPECT_EQ(apply_path_rewrites(command, {{"x", 7, 10}, {"y", 9, 12}}),
              RemovalProof::blocked(
                  format_generic_block_message("overlapping variable expansions could not be rewritten safely")));
    // Spans are half-open, so [1,3) and [3,4) touch without overlapping.
    EXPECT_FALSE(replacements_overlap({{"x", 1, 3}, {"y", 3, 4}}));
    EXPECT_TRUE(replacements_overlap({{"x", 1, 3}, {"y", 2, 4}}));
}

}  // namespace
}  // namespace quor::guards
