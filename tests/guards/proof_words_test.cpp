// The prover's word reader: word texts, reference spans, flags, $'...'
// decoding and brace expansion.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "guards/proof_words.hpp"
#include "helpers/work_count.hpp"

namespace quor::guards {

using namespace shell;
namespace {

std::vector<std::string> texts(std::string_view statement) {
    std::vector<std::string> out;
    auto words = tokenize_shell_words(statement, 0);
    if (!words) return {"<none>"};
    for (const auto& w : *words) out.emplace_back(w.text());
    return out;
}

HeldProofWord single(std::string_view statement) {
    auto words = tokenize_shell_words(statement, 0);
    EXPECT_TRUE(words && words->size() == 1) << statement;
    return words && !words->empty() ? HeldProofWord(words->front()) : HeldProofWord{};
}

TEST(TokenizeShellWords, QuotedReferenceKeepsItsSpanAndPosition) {
    const std::string statement = "rm -rf \"$DIR\"/build";
    auto words = tokenize_shell_words(statement, 100);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 3u);
    EXPECT_EQ((*words)[0].text(), "rm");
    EXPECT_EQ((*words)[1].text(), "-rf");
    const ProofWord& w = (*words)[2];
    EXPECT_EQ(w.text(), "${DIR}/build");
    ASSERT_EQ(w.expansions().size(), 1u);
    const WordExpansion& e = w.expansions()[0];
    EXPECT_EQ(w.name_of(e), "DIR");
    EXPECT_TRUE(e.in_double_quotes);
    EXPECT_EQ(e.word_start, 0u);
    EXPECT_EQ(e.word_end(), 6u);
    EXPECT_EQ(e.command_start, 108u);
    EXPECT_EQ(e.command_end(), 112u);
    EXPECT_EQ(statement.substr(e.command_start - 100, e.command_end() - e.command_start), "$DIR");
    EXPECT_FALSE(w.dynamic);
}

TEST(TokenizeShellWords, BareAndBracedReferencesReadAlike) {
    const HeldProofWord bare = single("$X");
    const HeldProofWord braced = single("${X}");
    EXPECT_EQ(bare->text(), "${X}");
    EXPECT_EQ(braced->text(), "${X}");
    EXPECT_EQ(bare->expansions()[0].command_end(), 2u);
    EXPECT_EQ(braced->expansions()[0].command_end(), 4u);
    EXPECT_FALSE(bare->expansions()[0].in_double_quotes);
}

struct FlagCase {
    const char* statement;
    const char* text;
    bool dynamic;
    bool unmodeled;
    bool brace;
    bool tilde;
    bool ansi;
    std::size_t expansions;
};

class WordFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(WordFlags, AreRaisedForWhatCannotBeModelled) {
    const auto& c = GetParam();
    const HeldProofWord held = single(c.statement);
    const ProofWord& w = held;
    EXPECT_EQ(w.text(), c.text);
    EXPECT_EQ(w.dynamic, c.dynamic);
    EXPECT_EQ(w.unmodeled_parameter, c.unmodeled);
    EXPECT_EQ(w.brace_expansion, c.brace);
    EXPECT_EQ(w.leading_tilde, c.tilde);
    EXPECT_EQ(w.ansi_c_quoted, c.ansi);
    EXPECT_EQ(w.expansions().size(), c.expansions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WordFlags,
    ::testing::Values(
        // statement, text, dynamic, unmodeled, brace, tilde, ansi, expansions
        FlagCase{"${X:-/tmp}", "${X:-/tmp}", true, true, false, false, false, 0},
        FlagCase{"$1", "$1", true, false, false, false, false, 0},
        FlagCase{"$@", "$@", true, false, false, false, false, 0},
        FlagCase{"$?", "$?", true, false, false, false, false, 0},
        FlagCase{"a{b,c}", "a{b,c}", true, false, true, false, false, 0},
        FlagCase{"'a{b,c}'", "a{b,c}", false, false, false, false, false, 0},
        FlagCase{"\"a{b,c}\"", "a{b,c}", false, false, false, false, false, 0},
        // A brace bash leaves as it is is an ordinary character.
        FlagCase{"a{b}", "a{b}", false, false, false, false, false, 0},
        FlagCase{"{}", "{}", false, false, false, false, false, 0},
        // The braces of ${...} never open a group, nor do braces inside it.
        FlagCase{"${X:-{a,b}}", "${X:-{a,b}}", true, true, false, false, false, 0},
        FlagCase{"${X}{a,b}", "${X}{a,b}", true, false, true, false, false, 1},
        FlagCase{"~/x", "~/x", false, false, false, true, false, 0},
        FlagCase{"a=~/x", "a=~/x", true, false, false, false, false, 0},
        FlagCase{"\"~/x\"", "~/x", false, false, false, false, false, 0},
        FlagCase{"$(pwd)/x", "$(pwd)/x", true, false, false, false, false, 0},
        FlagCase{"`pwd`/x", "`pwd`/x", true, false, false, false, false, 0},
        FlagCase{"<(ls)", "<(ls)", true, false, false, false, false, 0},
        FlagCase{"$'a\\x41\\u00e9\\101'", "aA\xC3\xA9"
                                          "A",
                 false, false, false, false, true, 0},
        FlagCase{"$'\\q'", "\\q", false, false, false, false, true, 0},
        FlagCase{"\"\\$HOME\"", "$HOME", false, false, false, false, false, 0},
        FlagCase{"\"\\q\"", "\\q", false, false, false, false, false, 0},
        FlagCase{"a\\ b", "a b", false, false, false, false, false, 0},
        FlagCase{"\\$X/y", "$X/y", false, false, false, false, false, 0},
        // Inside double quotes "$'" is two ordinary characters, not a quote.
        FlagCase{"\"$'x'\"", "$'x'", true, false, false, false, false, 0},
        // A line continuation vanishes, so the reference begins the word.
        FlagCase{"\\\n$X/y", "${X}/y", false, false, false, false, false, 1}));

// Whether bash expands braces in a word: each row as bash 5.2 prints
// `printf '[%s]' WORD` (with X unset).
struct BraceCase {
    const char* word;
    bool expands;
    const char* bash;  // what bash prints
};

void PrintTo(const BraceCase& c, std::ostream* os) { *os << c.word; }

class BraceGroups : public ::testing::TestWithParam<BraceCase> {};

TEST_P(BraceGroups, FlagWhatBashExpands) {
    const auto& c = GetParam();
    EXPECT_EQ(expands_brace_group(c.word), c.expands) << c.word << " -> " << c.bash;
    const HeldProofWord held = single(c.word);
    const ProofWord& w = held;
    EXPECT_EQ(w.brace_expansion, c.expands) << c.word;
    // Nothing else in these words is dynamic.
    if (std::string_view(c.word).find('$') == std::string_view::npos) {
        EXPECT_EQ(w.dynamic, c.expands) << c.word;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bash, BraceGroups,
    ::testing::Values(
        BraceCase{"{a,b}", true, "[a][b]"}, BraceCase{"x{,}", true, "[x][x]"},
        BraceCase{"{,}", true, "[]"},  // two empty words, both dropped
        BraceCase{"{a}", false, "[{a}]"}, BraceCase{"{}", false, "[{}]"}, BraceCase{"-I{}", false, "[-I{}]"},
        BraceCase{"{a,b", false, "[{a,b]"}, BraceCase{"}{a,b}", true, "[}a][}b]"},
        BraceCase{"{a,b}}", true, "[a}][b}]"},
        // An ANSI-C quote inside a group: the reader goes on right after it.
        BraceCase{"{$'x',b}", true, "[x][b]"},
        // Sequences: integers (signed, zero-padded) or single letters.
        BraceCase{"{1..3}", true, "[1][2][3]"}, BraceCase{"{01..3}", true, "[01][02][03]"},
        BraceCase{"{-1..2}", true, "[-1][0][1][2]"}, BraceCase{"{+1..2}", true, "[1][2]"},
        BraceCase{"{a..c}", true, "[a][b][c]"},
        BraceCase{"{Z..a}", true, "[Z][[][][]][^][_][`][a]"},  // bash drops the "\\" as a quote
        BraceCase{"{1..5..2}", true, "[1][3][5]"}, BraceCase{"{1..5..-2}", true, "[1][3][5]"},
        BraceCase{"{a..e..2}", true, "[a][c][e]"}, BraceCase{"{1..3..0}", true, "[1][2][3]"},
        BraceCase{"{a..3}", false, "[{a..3}]"}, BraceCase{"{1..}", false, "[{1..}]"},
        BraceCase{"{..}", false, "[{..}]"}, BraceCase{"{1...3}", false, "[{1...3}]"},
        BraceCase{"{1..3..}", false, "[{1..3..}]"}, BraceCase{"{1..3..x}", false, "[{1..3..x}]"},
        BraceCase{"{aa..b}", false, "[{aa..b}]"}, BraceCase{"{-a..c}", false, "[{-a..c}]"},
        BraceCase{"{1..2..+-1}", false, "[{1..2..+-1}]"}, BraceCase{"{\"1\"..3}", false, "[{1..3}]"},
        // Numbers that overflow, and sequences too long for bash, stay as written.
        BraceCase{"{9223372036854775807..9223372036854775806}", true,
                  "[9223372036854775807][9223372036854775806]"},
        BraceCase{"{9223372036854775808..1}", false, "[{9223372036854775808..1}]"},
        BraceCase{"{1..2..9223372036854775808}", false, "[{1..2..9223372036854775808}]"},
        BraceCase{"{a..c..-9223372036854775808}", false, "[{a..c..-9223372036854775808}]"},
        BraceCase{"{0..2147483645}", false, "[{0..2147483645}]"},
        // Braces inside a group are judged again after expansion; a group
        // without a separator of its own stays, and bash goes on after it.
        BraceCase{"{{a,b}}", true, "[{a}][{b}]"}, BraceCase{"{a,{b}}", true, "[a][{b}]"},
        BraceCase{"{a}{b,c}", true, "[{a}b][{a}c]"}, BraceCase{"{a{b,c}}", true, "[{ab}][{ac}]"},
        BraceCase{"{a{b,c}", true, "[{ab][{ac]"},
        // A "}" before the first separator does not close the group ...
        BraceCase{"x{},a}", true, "[x}][xa]"}, BraceCase{"x{a}{},b}", true, "[xa}{}][xb]"},
        // ... except for "{}" at the start of the text bash looks at.
        BraceCase{"{},a}", false, "[{},a}]"}, BraceCase{"\\ {},a}", false, "[ {},a}]"},
        BraceCase{"\\ {a,b}", true, "[ a][ b]"}, BraceCase{"{1..a}{},x}", false, "[{1..a}{},x}]"},
        BraceCase{"{1..a}x{},y}", true, "[{1..a}x}][{1..a}xy]"},
        // A sequence-like group that is no sequence hides the braces inside it.
        BraceCase{"{x{1..2}..y}", false, "[{x{1..2}..y}]"},
        // bash's test for a separator sees any comma but an escaped one.
        BraceCase{"{{a,b}..c}", true, "[a..c][b..c]"}, BraceCase{"{a..b\"x,y\"}", true, "[a..bx,y]"},
        BraceCase{"{a..b\\,c}", false, "[{a..b,c}]"},
        // Quoted or escaped braces and commas never count.
        BraceCase{"'{a,b}'", false, "[{a,b}]"}, BraceCase{"\"{a,b}\"", false, "[{a,b}]"},
        BraceCase{"{a\\,b}", false, "[{a,b}]"}, BraceCase{"{\"a,b\"}", false, "[{a,b}]"},
        BraceCase{"{'a,'b}", false, "[{a,b}]"}, BraceCase{"\\{a,b}", false, "[{a,b}]"},
        BraceCase{"{a,b\\}", false, "[{a,b}]"}, BraceCase{"$'{a,b}'", false, "[{a,b}]"},
        BraceCase{"$'a\\'{b,c}'", false, "[a'{b,c}]"}, BraceCase{"{a\"}\"b,c}", true, "[a}b][c]"},
        BraceCase{"{a\",\"b,c}", true, "[a,b][c]"},
        // ${...}: its braces, and braces inside it, open nothing.
        BraceCase{"${X:-{a,b}}", false, "[{a,b}]"}, BraceCase{"${X:-{}{a,b}", false, "[{{a,b}]"},
        BraceCase{"${X:-}}{c,d}", true, "[}c][}d]"}, BraceCase{"{a,${X:-x,y}}", true, "[a][x,y]"},
        BraceCase{"{${X:-a,b}}", false, "[{a,b}]"},
        // Substitutions are skipped whole.
        BraceCase{"{a,$(:)}", true, "[a]"}, BraceCase{"{a$((1,2))b}", false, "[{a2b}]"}));

TEST(BraceGroups, AWordHoldsItsSubstitutionsWhole) {
    // The blanks inside these constructs stay in one word, as bash reads it;
    // braces around them are judged as bash judges them.
    struct Case {
        const char* statement;
        std::vector<bool> brace;  // per word
    };
    const Case cases[] = {
        {"rm -rf {/,$(echo x)}", {false, false, true}},
        {"echo ${X:-a b}{/,y}", {false, true}},
        {"echo `a b`{c,d} {}", {false, true, false}},
        {"echo \"$(echo \"a b\")\"{/,x}", {false, true}},
        {"find \"$(pwd)\" -exec rm -rf {} +", {false, false, false, false, false, false, false}},
        {"echo $(echo a b) {}", {false, false, false}},
        {"echo ${X:-{}} {}", {false, false, false}},
    };
    for (const auto& c : cases) {
        const auto words = tokenize_shell_words(c.statement, 0);
        ASSERT_TRUE(words) << c.statement;
        std::vector<bool> brace;
        for (const auto& w : *words) brace.push_back(w.brace_expansion);
        EXPECT_EQ(brace, c.brace) << c.statement;
    }
}

TEST(BraceGroups, QuotedBraceCharactersAreNoted) {
    EXPECT_TRUE(single("{/usr,'}x/y'}")->quoted_brace_chars);
    EXPECT_TRUE(single("{a,b}\"c,d\"")->quoted_brace_chars);
    EXPECT_TRUE(single("a\\,b")->quoted_brace_chars);
    EXPECT_TRUE(single("$'{'")->quoted_brace_chars);
    EXPECT_FALSE(single("{a,b}'c'")->quoted_brace_chars);
    EXPECT_FALSE(single("${X}{a,b}")->quoted_brace_chars);
}

// Each "{" starts a search for its "}"; none may rescan the word. Each shape
// is answered right at one size, and its work counted as it grows.
TEST(BraceGroups, StayLinear) {
    const auto repeat = [](std::string_view unit, std::size_t n) {
        std::string out;
        while (out.size() < n) out += unit;
        return out;
    };
    struct Shape {
        const char* name;
        std::function<std::string(std::size_t)> make;
        bool expands;
    };
    const Shape shapes[] = {
        {"only the last { finds its }", [&](std::size_t n) { return repeat("{", n) + ",}"; }, true},
        {"ranges never closed", [&](std::size_t n) { return repeat("{a..", n) + "}"; }, false},
        {"empty groups", [&](std::size_t n) { return repeat("x{},", n) + "{"; }, false},
        {"ranges that are no ranges", [&](std::size_t n) { return repeat("{1..a}", n); }, false},
        {"ranges cut by ;", [&](std::size_t n) { return repeat("{1..a;", n) + std::string(n / 6, '}'); }, false},
        {"one group nested deep",
         [](std::size_t n) { return std::string(n / 2, '{') + "," + std::string(n / 2, '}'); }, true},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        EXPECT_EQ(expands_brace_group(shape.make(1 << 12)), shape.expands);
        quor::testing::expect_linear_work(shape.name, 1 << 12, shape.make,
                                          [](const std::string& word) { expands_brace_group(word); });
    }
    const auto words = [&](std::size_t n) { return repeat("{a,b}{", n) + " " + repeat("${ $( {,} ", n); };
    const auto read = tokenize_shell_words(words(1 << 12), 0);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->front().brace_expansion);
    quor::testing::expect_linear_work("words of groups and open expansions", 1 << 12, words,
                                      [](const std::string& text) { (void)tokenize_shell_words(text, 0); });
}

TEST(TokenizeShellWords, AnsiEscapes) {
    struct Case {
        const char* in;
        std::string out;
    };
    const Case cases[] = {
        {"$'\\a\\b\\e\\E\\f\\n\\r\\t\\v'", "\x07\x08\x1B\x1B\f\n\r\t\v"},
        {"$'\\\"\\'\\\\'", "\"'\\"},
        {"$'\\x4a\\x4'", "J\x04"},
        {"$'\\x'", "\\x"},
        {"$'\\ug'", "\\ug"},
        // What bash gives where no Unicode character has the value: the
        // bytes of the number, as bash writes them.
        {"$'\\ud800x'", "\xED\xA0\x80x"},
        {"$'\\U0001F600'", "\xF0\x9F\x98\x80"},
        {"$'\\U110000'", "\xF4\x90\x80\x80"},
        {"$'\\0101'", "\x08" "1"},
        {"$'\\777'", "\xFF"},
        {"$'\\8'", "\\8"},
        {"$'a\\'b'", "a'b"},
    };
    for (const auto& c : cases) EXPECT_EQ(single(c.in)->text(), c.out) << c.in;
}

TEST(TokenizeShellWords, UnterminatedDollarQuoteIsReadAgainAsText) {
    // The "'" then opens an unclosed single quote.
    EXPECT_EQ(texts("echo $'abc"), (std::vector<std::string>{"<none>"}));
}

TEST(TokenizeShellWords, UnreadableStatements) {
    EXPECT_FALSE(tokenize_shell_words("rm 'unclosed", 0));
    EXPECT_FALSE(tokenize_shell_words("rm \"unclosed", 0));
    EXPECT_FALSE(tokenize_shell_words("rm x\\", 0));
}

TEST(TokenizeShellWords, WordBoundaries) {
    EXPECT_EQ(texts("a '' \"\" b"), (std::vector<std::string>{"a", "", "", "b"}));
    // Only space, tab and line feed are blanks to bash.
    EXPECT_EQ(texts("a\tb\nc\rd\fe\vf"), (std::vector<std::string>{"a", "b", "c\rd\fe\vf"}));
    EXPECT_EQ(texts("\"a b\"'c d'e"), (std::vector<std::string>{"a bc de"}));
    EXPECT_EQ(texts("echo `a b`"), (std::vector<std::string>{"echo", "`a b`"}));
    EXPECT_EQ(texts("x \\\n y"), (std::vector<std::string>{"x", "y"}));
}

TEST(TokenizeShellWords, CommentsRunToTheLineEnd) {
    EXPECT_EQ(texts("echo hi # don't worry"), (std::vector<std::string>{"echo", "hi"}));
    EXPECT_EQ(texts("# it's\nrm -rf $X/y"), (std::vector<std::string>{"rm", "-rf", "${X}/y"}));
    EXPECT_EQ(texts("(a;#b'\nc)"), (std::vector<std::string>{"(a", "c)"}));
    // Not at the start of a word: an ordinary character.
    EXPECT_EQ(texts("a#b \"x\"#y $#"), (std::vector<std::string>{"a#b", "x#y", "$#"}));
    // The shell reads a carriage return as part of a word, so no comment follows it.
    EXPECT_EQ(texts("a\r#b c"), (std::vector<std::string>{"a\r#b", "c"}));
    EXPECT_EQ(texts("'#x' \\#y"), (std::vector<std::string>{"#x", "#y"}));
}

TEST(TokenizeShellWords, ReferencesInsideLongerWords) {
    const HeldProofWord held = single("x$A/\"${B}\"c");
    const ProofWord& w = held;
    EXPECT_EQ(w.text(), "x${A}/${B}c");
    ASSERT_EQ(w.expansions().size(), 2u);
    EXPECT_EQ(w.expansions()[0].word_start, 1u);
    EXPECT_EQ(w.expansions()[0].word_end(), 5u);
    EXPECT_EQ(w.name_of(w.expansions()[1]), "B");
    EXPECT_EQ(w.expansions()[1].word_start, 6u);
    EXPECT_EQ(w.expansions()[1].command_start, 5u);
    EXPECT_EQ(w.expansions()[1].command_end(), 9u);
    EXPECT_TRUE(w.expansions()[1].in_double_quotes);
}

// A copy of a statement's words holds its own texts, keys, references and
// unknown spans: it reads the same once the words it was made from are gone.
TEST(ProofWords, ACopyHoldsItsOwnWords) {
    std::optional<ProofWords> copy;
    {
        const auto words = tokenize_shell_words("/usr/bin/RM.exe $(a)b \"$X\"/y${Y:-z} plain", 0);
        ASSERT_TRUE(words);
        copy = *words;
        EXPECT_EQ(*copy, *words);
    }
    ASSERT_EQ(copy->size(), 4u);
    const ProofWords& w = *copy;
    EXPECT_EQ(w[0].text(), "/usr/bin/RM.exe");
    EXPECT_EQ(w[0].key(), "rm");
    EXPECT_EQ(w[1].text(), "$(a)b");
    EXPECT_EQ(std::vector(w[1].unknown().begin(), w[1].unknown().end()), (std::vector<ProofWord::Span>{{0, 4}}));
    EXPECT_EQ(w[1].opening_expansion_end(), 4u);
    EXPECT_EQ(w[2].text(), "${X}/y${Y:-z}");
    ASSERT_EQ(w[2].expansions().size(), 1u);
    EXPECT_EQ(w[2].name_of(w[2].expansions()[0]), "X");
    EXPECT_EQ(std::vector(w[2].unknown().begin(), w[2].unknown().end()), (std::vector<ProofWord::Span>{{6, 13}}));
    EXPECT_EQ(w[2].opening_expansion_end(), 0u);
    EXPECT_EQ(w[3].key(), "plain");
    EXPECT_TRUE(w[3].expansions().empty() && w[3].unknown().empty());
}

// Past what 16 bits count, a word's references and unknown spans are kept
// as well as a few.
TEST(ProofWords, AWordHoldsAnyNumberOfReferences) {
    constexpr std::size_t kMany = 70000;
    std::string references;
    std::string unknown;
    for (std::size_t i = 0; i < kMany; ++i) references += "$X", unknown += "$1";
    const auto words = tokenize_shell_words(references + " " + unknown, 0);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 2u);
    const ProofWord& w = (*words)[0];
    ASSERT_EQ(w.expansions().size(), kMany);
    EXPECT_EQ(w.text().size(), 4 * kMany);
    EXPECT_EQ(w.expansions().back().word_start, 4 * (kMany - 1));
    EXPECT_EQ(w.expansions().back().command_end(), 2 * kMany);
    EXPECT_EQ(w.name_of(w.expansions().back()), "X");
    EXPECT_TRUE(w.unknown().empty());
    const ProofWord& u = (*words)[1];
    ASSERT_EQ(u.unknown().size(), kMany);
    EXPECT_EQ(u.unknown().back(), (ProofWord::Span{2 * (kMany - 1), 2 * kMany}));
    EXPECT_EQ(u.opening_expansion_end(), 2u);
    EXPECT_EQ(u.text(), unknown);
}

TEST(ParseVariableReference, Forms) {
    using R = std::optional<std::pair<std::string, std::size_t>>;
    EXPECT_EQ(parse_variable_reference("$ABC/x", 0), (R{{"ABC", 4}}));
    EXPECT_EQ(parse_variable_reference("$_a1-", 0), (R{{"_a1", 4}}));
    EXPECT_EQ(parse_variable_reference("${1a}", 0), (R{{"1a", 5}}));
    EXPECT_EQ(parse_variable_reference("$", 0), R{});
    EXPECT_EQ(parse_variable_reference("$1", 0), R{});
    EXPECT_EQ(parse_variable_reference("${}", 0), R{});
    EXPECT_EQ(parse_variable_reference("${A", 0), R{});
    EXPECT_EQ(parse_variable_reference("${A:-x}", 0), R{});
    EXPECT_EQ(parse_variable_reference("$(x)", 0), R{});
}

TEST(ExpandBraces, Groups) {
    using V = std::optional<std::vector<std::string>>;
    EXPECT_EQ(expand_braces("/tmp/{a,b}", 0), (V{{"/tmp/a", "/tmp/b"}}));
    EXPECT_EQ(expand_braces("{a,{b,c}}x", 0), (V{{"ax", "bx", "cx"}}));
    EXPECT_EQ(expand_braces("{a,}", 0), (V{{"a", ""}}));
    EXPECT_EQ(expand_braces("{}", 0), V{});
    EXPECT_EQ(expand_braces("{a}", 0), V{});
    EXPECT_EQ(expand_braces("x{a,b", 0), V{});
    EXPECT_EQ(expand_braces("plain", 0), V{});
    EXPECT_EQ(expand_braces("{a,b}", 9), V{});
    // A later group without a comma stays as written.
    EXPECT_EQ(expand_braces("{a,b}{c}", 0), (V{{"a{c}", "b{c}"}}));
}

TEST(ExpandBraces, CapAndDepthLimit) {
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "{a,b}";
    const auto all = expand_braces(nine, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 512u);
    EXPECT_EQ(all->front(), "aaaaaaaaa");

    const auto ten = expand_braces(nine + "{a,b}", 0);
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->size(), 512u);
    EXPECT_EQ(ten->front(), "aaaaaaaaa{a,b}");

    std::string many = "{";
    for (int i = 0; i < 1000; ++i) many += "x,";
    many += "y}";
    EXPECT_EQ(expand_braces(many, 0)->size(), 257u);
}

}  // namespace
}  // namespace quor::guards
