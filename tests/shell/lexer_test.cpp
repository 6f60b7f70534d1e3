// The shared scan of shell text: heredoc operators and their delimiters,
// where bodies begin and end, what bash expands in a body, and the pipeline
// segments of every command level. Each row was checked against bash.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "shell/lexer.hpp"
#include "helpers/work_count.hpp"

namespace quor::shell {
namespace {

using std::nullopt;

// The record of a text with its positions as written (continuations read
// where they stand).
ShellRecord as_written(std::string_view text) {
    return read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true});
}

struct Delimiter {
    std::string text;
    bool quoted = false;
    bool strip_tabs = false;
    bool operator==(const Delimiter&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Delimiter& d) {
    return os << quoted_form(d.text) << (d.quoted ? " quoted" : "") << (d.strip_tabs ? " <<-" : "");
}

std::optional<Delimiter> first_delimiter(std::string_view text) {
    const auto scan = read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true});
    if (scan.operators.empty()) return nullopt;
    const auto& op = scan.operators.front();
    return Delimiter{op.delimiter, op.quoted, op.strip_tabs};
}

TEST(ShellScan, DelimiterIsTheWholeNextWord) {
    const std::pair<std::string, std::optional<Delimiter>> cases[] = {
        {"cat <<EOF", Delimiter{"EOF"}},
        {"cat <<\\EOF", Delimiter{"EOF", true}},
        {"cat <<'EOF'", Delimiter{"EOF", true}},
        {"cat <<E\"O\"F", Delimiter{"EOF", true}},
        {"cat <<EO\\\nF", Delimiter{"EOF"}},  // a line continuation is removed first
        {"cat <<\\\nEOF", Delimiter{"EOF"}},
        {"cat << \"X Y\"", Delimiter{"X Y", true}},
        {"cat <<-\t EOF", Delimiter{"EOF", false, true}},
        {"cat <<$'E\\x4fF'", Delimiter{"EOF", true}},
        {"cat <<''", Delimiter{"", true}},
        {"cat <<EOF\r", Delimiter{"EOF\r"}},
        {"cat <<$X", Delimiter{"$X"}},
        {"cat <<E$(a b)F x", Delimiter{"E$(a b)F"}},
        {"cat <<EOF;x", Delimiter{"EOF"}},
        {"a#<<X", Delimiter{"X"}},
        {"cat <<<EOF", nullopt},
        {"cat <<", nullopt},
        {"cat << ;", nullopt},
        {"echo \\<<X", nullopt},
        {"echo '<<X'", nullopt},
        {"echo \"<<X\"", nullopt},
        {"echo # <<X", nullopt},
        {"x=$((1<<2))", nullopt},
        {"((x<<2))", nullopt},
        {"echo $[1<<2]", nullopt},
        {"for ((i=1<<2;;)); do :; done", nullopt},
        {"echo $'\\' <<X'", nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(first_delimiter(text), expected);
    }
}

// Each body as (content, terminated), in text order.
using Bodies = std::vector<std::pair<std::string, bool>>;

Bodies bodies_of(std::string_view text) {
    Bodies out;
    for (const auto& b : as_written(text).bodies)
        out.emplace_back(std::string(text.substr(b.begin, b.content_end - b.begin)), b.terminated);
    return out;
}

TEST(ShellScan, BodiesAsBashReadsThem) {
    const std::pair<std::string, Bodies> cases[] = {
        {"cat <<EOF\nhi\nthere\nEOF\nls", {{"hi\nthere", true}}},
        {"cat <<EOF\nEOF", {{"", true}}},
        // The body starts after the line end that ends the command.
        {"cat <<EOF; echo x \\\n; rm -rf $X/a\nbody\nEOF", {{"body", true}}},
        {"cat <<EOF; echo \"a\nb\"; ls\nbody\nEOF", {{"body", true}}},
        {"cat <<EOF; echo '\n'; ls\nbody\nEOF", {{"body", true}}},
        {"cat <<EOF; echo $(echo a\n); ls\nbody\nEOF", {{"body", true}}},
        {"cat <<EOF; echo `echo a\n`; ls\nbody\nEOF", {{"body", true}}},
        {"cat <<EOF # comment 'x\nbody\nEOF", {{"body", true}}},
        {"cat <<EOF | while read x; do\nbody\nEOF\ndone", {{"body", true}}},
        // Several heredocs take their bodies in order.
        {"cat <<A <<B\na\nA\nb\nB\nls", {{"a", true}, {"b", true}}},
        {"cat <<A; cat <<B\na\nA\nb\nB", {{"a", true}, {"b", true}}},
        // The terminator is compared byte for byte; tabs are removed only
        // after <<-; under an unquoted delimiter lines join at
        // backslash-newline first.
        {"cat <<EOF\nbody\nEOF\r\nx\nEOF", {{"body\nEOF\r\nx", true}}},
        {"cat <<EOF\n\tEOF\nEOF", {{"\tEOF", true}}},
        {"cat <<EOF\n  EOF\nEOF", {{"  EOF", true}}},
        {"cat <<-EOF\n\t\tbody\n\t EOF\n\tEOF", {{"\t\tbody\n\t EOF", true}}},
        {"cat <<-EOF\n\tEO\\\n\tF\nEOF", {{"\tEO\\\n\tF", true}}},
        {"cat <<EOF\nfoo\\\nEOF\nEOF", {{"foo\\\nEOF", true}}},
        {"cat <<EOF\nEO\\\nF\nls", {{"", true}}},
        {"cat <<EOF\n\\\nEOF\nls", {{"", true}}},
        {"cat <<EOF\nfoo\\\\\nEOF", {{"foo\\\\", true}}},
        {"cat <<'EOF'\nEO\\\nF\nEOF", {{"EO\\\nF", true}}},
        {"cat <<''\nbody\n\nls", {{"body", true}}},
        // Without a terminator the body runs to the end of the text.
        {"cat <<EOF\nbody\n", {{"body\n", false}}},
        {"cat <<EOF\n", {{"", false}}},
        {"cat <<EOF", {}},
        // A heredoc in a substitution reads its body at the substitution's
        // own line end; one whose substitution closes first reads it at the
        // next line end outside, before the heredocs waiting there.
        {"x=$(cat <<E\nin\nE\n); ls", {{"in", true}}},
        {"x=$(case a in a) cat <<E;; esac\nbody\nE\n)", {{"body", true}}},
        {"cat <<A; echo $(cat <<B)\nb1\nB\na1\nA", {{"b1", true}, {"a1", true}}},
        {"cat <<A; echo $(cat <<B) $(cat <<D); cat <<C\nb\nB\nd\nD\na\nA\nc\nC",
         {{"b", true}, {"d", true}, {"a", true}, {"c", true}}},
        // A heredoc inside backquotes takes its body from inside them.
        {"echo `cat <<B`\nb1\nB", {}},
        {"echo `cat <<B\nb1\nB\n`; ls", {{"b1", true}}},
        // A "<<" inside a body opens nothing.
        {"cat <<A\ncat <<B\nA\nB", {{"cat <<B", true}}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(bodies_of(text), expected);
    }
}

TEST(ShellScan, OperatorsKnowTheirBodies) {
    const std::string text = "cat <<A; echo $(cat <<B)\nb1\nB\na1\nA\n";
    const auto scan = as_written(text);
    ASSERT_EQ(scan.operators.size(), 2u);
    ASSERT_TRUE(scan.operators[0].body && scan.operators[1].body);
    const auto content = [&](std::size_t op) {
        const auto& b = scan.bodies[*scan.operators[op].body];
        return text.substr(b.begin, b.content_end - b.begin);
    };
    EXPECT_EQ(content(0), "a1");
    EXPECT_EQ(content(1), "b1");
}

// What bash expands in a body under an unquoted delimiter: the outermost
// substitutions and expansions, with escapes honoured.
TEST(ShellScan, ExpansionsOfUnquotedBodies) {
    const auto spans = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& b : as_written(text).bodies)
            for (const auto& s : b.expansions) out.emplace_back(text.substr(s.begin, s.end - s.begin));
        return out;
    };
    using Spans = std::vector<std::string>;
    EXPECT_EQ(spans("cat <<E\na $(b) `c` ${d} $((1+2)) $[3] $e\nE"),
              (Spans{"$(b)", "`c`", "${d}", "$((1+2))", "$[3]"}));
    EXPECT_EQ(spans("cat <<E\n$(echo $(x) ')') '$(y)' \"$(z)\"\nE"), (Spans{"$(echo $(x) ')')", "$(y)", "$(z)"}));
    EXPECT_EQ(spans("cat <<E\n\\$(a) \\`b\\` \\\\$(c)\nE"), (Spans{"$(c)"}));
    EXPECT_EQ(spans("cat <<E\n${X:-$(id)}\nE"), (Spans{"${X:-$(id)}"}));
    EXPECT_EQ(spans("cat <<E\n$(unfinished\nE"), (Spans{"$(unfinished"}));
    EXPECT_EQ(spans("cat <<'E'\n$(a) `b`\nE"), Spans{});
    EXPECT_EQ(spans("cat <<\\E\n$(a)\nE"), Spans{});
}

TEST(ShellScan, PipelineSegmentsOfEveryLevel) {
    const std::string text = "a | b && c; x=$(d | e) |& f\ng & h";
    const auto scan = read_shell_record(text);
    std::vector<std::vector<std::string>> pipelines;
    for (const auto [p, stages] : scan.pipelines()) {
        EXPECT_EQ(p, pipelines.size());
        std::vector<std::string> texts;
        for (const auto k : stages) texts.emplace_back(scan.text_of(scan.statements[k]));
        pipelines.push_back(texts);
    }
    EXPECT_EQ(scan.pipeline_count, pipelines.size());
    EXPECT_EQ(pipelines, (std::vector<std::vector<std::string>>{
                             {"a", "b"}, {"c"}, {"d", "e"}, {"x=$(d | e)", "f"}, {"g"}, {"h"}}));
}

// After a redirection the next word is an argument, never a reserved word:
// bash runs `printf '%s|' case` and its substitution ends at the ")".
TEST(ShellScan, AWordAfterAHeredocOperatorIsNoKeyword) {
    const std::string text = "x=$(printf '%s|' <<E case); ls\nbody\nE\n";
    const auto scan = read_shell_record(text);
    ASSERT_EQ(scan.scopes.size(), 2u);
    EXPECT_EQ(scan.text_of(scan.scopes[1]), "printf '%s|' <<E case");
}

TEST(ShellScan, AnOperatorNamesItsPipelineStage) {
    const std::string text = "echo x | cat <<EOF 2>&1 | sh -s\nbody\nEOF\n";
    const auto scan = read_shell_record(text);
    ASSERT_EQ(scan.operators.size(), 1u);
    const HeredocOperator& op = scan.operators.front();
    const auto place = scan.pipeline_of(static_cast<std::uint32_t>(op.statement));
    ASSERT_EQ(place.stages.size(), 3u);
    EXPECT_EQ(place.stage, 1u);
    EXPECT_EQ(op.stage, 1u);
    EXPECT_EQ(op.pipeline, 0u);
    EXPECT_EQ(scan.text_of(scan.statements[place.stages[2]]), "sh -s");
}

// Each operator names its statement's pipeline (by the order pipelines
// start) and stage: several in one statement, in one long pipeline, in
// pipelines of other scopes between.
TEST(ShellScan, OperatorsNameThePipelinesOfTheirStatements) {
    const std::string_view texts[] = {
        "cat <<A <<B | { cat <<C | sh; } | sh <<D\na\nA\nb\nB\nc\nC\nd\nD\n",
        "a <<A | b <<A | c | d <<A | e <<A\nA\nA\nA\nA\n",
        "x; ( y <<A | z <<A ) | w <<A; v $(u <<A | t)\nA\nA\nA\nA\n",
        "f() { cat <<A; } | g <<A\nA\nA\n",
    };
    for (const std::string_view text : texts) {
        const auto scan = read_shell_record(text);
        ASSERT_FALSE(scan.operators.empty()) << text;
        std::vector<std::vector<std::uint32_t>> pipelines;
        for (const auto [p, stages] : scan.pipelines()) pipelines.emplace_back(stages.begin(), stages.end());
        for (const HeredocOperator& op : scan.operators) {
            const auto statement = static_cast<std::uint32_t>(op.statement);
            ASSERT_LT(op.pipeline, pipelines.size()) << text;
            const auto& stages = pipelines[op.pipeline];
            ASSERT_LT(op.stage, stages.size()) << text << " at " << op.position;
            EXPECT_EQ(stages[op.stage], statement) << text << " at " << op.position;
            EXPECT_EQ(scan.pipeline_of(statement).stage, op.stage) << text << " at " << op.position;
        }
    }
}

TEST(ShellScan, MaskKeepsPositionsAndChosenExpansions) {
    const std::string text = "cat <<E\nsay $(id) and ${HOME}\nE\nls";
    const ShellRecord record = read_shell_record(text);
    EXPECT_EQ(record.masked_text(+[](std::string_view) { return true; }), "cat <<E\n    $(id)     ${HOME}\n \nls");
    EXPECT_EQ(record.masked_text(runs_command),
              "cat <<E\n    $(id)            \n \nls");
}

// Deep nesting and many heredocs stay linear: no scan revisits the text.
TEST(ShellScan, DeepNestingIsScannedOnce) {
    const auto nested = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; i += 10) text += "$(cat <<A ";
        return text + "\nbody\nA\n";
    };
    EXPECT_EQ(as_written(nested(20000)).operators.size(), 2000u);
    quor::testing::expect_linear_work("nested heredocs", 1 << 12, nested,
                                      [](const std::string& text) { (void)as_written(text); });
}

// Line continuations are removed as bash removes them: not in single quotes,
// comments or quoted heredoc bodies.
TEST(ShellScan, LineContinuationsBashRemoves) {
    const std::pair<std::string, std::string> cases[] = {
        {"ec\\\nho $\\\nX/a", "echo $X/a"},
        {"echo \"a\\\nb\" 'c\\\nd'", "echo \"ab\" 'c\\\nd'"},
        {"echo a # x \\\necho b", "echo a # x \\\necho b"},
        {"cat <<'E'\nx\\\nE\nE", "cat <<'E'\nx\\\nE\nE"},
        {"cat <<E\n$(a\\\nb)\nE", "cat <<E\n$(ab)\nE"},
        {"echo \\\\\nls", "echo \\\\\nls"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(read_shell_record(text).text, expected);
    }
}

TEST(ShellScan, MaskedTextMapsBackToTheCommand) {
    const std::string text = "cat <<E\nrm x\nE\nrm -rf $O\\\nUT/a";
    const ShellRecord record = read_shell_record(text);
    EXPECT_EQ(record.masked_text(runs_command), "cat <<E\n    \n \nrm -rf $OUT/a");
    const std::size_t dollar = record.text.find('$');
    EXPECT_EQ(record.origin_of(dollar), text.find('$'));
    EXPECT_EQ(record.origin_of(record.text.size()), text.size());
    EXPECT_EQ(text.substr(record.origin_of(dollar), record.origin_of(dollar + 4) - record.origin_of(dollar)),
              "$O\\\nUT");
}

}  // namespace
}  // namespace quor::shell
