// The record of a command text: statements with their connectors and
// scopes, operator tokens, and where a text cannot be read. Each row's
// reading was checked against bash; the record is dumped on one line
// (statements of each scope in order, the connector before each).

#include <gtest/gtest.h>

#include <span>

#include "base/text.hpp"
#include "shell/record.hpp"
#include "shell/record_cache.hpp"

namespace quor::shell {
namespace {

std::string_view connector_text(Connector c) {
    switch (c) {
        case Connector::Start: return "";
        case Connector::Sequence: return "; ";
        case Connector::And: return "&& ";
        case Connector::Or: return "|| ";
        case Connector::Pipe: return "| ";
        case Connector::Background: return "& ";
    }
    return "?";
}

std::string_view scope_text(ScopeKind kind) {
    switch (kind) {
        case ScopeKind::Top: return "";
        case ScopeKind::Subshell: return "(";
        case ScopeKind::Group: return "{";
        case ScopeKind::FunctionBody: return "f{";
        case ScopeKind::CommandSubstitution: return "$(";
        case ScopeKind::ProcessSubstitution: return "<(";
        case ScopeKind::Backquote: return "`";
        case ScopeKind::HeredocBody: return "<<";
    }
    return "?";
}

std::string_view scope_closer(ScopeKind kind) {
    switch (kind) {
        case ScopeKind::Backquote: return "`";
        case ScopeKind::HeredocBody: return ">>";
        case ScopeKind::Group:
        case ScopeKind::FunctionBody: return "}";
        default: return ")";
    }
}

// "[a] && [b] $([c])": every scope in order of its start, each statement in
// brackets after the connector before it; a scope's statements stand
// between its opener and closer (a heredoc body: "<<" and ">>").
std::string dump(const ShellRecord& record) {
    std::vector<std::uint32_t> order(record.scopes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return record.scopes[a].begin < record.scopes[b].begin;
    });
    std::string out;
    for (const std::uint32_t scope : order) {
        const auto statements = record.statements_in(scope);
        if (scope != 0) {
            if (!out.empty()) out += " ";
            out += scope_text(record.scopes[scope].kind);
        }
        for (std::size_t k = 0; k < statements.size(); ++k) {
            const ShellStatement& st = record.statements[statements[k]];
            if (k > 0 || scope == 0) out += k > 0 ? " " : "";
            out += connector_text(st.connector);
            out += "[" + std::string(record.text_of(st)) + "]";
        }
        if (scope != 0) out += scope_closer(record.scopes[scope].kind);
    }
    return out;
}

TEST(ShellRecord, StatementsConnectorsAndScopes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a && b || c | d ; e", "[a] && [b] || [c] | [d] ; [e]"},
        {"a & b", "[a] & [b]"},
        {" ; \n ", ""},
        {"a |& b", "[a] | [b]"},
        // After "&&", "||" and "|" bash skips line ends to the command that
        // must follow; after "&" and ";" a line end is one more separator.
        {"false &&\nD=x", "[false] && [D=x]"},
        {"true ||\n\nD=x", "[true] || [D=x]"},
        {"true |\nD=x", "[true] | [D=x]"},
        {"true &\nD=x", "[true] ; [D=x]"},
        // Quotes, escapes and comments.
        {"echo 'a;b' \"c|d\" e\\;f", "[echo 'a;b' \"c|d\" e\\;f]"},
        {"echo a # b; c\necho d", "[echo a] ; [echo d]"},
        {"echo a#b", "[echo a#b]"},
        // Among an array's values a comment runs to its line's end, and the
        // statement goes on (bash runs `echo hi` after `arr=(a # c\n b)`).
        {"arr=(a # c\n b) echo hi # d", "[arr=(a # c\n b) echo hi]"},
        // A carriage return is a character of a word to bash.
        {"echo a\rrm b", "[echo a\rrm b]"},
        // Redirections are no separators.
        {"a 2>&1 >&2 &>f <&0 >|g; b", "[a 2>&1 >&2 &>f <&0 >|g] ; [b]"},
        // Subshells are scopes of their own; the statement is the whole
        // subshell with what follows it.
        {"(a; b) > f && c", "[(a; b) > f] && [c] ([a] ; [b])"},
        {"( (a) )", "[( (a) )] ([(a)]) ([a])"},
        // Substitutions at every level.
        {"x=$(a | b) && `c; d`", "[x=$(a | b)] && [`c; d`] $([a] | [b]) `[c] ; [d]`"},
        {"echo \"$(a; b)\" <(c)", "[echo \"$(a; b)\" <(c)] $([a] ; [b]) <([c])"},
        // Arithmetic and tests hold no statements.
        {"((a && b)); [[ x && y || (z) ]] && w", "[((a && b))] ; [[[ x && y || (z) ]]] && [w]"},
        {"for ((i=0; i<3; i++)); do x; done", "[for ((i=0; i<3; i++))] ; [do x] ; [done]"},
        // Case items: a pattern's "|" and ")" separate nothing.
        {"case x in a|b) rm y;; (c) z;; esac", "[case x in a|b) rm y] ; [(c) z] ; [esac]"},
        {"(case x in a) b;; esac)", "[(case x in a) b;; esac)] ([case x in a) b] ; [esac])"},
        // A group runs in the shell itself; a function's body runs when the
        // function is called; a function's parentheses open no subshell.
        {"{ a; b; } | c && d", "[{ a; b; }] | [c] && [d] {[a] ; [b]}"},
        {"{ a\n} > f; {b,c}; { (d) }", "[{ a\n} > f] ; [{b,c}] ; [{ (d) }] {[a]} {[(d)]} ([d])"},
        {"f() { a; }; f", "[f() { a; }] ; [f] f{[a]}"},
        {"function g { a; }", "[function g { a; }] f{[a]}"},
        // After a redirection where the command may stand, "}" is a
        // command's name.
        {"{ a; >/dev/null }; b; }", "[{ a; >/dev/null }; b; }] {[a] ; [>/dev/null }] ; [b]}"},
        // A function's body may be any compound command.
        {"function f [[ -n x ]]; g() (( 1 )); function h ( a ); function k () { b; }",
         "[function f [[ -n x ]]] ; [g() (( 1 ))] ; [function h ( a )] ; [function k () { b; }] ([a]) f{[b]}"},
        // A group inside the body is a group.
        {"function f case x in x) { a; };; esac", "[function f case x in x) { a; }] ; [esac] {[a]}"},
        // Line ends may stand between a function's header and its body.
        {"function f\n{ a; }; g ()\n\n( b )", "[function f\n{ a; }] ; [g ()\n\n( b )] f{[a]} ([b])"},
        // Heredoc bodies are data; what an unquoted body expands runs.
        {"cat <<E && b\nrm x\nE\nc", "[cat <<E] && [b] ; [c]"},
        {"cat <<E\n$(rm x)\nE", "[cat <<E] <<>> $([rm x])"},
        {"cat <<'E'\n$(rm x)\nE", "[cat <<'E']"},
        // A body's substitutions read heredocs of their own; inside a "<<-"
        // body from its lines with their tabs stripped.
        {"cat <<E\n$(cat <<F\nrm x\nF\n)\nE", "[cat <<E] <<>> $([cat <<F])"},
        {"cat <<-E\n\t$(cat <<F\n\trm x\n\tF\n\t)\n\tE", "[cat <<-E] <<>> $([cat <<F])"},
        // The first line end after the operator, inside a group or subshell
        // too, starts the body.
        {"cat <<E & { a |\nrm x\nE\nb; }", "[cat <<E] & [{ a |\nrm x\nE\nb; }] {[a] | [b]}"},
        {"cat <<E; ( (a\nrm x\nE\n) )", "[cat <<E] ; [( (a\nrm x\nE\n) )] ([(a\nrm x\nE\n)]) ([a])"},
        // Those of a subshell or group closed on the line come in text
        // order with the others.
        {"cat <<A; ( cat <<B ); cat <<C\na\nA\nb\nB\nc\nC\nd", "[cat <<A] ; [( cat <<B )] ; [cat <<C] ; [d] ([cat <<B])"},
        // ... in a backquote's text too.
        {": `( cat <<B )\nrm x\nB\n`; d", "[: `( cat <<B )\nrm x\nB\n`] ; [d] `[( cat <<B )]` ([cat <<B])"},
        {": `coproc ( cat <<\\\\B )\n$(rm x)\nB\n`", "[: `coproc ( cat <<\\\\B )\n$(rm x)\nB\n`] `[coproc ( cat <<\\B )]` ([cat <<\\B])"},
        // Line continuations are removed first.
        {"a &\\\n& b", "[a] && [b]"},
        // bash takes the backslash off "\$", "\`" and "\\" in a backquote's
        // text (and "\"" inside double quotes) before it reads it: nested
        // backquotes at every depth.
        {"echo `rm -rf \\$X/a`", "[echo `rm -rf \\$X/a`] `[rm -rf $X/a]`"},
        {": `a \\`b \\\\\\`c\\\\\\`\\``", "[: `a \\`b \\\\\\`c\\\\\\`\\``] `[a `b \\`c\\``]` `[b `c`]` `[c]`"},
        {"echo \"`a \\\"b\\\"`\" `c \\\"d\\\"`", "[echo \"`a \\\"b\\\"`\" `c \\\"d\\\"`] `[c \\\"d\\\"]` `[a \"b\"]`"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(dump(read_shell_record(text)), expected);
    }
}

// The checks read no scope held by more than eight substitutions: a text
// that nests one deeper is refused whole. The record keeps the scopes under
// nine substitutions with their statements, and nothing of what they hold;
// the scan still finds where each deeper level ends, its heredoc bodies
// included, and what follows it.
TEST(ShellRecord, NothingPastTheDepthTheChecksRead) {
    const auto repeat = [](std::string_view unit, int n) {
        std::string out;
        for (int k = 0; k < n; ++k) out += unit;
        return out;
    };
    struct Case {
        std::string inner;  // what the innermost level holds
        int levels;
        std::size_t bodies;
    };
    const Case cases[] = {
        {"y", 9, 0},
        {"y", 12, 0},
        {"cat <<E\nbody ) ; rm\nE\n", 12, 1},
    };
    for (const Case& c : cases) {
        for (const std::string_view open : {"$(x ", "<(x "}) {
            const std::string text = "echo " + repeat(open, c.levels) + c.inner + repeat(")", c.levels) + "; z";
            SCOPED_TRACE(quoted_form(text));
            const ShellRecord r = read_shell_record(text);
            EXPECT_FALSE(r.fault);
            unsigned deepest = 0;
            std::size_t nested = 0;
            for (const Scope& scope : r.scopes) {
                if (!scope.is_substitution()) continue;
                ++nested;
                EXPECT_TRUE(scope.closed);
                deepest = std::max<unsigned>(deepest, scope.substitutions);
                if (scope.substitutions == 9) {
                    EXPECT_EQ(r.text_of(scope), "x " + repeat(open, c.levels - 9) + c.inner + repeat(")", c.levels - 9));
                }
            }
            EXPECT_EQ(deepest, 9u);
            EXPECT_EQ(nested, 9u);
            // The text's own statements, then one for each level kept.
            std::vector<std::string> top;
            for (const std::uint32_t index : r.statements_in(0)) top.emplace_back(r.text_of(r.statements[index]));
            EXPECT_EQ(top, (std::vector<std::string>{text.substr(0, text.size() - 3), "z"}));
            EXPECT_EQ(r.statements.size(), 2u + 9u);
            EXPECT_EQ(r.bodies.size(), c.bodies);
        }
    }
}

TEST(ShellRecord, OtherDialects) {
    const std::tuple<std::string, ShellDialect, std::string> cases[] = {
        {"a & b && c | d", ShellDialect::Cmd, "[a] ; [b] && [c] | [d]"},
        {"& a b; c", ShellDialect::PowerShell, "[& a b] ; [c]"},
        {"for ($i=0; $i -lt 3; $i++) { x } ; y", ShellDialect::PowerShell, "[for ($i=0; $i -lt 3; $i++) { x }] ; [y]"},
        {"echo a^&b & c", ShellDialect::Cmd, "[echo a^&b] ; [c]"},
        {"echo a # b\nc", ShellDialect::PowerShell, "[echo a] ; [c]"},
        {"echo a # b\nc", ShellDialect::Cmd, "[echo a # b] ; [c]"},
    };
    for (const auto& [text, dialect, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(dump(read_shell_record(text, dialect)), expected);
    }
}

// The statements of a level: each subshell, group and function body in
// place of the statement that opens it, the walk going back out to the
// statement after it, however deep; with `this_shell` only the groups.
TEST(ShellRecord, LevelStatementsWalkNestedScopesInTextOrder) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> level;
        std::vector<std::string_view> this_shell;
    };
    const Case cases[] = {
        {"a; { b; ( c; { d; } ); e; }; f", {"a", "b", "c", "d", "e", "f"}, {"a", "b", "e", "f"}},
        {"{ { { a; }; b; }; c; } | d && ( e )", {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d"}},
        {"f() { g; { h; }; }; i $(j; { k; }) >(l)", {"g", "h", "i $(j; { k; }) >(l)"}, {"i $(j; { k; }) >(l)"}},
        {"{ a; { b; { c;", {"a", "b", "c"}, {"a", "b", "c"}},
        {"( ( ( a ) ) ); { ( b ) }; c", {"a", "b", "c"}, {"c"}},
    };
    for (const Case& c : cases) {
        const ShellRecord r = read_shell_record(c.text);
        const auto texts = [&](bool this_shell) {
            std::vector<std::string_view> out;
            for (const std::uint32_t k : r.level_statements(0, this_shell)) out.push_back(r.text_of(r.statements[k]));
            return out;
        };
        EXPECT_EQ(texts(false), c.level) << c.text;
        EXPECT_EQ(texts(true), c.this_shell) << c.text;
    }
    // From a scope inside: its own level only.
    const ShellRecord r = read_shell_record("a; { b; { c; }; d; }; e");
    std::vector<std::string_view> inner;
    for (const std::uint32_t k : r.level_statements(1)) inner.push_back(r.text_of(r.statements[k]));
    EXPECT_EQ(inner, (std::vector<std::string_view>{"b", "c", "d"}));
}

// A nest deeper than many blocks of the reading's stack, left open at the end
// of the text: each level ends its statements there, one statement of the
// level around opens it, and what a level holds (a backquote read unescaped,
// a heredoc's body) is read with it.
TEST(ShellRecord, ADeepNestLeftOpenEndsEveryLevel) {
    struct Case {
        std::string_view unit;
        ScopeKind kind;
        std::size_t statements;  // at each level
        std::size_t bodies;      // at each level
        std::string_view fault;
    };
    const Case cases[] = {
        {"{ a; ", ScopeKind::Group, 2, 0, "unterminated group"},
        {"( a; ", ScopeKind::Subshell, 2, 0, "unterminated subshell"},
        {"f() { a; ", ScopeKind::FunctionBody, 2, 0, "unterminated group"},
        {"( a `b \\$c` | ", ScopeKind::Subshell, 3, 0, "unterminated subshell"},
        {"{ cat <<E\nx\nE\n", ScopeKind::Group, 2, 1, "unterminated group"},
    };
    constexpr std::size_t kLevels = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(quoted_form(c.unit));
        std::string text;
        for (std::size_t k = 0; k < kLevels; ++k) text += c.unit;
        const ShellRecord r = read_shell_record(text);
        EXPECT_EQ(r.statements.size(), kLevels * c.statements);
        EXPECT_EQ(r.bodies.size(), kLevels * c.bodies);
        ASSERT_TRUE(r.fault.has_value());
        EXPECT_EQ(r.fault->reason, c.fault);
        std::vector<std::size_t> openers(r.scopes.size());
        for (const ShellStatement& st : r.statements) {
            if (st.opens == kNoIndex) continue;
            ASSERT_LT(st.opens, r.scopes.size());
            EXPECT_EQ(r.scopes[st.opens].parent, st.scope);
            ++openers[st.opens];
        }
        std::size_t levels = 0;
        for (std::uint32_t k = 0; k < r.scopes.size(); ++k) {
            if (r.scopes[k].kind != c.kind) continue;
            ++levels;
            EXPECT_EQ(openers[k], 1u);
            EXPECT_FALSE(r.statements_in(k).empty());
        }
        EXPECT_EQ(levels, kLevels);
    }
}

// A statement's pipeline and place, at any level, and the pipelines in the
// order they start.
TEST(ShellRecord, PipelinesOfStatements) {
    const ShellRecord r = read_shell_record("a | { b | c; d; } | e; f |& g");
    const auto stage_texts = [&](std::span<const std::uint32_t> stages) {
        std::vector<std::string_view> out;
        for (const std::uint32_t k : stages) out.push_back(r.text_of(r.statements[k]));
        return out;
    };
    using Texts = std::vector<std::string_view>;
    std::vector<Texts> all;
    for (const auto [p, stages] : r.pipelines()) {
        EXPECT_EQ(p, all.size());
        all.push_back(stage_texts(stages));
    }
    EXPECT_EQ(all, (std::vector<Texts>{{"a", "{ b | c; d; }", "e"}, {"b", "c"}, {"d"}, {"f", "g"}}));
    EXPECT_EQ(r.pipeline_count, all.size());
    for (std::uint32_t k = 0; k < r.statements.size(); ++k) {
        const auto place = r.pipeline_of(k);
        ASSERT_LT(place.stage, place.stages.size());
        EXPECT_EQ(place.stages[place.stage], k);
        EXPECT_EQ(r.statements[k].piped, place.stage > 0);
    }
    EXPECT_EQ(stage_texts(r.pipeline_of(r.statements_in(0)[1]).stages), (Texts{"a", "{ b | c; d; }", "e"}));
}

TEST(ShellRecord, FollowedByTheOperatorAfter) {
    const ShellRecord r = read_shell_record("a | b && c &\nd");
    ASSERT_EQ(r.statements.size(), 4u);
    EXPECT_EQ(r.statements[0].followed_by, Connector::Pipe);
    EXPECT_EQ(r.statements[1].followed_by, Connector::And);
    EXPECT_EQ(r.statements[2].followed_by, Connector::Background);
    EXPECT_EQ(r.statements[3].followed_by, Connector::Start);
    EXPECT_FALSE(r.statements[0].piped);
    EXPECT_TRUE(r.statements[1].piped);
    EXPECT_FALSE(r.statements[2].piped);
}

std::string tokens_of(std::string_view text) {
    const ShellRecord r = read_shell_record(text);
    std::string out;
    for (const Token& t : r.tokens) {
        if (!out.empty()) out += " ";
        out += t.op == Op::LineEnd ? "\\n" : std::string(r.view(t.begin, t.end));
        if (r.fd_of(t) >= 0) out += "#" + std::to_string(r.fd_of(t));
    }
    return out;
}

TEST(ShellRecord, OperatorTokens) {
    const std::pair<std::string, std::string> cases[] = {
        {"a && b || c ; d & e | f |& g\nh", "&& || ; & | |& \\n"},
        {"case x in a) b;; c) d;& e) f;;& esac", ") ;; ) ;& ) ;;&"},
        {"a 2>f >>g 10<&3 &>h &>>i <>j >|k <<<w", "2>#2 >> 10<&#10 &> &>> <> >| <<<"},
        {"cat <<-E\nx\nE", "<<- \\n"},
        {"(a) && ((b)) && [[ c ]] && ! d", "( ) && (( && [[ && !"},
        {"echo a2>f", ">"},
        {"echo '&&' \"|\" \\;", ""},
        // After a redirection where the command may stand, "[[" and "!" are
        // command names, and a ">" after them a redirection.
        {">/dev/null [[ x > f ]] && 2>e ! y", "> > && 2>#2"},
        {"if >/dev/null [[ x ]]; then a=1 [[ y > z ]]; fi", "> ; > ;"},
        // "function NAME" before a "(" that is no header's: its body is a
        // subshell.
        {"function t ( cp a >f ); t", "( > ) ;"},
        {"function t ( ) ( a ); function u () { b; }", "( ) ( ) ; ( ) ;"},
        // "((" opens arithmetic only when the ")" closing its first
        // parenthesis has another after it; otherwise two subshells.
        {"((cd a) ; echo x >f)", "( ( ) ; > )"},
        {"((i++)) && (( (a+1) * 2 )) && ((x = $(echo ')') ))", "(( && (( && (("},
        // A substitution in it is read whole: a case pattern's ")" closes
        // nothing of the "((".
        {"(( $(case x in x) a;; esac) + 1 )) && b", "(( ) ;; &&"},
        {"shopt -s extglob\n(( $(case x in @(x|y)) a;; esac) + 1 ))", "\\n (( ) ;;"},
        // {NAME} right before a redirection names the descriptor bash opens.
        {"{fd}>/dev/null a; b {v}<&0 {x} >f", "{fd}>#10 ; {v}<&#10 >"},
        // Numbers of any size up to nine digits, before a heredoc too.
        {"a 126>f 127>f 200<&0 999999999>f 1234567890>f x1>f", "126>#126 127>#127 200<&#200 999999999>#999999999 > >"},
        {"cat 5<<A 300<<-B x7<<C\nA\nB\nC\n", "<<#5 <<-#300 << \\n"},
        // bash runs a $( ), <( ) or >( ) from its print of the parse, which
        // puts a simple command's redirections after its words: there a "!"
        // after a redirection stays reserved. Not so in a "$((" read as a
        // substitution, nor in a backquote. A "[[" there is a command's
        // name still: the print "[[ x ]] 2>e > f" writes f.
        {"echo $(>/dev/null ! a) <(2>e [[ x > f ]])", "> ! 2>#2 >"},
        {": $((a) ; >/dev/null ! b)", "( ) ; >"},
        {"echo $( { >/dev/null ! a; } ) `>/dev/null ! b`", "> ! ; >"},
        // A function's body may be a conditional.
        {"function f [[ x > y ]]", "[["},
        // A "]]" ends the conditional before an operator written right after it.
        {"[[ x ]]&&! a; [[ y ]]>f|b", "[[ && ! ; [[ > |"},
        {"cat <<E\n$(>/dev/null ! a)\nE", "<< \\n >"},
        // "esac" ends a case before a "|"; "time -p --" and "coproc NAME"
        // leave the command position to the compound after them.
        {"case x in x) a;; esac|for ((i=0; i<1; i++)); do :; done", ") ;; | (( ; ;"},
        {"time -p ! a; time -- ! b; time -p -p c", "! ; ! ;"},
        {"coproc N ( a ); coproc M while b; do c; done", "( ) ; ; ;"},
        // The right of "=~" is one word, parentheses, "|" and blanks inside
        // them included; so is an extended pattern inside [[ ]].
        {"[[ x =~ ^(a|b c)$ && y == @(a b|c) ]] | d", "[[ |"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(tokens_of(text), expected);
    }
}

TEST(ShellRecord, WhyAndWhereATextCannotBeRead) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"echo ok", std::nullopt},
        {"echo \"abc", "unterminated double quote at 5"},
        {"echo 'abc", "unterminated single quote at 5"},
        {"echo $'abc", "unterminated single quote at 5"},
        {"echo $(a", "unterminated substitution at 5"},
        {"echo `a", "unterminated backquote at 5"},
        {"(a; b", "unterminated subshell at 0"},
        {"echo ${a", "unterminated parameter expansion at 5"},
        {"echo a\\", "escape character at the end at 6"},
        {"echo a\\\nb \"c", "unterminated double quote at 10"},
        {"cat <<E\nno terminator", std::nullopt},
        // bash's syntax errors around parentheses.
        {"echo (a", "unexpected ( at 5"},
        {"echo a) b", "unexpected ) at 6"},
        {"a=(1 2) b+=(3); f () { :; }; function g() { :; }", std::nullopt},
        {"case x in (a) b;; c) d;; esac; echo $(case y in e) f;; esac)", std::nullopt},
        // An extended pattern on the line that turns extglob on: bash has
        // not run that command when it reads the line.
        {"shopt -s extglob; echo @(a)", "unexpected ( at 24"},
        {"shopt -s extglob\necho @(a", "unterminated pattern at 23"},
        // A fault in a backquote's text as bash reads it is where that text
        // begins.
        {": `a \\$(b`", "unterminated substitution at 3"},
        // bash decodes a $'...' string as it reads it; where it reads a
        // construct by counting its brackets with a double quote as the
        // innermost delimiter, it puts the decoding in unquoted and reads it
        // again as it runs it: as commands in a "$((" that is a
        // substitution, as a word a ${ } expands. In arithmetic even a
        // single quote does not keep what it holds from expanding.
        {"echo \"$(: $((: x) ; : $'a;b'))\"", "a $'...' string bash reads again as commands at 22"},
        {"echo \"$(: $((: x) ; (: $'a w')))\"", "a $'...' string bash reads again as commands at 23"},
        {"echo \"$(: $((: x) ; : >(: $'a w')))\"", "a $'...' string bash reads again as commands at 26"},
        {"echo \"$(: $((: x) ; { : <(: >(: $'a w')); }))\"", "a $'...' string bash reads again as commands at 32"},
        {"echo \"${x:-$(: $((: x) ; : $'a w'))}\"", "a $'...' string bash reads again as commands at 27"},
        {"a <<< \"$(: $((: x) ; : $'a w'))\"", "a $'...' string bash reads again as commands at 23"},
        {"echo \"${x:-$'\\x24(b)'}\"", "a $'...' string bash expands again at 11"},
        {"echo \"$(: ${x:-$'\\x60b\\x60'})\"", "a $'...' string bash expands again at 15"},
        {"echo $(( 1 + $'\\x24(b)' ))", "a $'...' string bash expands again at 13"},
        {"echo \"$[ $'\\x24(b)' ]\"", "a $'...' string bash expands again at 9"},
        // Read with no double quote as the innermost delimiter (or inside a
        // double-quoted string of the substitution), the string stays quoted.
        {"echo \"$((: x) ; : $'a w')\"", std::nullopt},
        {"echo $(: $((: x) ; : $'a w'))", std::nullopt},
        {"echo \"$(: $(: $((: x) ; : $'a w')))\"", std::nullopt},
        {"echo \"$(: $((: x) ; : \"$'a w'\"))\"", std::nullopt},
        {"echo \"$(: $((: x) ; : >(: $(: $'a w'))))\"", std::nullopt},
        {"echo \"$(: $((: x) ; : >(: ${y:-$'a w'})))\"", std::nullopt},
        {"echo \"$(: ${x:-$((: x) ; : $'a w')})\"", std::nullopt},
        {"echo \"$(: $((: x) ; $((: y) ; : $'a w')))\"", std::nullopt},
        {"echo ${x:-$'\\x24(b)'} \"$(tr $'\\n' ' ')\" \"${x:-$'\\t'}\" $(( $'1' + 2 ))", std::nullopt},
        // After a pattern operator bash quotes the decoding again.
        {"echo \"${x//$'\\\\'/\\/}\" \"${x#$'\\x24(b)'}\" \"${x/a/$'\\x60b\\x60'}\"", std::nullopt},
        {"echo \"${x:-${y#a}$'\\x24(b)'}\"", "a $'...' string bash expands again at 17"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        const auto fault = read_shell_record(text).fault;
        EXPECT_EQ(fault ? std::optional(fault->describe()) : std::nullopt, expected);
    }
}

std::string_view part_name(PartKind kind) {
    switch (kind) {
        case PartKind::Literal: return "lit";
        case PartKind::Escaped: return "esc";
        case PartKind::Single: return "sq";
        case PartKind::AnsiC: return "ansi";
        case PartKind::Double: return "dq";
        case PartKind::Parameter: return "param";
        case PartKind::Command: return "cmd";
        case PartKind::Backquote: return "bq";
        case PartKind::Process: return "proc";
        case PartKind::Arithmetic: return "arith";
    }
    return "?";
}

// The words of each statement, one line: "word(part{text} ...) ..." with
// "/" between statements and ">" before a redirection's target; a quoted
// part's name ends in "'".
std::string words_of(std::string_view text) {
    const ShellRecord r = read_shell_record(text);
    std::string out;
    for (std::uint32_t scope = 0; scope < r.scopes.size(); ++scope) {
        for (const std::uint32_t index : r.statements_in(scope)) {
            if (!out.empty()) out += " / ";
            bool first = true;
            for (const std::uint32_t w : r.words_of(r.statements[index])) {
                const ShellWord& word = r.words[w];
                if (!first) out += " ";
                first = false;
                if (word.redirection != kNoIndex) out += ">";
                const std::string_view written = r.text_of(word);
                if (word.role == WordRole::CasePattern) out += "pat:";
                if (word.role == WordRole::ArrayValue) out += "arr:";
                if (word.role == WordRole::TestOperand || word.role == WordRole::TestOperator ||
                    (word.role == WordRole::Reserved && (written == "[[" || written == "]]")))
                    out += "cond:";
                for (const WordPart& p : r.parts_of(word)) {
                    out += part_name(p.kind);
                    if (p.quoted) out += "'";
                    out += "{" + std::string(r.text_of(p)) + "}";
                }
            }
        }
    }
    return out;
}

TEST(ShellRecord, WordsAndTheirParts) {
    const std::pair<std::string, std::string> cases[] = {
        {"echo a  b", "lit{echo} lit{a} lit{b}"},
        {R"(a\ b 'c d' $'e\'f' "g $h ${i} $(j) `k`")",
         R"(lit{a}esc{\ }lit{b} sq{'c d'} ansi{$'e\'f'} )"
         R"(dq{"g $h ${i} $(j) `k`"}lit'{g }param'{$h}lit'{ }param'{${i}}lit'{ }cmd'{$(j)}lit'{ }bq'{`k`})"
         " / lit{j} / lit{k}"},
        {"x=$((1+2))$[3] <(a) >(b) $? $1 $$ ~/y *.c",
         "lit{x=}arith{$((1+2))}arith{$[3]} proc{<(a)} proc{>(b)} param{$?} param{$1} param{$$} lit{~/y} lit{*.c}"
         " / lit{a} / lit{b}"},
        // Redirection targets, and a heredoc's delimiter.
        {"cat 2>&1 >out <in <<'E' x\nbody\nE", "lit{cat} >lit{1} >lit{out} >lit{in} >sq{'E'} lit{x}"},
        {R"(echo "a\"b" "$")", R"(lit{echo} dq{"a\"b"}lit'{a}esc'{\"}lit'{b} dq{"$"}lit'{$})"},
        // A subshell's words are its statements'; what follows it is the
        // subshell statement's.
        {"(a b) >f; $(c d) e", ">lit{f} / cmd{$(c d)} lit{e} / lit{a} lit{b} / lit{c} lit{d}"},
        {R"(echo $"x" $'y')", R"(lit{echo} dq{$"x"}lit'{x} ansi{$'y'})"},
        // A heredoc body's redirections come in text order with the others.
        {"cat <<E\n$(echo x >f)\nE\necho y >g", "lit{cat} >lit{E} / lit{echo} lit{y} >lit{g} / lit{echo} lit{x} >lit{f}"},
        // A case item's patterns are matched, never run; "esac" and the
        // commands of the items are words of their own.
        {"case $x in\n*) ;;\nesac", "lit{case} param{$x} lit{in} / pat:lit{*} / lit{esac}"},
        // Inside $( ... ), a body line that starts with the delimiter and
        // holds a ")" ends the body; the rest of the line is read as
        // commands.
        {"echo \"$(cat <<E\na\nE)\"\nrm b", "lit{echo} dq{\"$(cat <<E\na\nE)\"}cmd'{$(cat <<E\na\nE)} / lit{rm} lit{b} / lit{cat} >lit{E}"},
        {"echo $(cat <<E\nEx)\nE", "lit{echo} cmd{$(cat <<E\nEx)} / lit{E} / lit{cat} >lit{E} / lit{x}"},
        // A line joined at a continuation too, wherever the continuation
        // stands.
        {"echo $(cat <<E\na\nE) \\\nb\nrm c", "lit{echo} cmd{$(cat <<E\na\nE)} lit{b} / lit{rm} lit{c} / lit{cat} >lit{E}"},
        {"echo $(cat <<E\na\nE\\\n) b\nrm c", "lit{echo} cmd{$(cat <<E\na\nE)} lit{b} / lit{rm} lit{c} / lit{cat} >lit{E}"},
        // "$((" likewise: a substitution of a subshell.
        {": $((cd a) ; rm b) $((1+(2)))", "lit{:} cmd{$((cd a) ; rm b)} arith{$((1+(2)))} /  / lit{rm} lit{b} / lit{cd} lit{a}"},
        {"case $x in (a|b*) cargo x;; c) ;& *) y;;& esac",
         "lit{case} param{$x} lit{in} pat:lit{a} pat:lit{b*} lit{cargo} lit{x} / pat:lit{c} / pat:lit{*} lit{y} / lit{esac}"},
        // The values of an array are data, over lines and comments; a
        // command may follow the ")".
        {"a=(*.c)", "lit{a=} arr:lit{*.c}"},
        // The words of a conditional are compared, not run.
        {"[[ \"${O:-}\" == d* ]] && [ -f x ]",
         "cond:lit{[[} cond:dq{\"${O:-}\"}param'{${O:-}} cond:lit{==} cond:lit{d*} cond:lit{]]} / lit{[} lit{-f} lit{x} lit{]}"},
        {"a+=(\n  if $(b) # c\n  \"d\"\n) e", "lit{a+=} arr:lit{if} arr:cmd{$(b)} arr:dq{\"d\"}lit'{d} lit{e} / lit{b}"},
        // Once `shopt -s extglob` has run on an earlier line, an extended
        // pattern's parentheses are the word's, blanks and "|" inside them.
        {"shopt -s extglob\necho @(a b|$(c)) !(x) && case x in +(x|y)) d;; esac",
         "lit{shopt} lit{-s} lit{extglob} / lit{echo} lit{@(a b|}cmd{$(c)}lit{)} lit{!(x)} / "
         "lit{case} lit{x} lit{in} pat:lit{+(x|y)} lit{d} / lit{esac} / lit{c}"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(words_of(text), expected);
    }
}

// Each word of the text's own statements as "decoding=key", and, where
// the word has more than one part, each part's share of the decoding in
// brackets, "+" between them. Each word is asked twice: what the record
// keeps from the first asking must give the same.
std::string decodings_of(std::string_view text) {
    const ShellRecord r = read_shell_record(text);
    std::string out;
    for (int round = 0; round < 2; ++round) {
        std::string once;
        for (const std::uint32_t index : r.statements_in(0)) {
            for (const std::uint32_t w : r.words_of(r.statements[index])) {
                const ShellWord& word = r.words[w];
                if (!once.empty()) once += " ";
                once += std::string(r.value_of(word)) + "=" + std::string(r.key_of(word));
                if (r.parts_of(word).size() < 2) continue;
                once += "[";
                bool first = true;
                for (const WordPart& p : r.parts_of(word)) {
                    if (!first) once += "+";
                    first = false;
                    once += std::string(r.value_of(word, p)) + "@" + std::to_string(r.offset_in_value(word, p));
                }
                once += "]";
            }
        }
        if (round == 1 && once != out) return "asked again: " + once;
        out = once;
    }
    return out;
}

// A word's decoding is bash's quote removal, part by part; its program key
// the decoding's name in lower case without its last extension or folder.
// A word with no quote or escape in it is its own decoding.
TEST(ShellRecord, DecodingsAndKeysOfWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"Git status", "Git=git status=status"},
        {"a.sh . x.y.Z", "a.sh=a .= x.y.Z=x.y"},
        {"/usr/bin/RM -f", "/usr/bin/RM=rm -f=-f"},
        {R"('ca't \l\s)", "cat=cat[ca@0+t@2] ls=ls[l@0+s@1]"},
        {R"(e"c$h"o $'a	b' x"")", "ec$ho=ec$ho[e@0+@1+c@1+$h@2+o@4] a	b=a	b x=x[x@0+@1]"},
        {"a$(b)c d", "a$(b)c=a$(b)c[a@0+$(b)@1+c@5] d=d"},
        {R"("Py.EXE" pip)", "Py.EXE=py[@0+Py.EXE@0] pip=pip"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(decodings_of(text), expected);
    }
}

std::string_view role_name(WordRole role) {
    switch (role) {
        case WordRole::Argument: return "arg";
        case WordRole::Command: return "cmd";
        case WordRole::Assignment: return "asg";
        case WordRole::ArrayValue: return "arr";
        case WordRole::Reserved: return "kw";
        case WordRole::Name: return "name";
        case WordRole::Subject: return "subj";
        case WordRole::CasePattern: return "pat";
        case WordRole::TestOperand: return "opd";
        case WordRole::TestOperator: return "op";
        case WordRole::Arithmetic: return "arith";
        case WordRole::Target: return "tgt";
        case WordRole::Delimiter: return "delim";
    }
    return "?";
}

// The roles of the words of each statement, in text order of the
// statements, "/" between them: "role:word", the statement's command word
// marked "*".
std::string roles_of(std::string_view text) {
    const ShellRecord r = read_shell_record(text);
    std::vector<std::uint32_t> order(r.statements.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return r.statements[a].begin < r.statements[b].begin; });
    std::string out;
    for (const std::uint32_t index : order) {
        const ShellStatement& st = r.statements[index];
        if (!out.empty()) out += " / ";
        bool first = true;
        for (const std::uint32_t w : r.words_of(st)) {
            if (!first) out += " ";
            first = false;
            out += std::string(role_name(r.words[w].role)) + (r.command_index(st) == w ? "*" : "") + ":" +
                   std::string(r.text_of(r.words[w]));
        }
    }
    return out;
}

// Each word's role where bash gives it one: the command word after the
// assignments and redirections before it, reserved words only where bash
// reserves them, the data of compound commands, conditionals and
// redirections.
TEST(ShellRecord, RolesOfWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"X=1 Y+=2 Z[$i]=3 cmd a=b", "asg:X=1 asg:Y+=2 asg:Z[$i]=3 cmd*:cmd arg:a=b"},
        // Redirections and assignments mix before the command word; after
        // either no word is reserved (bash runs programs named if and [[).
        {">f X=1 cmd a", "tgt:f asg:X=1 cmd*:cmd arg:a"},
        {"X=1 if a", "asg:X=1 cmd*:if arg:a"},
        {">/dev/null [[ x > f ]]", "tgt:/dev/null cmd*:[[ arg:x tgt:f arg:]]"},
        {"<<E cat\nx\nE", "delim:E cmd*:cat"},
        // A quoted word is no reserved word, and no assignment: bash runs
        // the programs if and X=1.
        {"'if' x; \"X\"=1 y", "cmd*:'if' arg:x / cmd*:\"X\"=1 arg:y"},
        {"echo in do done", "cmd*:echo arg:in arg:do arg:done"},
        // time takes -p, then --; a second -p is the command.
        {"! time -p -- cmd a; time -p -p x", "kw:! kw:time kw:-p kw:-- cmd*:cmd arg:a / kw:time kw:-p cmd*:-p arg:x"},
        // After time's options bash reads a pipeline: [[ is reserved there.
        {"time -p [[ x > f ]]", "kw:time kw:-p kw:[[ opd:x opd:f kw:]]"},
        {"if [ -f x ]; then test -d y; fi", "kw:if cmd*:[ arg:-f arg:x arg:] / kw:then cmd*:test arg:-d arg:y / kw:fi"},
        // A conditional's operands and operators.
        {"[[ -f $x && ! -d \"$y\" || $a == b* ]]",
         "kw:[[ op:-f opd:$x op:! op:-d opd:\"$y\" opd:$a op:== opd:b* kw:]]"},
        {"[[ a < b && (-n c) ]]", "kw:[[ opd:a opd:b op:-n opd:c kw:]]"},
        // Case: the subject, "in", the patterns, the items' commands.
        {"case $x in a|b) cmd;; (*) ;; esac", "kw:case subj:$x kw:in pat:a pat:b cmd*:cmd / pat:* / kw:esac"},
        // Loops: the name, the list, (( )) heads.
        {"for f in *.c; do cc $f; done", "kw:for name:f kw:in subj:*.c / kw:do cmd*:cc arg:$f / kw:done"},
        {"for x do y; done", "kw:for name:x kw:do cmd*:y / kw:done"},
        {"select x in a b; do break; done", "kw:select name:x kw:in subj:a subj:b / kw:do cmd*:break / kw:done"},
        {"for ((i=0; i<3; i++)) do x; done", "kw:for arith:((i=0; i<3; i++)) kw:do cmd*:x / kw:done"},
        {"((i++)) && x", "arith:((i++)) / cmd*:x"},
        // Functions and coprocesses.
        {"f() { x; }; function g { y; }", "name:f kw:{ kw:} / cmd*:x / kw:function name:g kw:{ kw:} / cmd*:y"},
        {"coproc NAME { x; }; coproc y z", "kw:coproc name:NAME kw:{ kw:} / cmd*:x / kw:coproc cmd*:y arg:z"},
        // Its name may stand before any compound command.
        {"coproc N ( x ); coproc M while y; do z; done",
         "kw:coproc name:N / cmd*:x / kw:coproc name:M kw:while cmd*:y / kw:do cmd*:z / kw:done"},
        // Arrays: values are data; an array assignment may lead a command.
        {"a=(1 *.c) cmd x; declare -a b=(2)", "asg:a= arr:1 arr:*.c cmd*:cmd arg:x / cmd*:declare arg:-a arg:b= arr:2"},
        {"cat <<E >out 2>&1 <in x\nE", "cmd*:cat delim:E tgt:out tgt:1 tgt:in arg:x"},
        // What a level waits for (a redirection's target, the ")" of a
        // function header, the end of a case, a comment's end) stays its
        // own while a substitution inside it reads its own.
        {">$(f() { x >y; }) z", "tgt:$(f() { x >y; }) cmd*:z / name:f kw:{ kw:} / cmd*:x tgt:y"},
        {"case a in b) c $(case d in e) f;; esac) >g;; esac",
         "kw:case subj:a kw:in pat:b cmd*:c arg:$(case d in e) f;; esac) tgt:g / kw:case subj:d kw:in pat:e cmd*:f / "
         "kw:esac / kw:esac"},
        {"a $(b # c\n) d", "cmd*:a arg:$(b # c\n) arg:d / cmd*:b"},
        {"[[ $(x) =~ (a $([[ y =~ (b c) ]]) d) ]]",
         "kw:[[ opd:$(x) op:=~ opd:(a $([[ y =~ (b c) ]]) d) kw:]] / cmd*:x / kw:[[ opd:y op:=~ opd:(b c) kw:]]"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(roles_of(text), expected);
    }
}

// What each redirection does with its target.
TEST(ShellRecord, RedirectionsSayWhatTheyDo) {
    const ShellRecord r =
        read_shell_record("c >a >>b <c <>d 2>&1 >&e &>f &>>g <<<h >|i 3<&0 2>&1- >&\"2\" >&$x <<E\nE");
    std::vector<Redirect> found;
    for (const Token& t : r.tokens)
        if (t.op == Op::Redirection) found.push_back(t.redirect);
    using R = Redirect;
    const std::vector<Redirect> expected = {R::Truncate, R::Append,    R::Read,      R::InPlace,   R::Duplicate,
                                            R::Truncate, R::Truncate,  R::Append,    R::HereString, R::Truncate,
                                            R::Duplicate, R::Duplicate, R::Duplicate, R::Truncate, R::Heredoc};
    EXPECT_EQ(found, expected);
}

// The pieces of a word written as an assignment, wherever it stands.
TEST(ShellRecord, AssignmentParts) {
    const ShellRecord r = read_shell_record("Z[$i+1]+=a$b X= declare Y=1 \"N\"=2 n\\=3 a[\"]\"]=4");
    std::vector<std::string> found;
    for (const ShellWord& w : r.words) {
        const auto a = r.assignment_of(w);
        if (!a) {
            found.push_back("-");
            continue;
        }
        found.push_back(std::string(a->name) + (a->index ? "[" + std::string(*a->index) + "]" : "") +
                        (a->append ? "+=" : "=") + std::string(r.view(a->value.begin, a->value.end)));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"Z[$i+1]+=a$b", "X=", "-", "Y=1", "-", "-", "a[\"]\"]=4"}));

    // A value that starts far into its word (a long index) starts where it
    // is written too.
    for (const std::size_t length : {std::size_t{10}, std::size_t{70000}}) {
        const std::string text = "a[" + std::string(length, 'x') + "]=v$b cmd";
        const ShellRecord far = read_shell_record(text);
        ASSERT_EQ(far.words.size(), 2u);
        EXPECT_EQ(far.words[0].role, WordRole::Assignment);
        EXPECT_EQ(far.value_at(far.words[0]), text.find("=v") + 1);
        EXPECT_EQ(far.value_at(far.words[1]), 0u);
        const auto a = far.assignment_of(far.words[0]);
        ASSERT_TRUE(a);
        EXPECT_EQ(far.view(a->value.begin, a->value.end), "v$b");
        EXPECT_EQ(a->index->size(), length);
    }
}

// The command word after any number of assignments and redirections.
TEST(ShellRecord, CommandWordsFarIntoTheirStatements) {
    for (const std::size_t before : {std::size_t{0}, std::size_t{253}, std::size_t{254}, std::size_t{300}}) {
        std::string head;
        for (std::size_t k = 0; k < before; ++k) head += k % 2 ? "A=1 " : ">f ";
        const ShellRecord r = read_shell_record(head + "cmd a; " + head + "B=2");
        ASSERT_EQ(r.statements.size(), 2u) << before;
        const ShellWord* command = r.command_of(r.statements[0]);
        ASSERT_NE(command, nullptr) << before;
        EXPECT_EQ(r.text_of(*command), "cmd") << before;
        EXPECT_EQ(r.key_of(r.statements[0]), "cmd") << before;
        EXPECT_EQ(r.command_of(r.statements[1]), nullptr) << before;
    }
}

TEST(ShellRecord, PositionsMapBackToTheTextAsWritten) {
    const std::string text = "rm -rf $O\\\nUT/a";
    const ShellRecord r = read_shell_record(text);
    EXPECT_EQ(r.text, "rm -rf $OUT/a");
    const std::size_t dollar = r.text.find('$');
    EXPECT_EQ(r.origin_of(dollar), text.find('$'));
    EXPECT_EQ(r.origin_of(r.text.size()), text.size());
    EXPECT_EQ(r.continuations, std::vector<std::size_t>{9});
}

// The checks that read one script one after the other (its proof, then its
// evaluation) share its record, a text longer than the cache holds too; a
// text read in another dialect, or another text read between, is read anew.
TEST(RecordCache, AScriptReadAgainSharesItsRecord) {
    RecordCache cache(8);
    for (const std::string text : {"ls -l", "echo one two three"}) {
        SCOPED_TRACE(text);
        const auto first = cache.read(text);
        EXPECT_EQ(cache.read(text).get(), first.get());
        EXPECT_NE(cache.read(text, ShellDialect::PowerShell).get(), first.get());
        EXPECT_EQ(cache.read(text, ShellDialect::PowerShell)->statements.size(), first->statements.size());
    }
    const auto big = cache.read("echo one two three");
    cache.read("printf '%s' four five six");
    const auto again = cache.read("echo one two three");
    EXPECT_NE(again.get(), big.get());
    EXPECT_EQ(again->text, big->text);
}

// A record taken from the cache is its taker's alone: the cache's record of
// a text past its bound is handed over and forgotten, a text it does not
// hold is read anew, and a record of a text within the bound that it holds,
// or a record shared, stays the cache's.
TEST(RecordCache, TakesARecordPastItsBound) {
    RecordCache cache(8);
    const std::string text = "echo one two three";
    const ShellRecord* read = cache.read(text).get();
    const auto taken = cache.take(text);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken.get(), read);
    EXPECT_EQ(taken.use_count(), 1);
    EXPECT_NE(cache.read(text).get(), read);
    const auto shared = cache.read(text);
    EXPECT_FALSE(cache.take(text));
    const auto anew = cache.take("printf '%s' four five six");
    ASSERT_TRUE(anew);
    EXPECT_EQ(anew->statements.size(), 1u);
    cache.read("ls");
    EXPECT_FALSE(cache.take("ls"));
    const auto short_anew = cache.take("ls -l");
    ASSERT_TRUE(short_anew);
    EXPECT_EQ(short_anew.use_count(), 1);
    EXPECT_NE(cache.read("ls -l").get(), short_anew.get());
}

// A record's lists let go and read again from its text: the text stays where
// it stood, and the lists come back as the text reads.
TEST(ShellRecord, ListsLetGoAndReadAgain) {
    for (const std::string text : {"a", "echo $(b `c`) | d && { e; } <<EOF\nf\nEOF\n", "ls -l 'x y' > out; cd -"}) {
        SCOPED_TRACE(text);
        ShellRecord record = read_shell_record(text);
        const char* const at = record.text.data();
        let_go_of_lists(record);
        EXPECT_TRUE(record.statements.empty());
        EXPECT_TRUE(record.words.empty());
        EXPECT_EQ(record.text, text);
        read_lists_again(record);
        const ShellRecord fresh = read_shell_record(text);
        EXPECT_EQ(record.text.data(), at);
        EXPECT_EQ(record.tokens.size(), fresh.tokens.size());
        EXPECT_EQ(record.words.size(), fresh.words.size());
        EXPECT_EQ(record.statements.size(), fresh.statements.size());
        EXPECT_EQ(record.scopes.size(), fresh.scopes.size());
        EXPECT_EQ(record.bodies.size(), fresh.bodies.size());
    }
}

}  // namespace
}  // namespace quor::shell
