// The shared cursor over shell text: what unit it hands out for each piece
// of a text under each setting of its policy, and the two $'...' tables.

#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "shell/cursor.hpp"

namespace quor::shell {
namespace {

// The units of a text, one "<kind><quoting>:<text>" per unit, blank-separated.
// Kinds: P plain, O quote open, C quote close, Q quoted, E escape,
// L continuation, # comment, S substitution open, s substitution close,
// W whole quote.
// Quotings: - none, ' single, " double, $ ansi-c, ` backquote.
std::string units(std::string_view text, const LexPolicy& policy) {
    // The table is indexed by the integer value of UnitKind, so its letters must follow the
    // enumerators' declaration order, and a new kind needs its letter at the same position;
    // kQuotings is indexed the same way by Quoting.
    static constexpr char kKinds[] = {'P', 'O', 'C', 'Q', 'E', 'L', '#', 'S', 's', 'W'};
    static constexpr char kQuotings[] = {'-', '\'', '"', '$', '`'};
    // The rules are built once from the policy and kept as a named local for the cursor's whole
    // loop, rather than built inside the constructor call.
    const LexRules rules{policy};
    ShellCursor cursor(text, rules);
    std::string out;
    // next fills the one reused LexUnit and returns false once the text is used up, which ends the
    // loop; an empty text gives an empty string.
    for (LexUnit u; cursor.next(u);) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kKinds[static_cast<int>(u.kind)]);
        out.push_back(kQuotings[static_cast<int>(u.quote)]);
        out.push_back(':');
        // Each unit prints the bytes it spans as written, not its decoded value, so an escape
        // shows with its backslash: "\\;" prints as "E-:\\;".
        out.append(text.substr(u.begin, u.end - u.begin));
    }
    return out;
}

// Rows that pass bash() read the text under the default policy; every other row starts from that
// default too and changes only what its lambda sets.
LexPolicy bash() { return LexPolicy{}; }

// A plain function pointer is enough because each row's lambda captures nothing and so converts to
// one; the change is applied to a fresh default policy.
LexPolicy with(void (*change)(LexPolicy&)) {
    LexPolicy policy;
    change(policy);
    return policy;
}

// name is only the trace label; expected is the string units() builds for text under policy.
struct CursorCase {
    const char* name;
    LexPolicy policy;
    std::string text;
    std::string expected;
};

// Each row reads one small text under one policy, and the expected string pins the kind, quoting
// and span of every unit in order.
TEST(ShellCursor, HandsOutUnitsAsThePolicyReadsThem) {
    const CursorCase cases[] = {
        {"quotes and what they hold", bash(), "a'b'\"c\"", "P-:a O':' Q':b C':' O\":\" Q\":c C\":\""},
        {"no escape inside single quotes", bash(), "'\\'x", "O':' Q':\\ C':' P-:x"},
        {"escape outside and inside double quotes", bash(), "\\;\"\\\"\"", "E-:\\; O\":\" E\":\\\" C\":\""},
        {"an escape character at the end is plain", bash(), "a\\", "P-:a P-:\\"},
        {"$' after an odd run of dollars", bash(), "$'\\''", "O$:$' E$:\\' C$:'"},
        {"$' after an even run is a single quote", bash(), "$$'x'", "P-:$ P-:$ O':' Q':x C':'"},
        {"$' after any dollar", with([](LexPolicy& p) { p.ansi_c = AnsiCQuotes::AfterAnyDollar; }), "$$'x'",
         "P-:$ O$:$' Q$:x C$:'"},
        {"$' that never closes, when only closed ones count",
         with([](LexPolicy& p) { p.ansi_c_closed_only = true; }), "$'a\\'", "P-:$ O':' Q':a Q':\\ C':'"},
        {"$' inside double quotes is no quote", bash(), "\"$'\"", "O\":\" Q\":$ Q\":' C\":\""},
        {"a comment after a blank, not inside a word", bash(), "a#b #c\nd",
         "P-:a P-:# P-:b P-:  #-:#c P-:\n P-:d"},
        {"no comment after an escaped blank (bash's rule)", bash(), "\\ #x", "E-:\\  P-:# P-:x"},
        // A "#" right after a word's closing quote or substitution goes on
        // with the word, as bash reads it: "$(echo a)#" is the word "a#".
        {"no comment after a closing quote", bash(), "'a'#x", "O':' Q':a C':' P-:# P-:x"},
        {"no comment after a substitution closed inside double quotes",
         with([](LexPolicy& p) { p.dquote_substitutions = true; }), "\"$(a )\"#x",
         "O\":\" S\":$( P-:a P-:  s-:) C\":\" P-:# P-:x"},
        {"no comment after the parenthesis of $( $(( <( or a=(", bash(), "$(a)#x $((1))#y <(b)#z a=(c)#w",
         "P-:$ P-:( P-:a P-:) P-:# P-:x P-:  P-:$ P-:( P-:( P-:1 P-:) P-:) P-:# P-:y P-:  P-:< P-:( P-:b P-:) "
         "P-:# P-:z P-:  P-:a P-:= P-:( P-:c P-:) P-:# P-:w"},
        {"a comment after a subshell's parenthesis", bash(), "(a)#x", "P-:( P-:a P-:) #-:#x"},
        {"a comment after a subshell inside a substitution", bash(), "$((a) #x\n)",
         "P-:$ P-:( P-:( P-:a P-:) P-:  #-:#x P-:\n P-:)"},
        {"no comment after white space that is no blank (bash's rule)", bash(), "a\v#x a\xC2\xA0#y",
         "P-:a P-:\v P-:# P-:x P-:  P-:a P-:\xC2 P-:\xA0 P-:# P-:y"},
        {"a comment after an escaped blank (the character rule)",
         with([](LexPolicy& p) { p.comments = CommentStart::AfterChar; }), "\\ #x", "E-:\\  #-:#x"},
        {"a carriage return ends a comment when asked",
         with([](LexPolicy& p) { p.comment_ends_at_cr = true; }), "#a\rb", "#-:#a P-:\r P-:b"},
        {"line continuations outside single quotes",
         with([](LexPolicy& p) { p.continuations = true; }), "a\\\n'\\\n'\"\\\n\"",
         "P-:a L-:\\\n O':' Q':\\ Q':\n C':' O\":\" L\":\\\n C\":\""},
        {"without continuations a backslash-newline is an escape", bash(), "\\\n", "E-:\\\n"},
        {"substitutions inside double quotes are command text",
         with([](LexPolicy& p) { p.dquote_substitutions = true; }), "\"$(a(b)')')\"",
         "O\":\" S\":$( P-:a P-:( P-:b P-:) O':' Q':) C':' s-:) C\":\""},
        {"backquotes that quote, with the double-quote escape",
         with([](LexPolicy& p) { p.backquote_quotes = true; }), "`a\\``", "O`:` Q`:a E`:\\` C`:`"},
        {"no quotes at all", with([](LexPolicy& p) { p.quotes = false; }), "'\"", "P-:' P-:\""},
        {"another escape character",
         with([](LexPolicy& p) { p.escape = p.dquote_escape = '^'; }), "^&\"^\"\"\\", "E-:^& O\":\" E\":^\" C\":\" P-:\\"},
        {"whole characters", with([](LexPolicy& p) { p.code_points = true; }), "\\\xC3\xA9\xC3\xA9",
         "E-:\\\xC3\xA9 P-:\xC3\xA9"},
        {"bytes", bash(), "\\\xC3\xA9", "E-:\\\xC3 P-:\xA9"},
        {"a backquote in double quotes is ordinary when only $( opens",
         with([](LexPolicy& p) {
             // Double quotes open $( but leave a backquote ordinary here, so "`a" stays quoted
             // text, while the $( after the closing quote comes as plain units.
             p.dquote_substitutions = true;
             p.dquote_backquotes = false;
         }),
         "\"`a\"$(b)", "O\":\" Q\":` Q\":a C\":\" P-:$ P-:( P-:b P-:)"},
        {"runs of ordinary bytes, outside quotes and inside; blanks and operators stand in runs",
         with([](LexPolicy& p) { p.runs = true; }), "ab cd'ef gh'\"ij\\\"k\"",
         "P-:ab cd O':' Q':ef gh C':' O\":\" Q\":ij E\":\\\" Q\":k C\":\""},
        {"a comment after a blank or operator that stood in a run; none inside a word, nor after the "
         "closing of a parenthesis opened in one",
         with([](LexPolicy& p) { p.runs = true; }), "a #b\nc;#d\ne#f\ng(#h)#i\nj)#k",
         "P-:a  #-:#b P-:\nc; #-:#d P-:\ne P-:# P-:f\ng P-:( #-:#h)#i P-:\nj P-:) P-:# P-:k"},
        {"a run ends at a reader's stop, outside and in double quotes, not in single quotes",
         with([](LexPolicy& p) {
             p.runs = true;
             // "=" ends a run outside quotes and inside double quotes, standing as its own unit,
             // but inside single quotes "e=f" stays one run.
             p.run_stops = "=";
         }),
         "a=b\"c=d\"'e=f'", "P-:a P-:= P-:b O\":\" Q\":c Q\":= Q\":d C\":\" O':' Q':e=f C':'"},
        {"inside double quotes a run ends at the double-quote stops when they stand apart",
         with([](LexPolicy& p) {
             p.runs = true;
             p.run_stops = "=";
             // With the double-quote stops apart, "=" no longer breaks a run inside double quotes
             // ("c=d" stays whole) while "$" does.
             p.dquote_stops_apart = true;
             p.dquote_run_stops = "$";
         }),
         "a=b\"c=d$e\"", "P-:a P-:= P-:b O\":\" Q\":c=d Q\":$ Q\":e C\":\""},
        {"whole quotes, with their escapes, and one left open",
         with([](LexPolicy& p) {
             p.backquote_quotes = true;
             // Each quote, escapes included, comes as one W unit, and the final 'x with no closing
             // quote still comes as one unit that runs to the end of the text.
             p.whole_quotes = true;
         }),
         "a'b\\'\"c\\\"d\"$'e\\'f'`g\\`h`'x", "P-:a W':'b\\' W\":\"c\\\"d\" W$:$'e\\'f' W`:`g\\`h` W':'x"},
        {"a whole double quote keeps its continuation under another escape character",
         with([](LexPolicy& p) {
             // With "^" as the double-quote escape, the backslash before the second double quote
             // escapes nothing, so the quote closes there; the backslash-newline inside is kept in
             // the whole quote.
             p.dquote_escape = '^';
             p.continuations = true;
             p.whole_quotes = true;
         }),
         "\"\\\n\\\"x", "W\":\"\\\n\\\" P-:x"},
        {"a run holds no byte of a character of several",
         with([](LexPolicy& p) {
             // The two bytes of the one character stand as a unit of their own between the runs
             // "ab" and "cd".
             p.runs = true;
             p.code_points = true;
         }),
         "ab\xC3\xA9" "cd", "P-:ab P-:\xC3\xA9 P-:cd"},
    };
    // The row's name is the trace, and on failure the text is shown in quoted form so control
    // bytes stay readable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(units(c.text, c.policy), c.expected) << quoted_form(c.text);
    }
}

// With `runs` the cursor hands out the same pieces, only ordinary bytes
// joined: every unit of a run read without runs is of the run's kind and
// quoting, and every other unit is the same.
TEST(ShellCursor, RunsJoinOnlyOrdinaryUnits) {
    // The texts mix every quoting and substitution opener, leave several of them open, end on a
    // byte that is no UTF-8 character, and hold heredoc-like lines.
    const std::string texts[] = {
        "git status && echo \"a; b $(c `d`) e\" | grep -v 'x y' # note\nrm $'\\'' \\\n f",
        "a $( b ${ c ` d \" e ' f <( (( $[ \xC3\xA9 \xFF",
        "cat <<EOF$((x\" '\necho \"\ncat <<'A\nx <<B\"\ncat <<E\n",
    };
    const LexPolicy policies[] = {
        bash(),
        with([](LexPolicy& p) {
            p.continuations = true;
            p.code_points = true;
            p.ansi_c = AnsiCQuotes::AfterAnyDollar;
        }),
        with([](LexPolicy& p) {
            p.dquote_substitutions = true;
            p.comments = CommentStart::AfterChar;
            p.run_stops = ";|";
        }),
        with([](LexPolicy& p) {
            p.quotes = false;
            p.escape = '\0';
            p.backquote_quotes = true;
            p.run_stops = "$<>";
        }),
    };
    for (const auto& text : texts) {
        for (const auto& policy : policies) {
            SCOPED_TRACE(quoted_form(text));
            // The two policies differ only in runs, so any difference between the cursors comes
            // from joining.
            LexPolicy joined = policy;
            joined.runs = true;
            const LexRules single_rules{policy};
            const LexRules run_rules{joined};
            ShellCursor single(text, single_rules);
            ShellCursor runs(text, run_rules);
            LexUnit a;
            LexUnit b;
            // Each run unit must start where a single-unit reading starts, with the same kind,
            // quoting and value.
            while (runs.next(b)) {
                ASSERT_TRUE(single.next(a));
                EXPECT_EQ(a.begin, b.begin);
                EXPECT_EQ(a.kind, b.kind);
                EXPECT_EQ(a.quote, b.quote);
                EXPECT_EQ(a.value, b.value);
                // Only Plain and Quoted units may be joined; any other kind must end exactly where
                // its single counterpart ends.
                const bool ordinary = b.kind == UnitKind::Plain || b.kind == UnitKind::Quoted;
                if (!ordinary) {
                    EXPECT_EQ(a.end, b.end);
                }
                // The single cursor is walked on until it reaches the run's end; each unit taken
                // has to share the run's kind and quoting.
                while (ordinary && a.end < b.end) {
                    ASSERT_TRUE(single.next(a));
                    EXPECT_EQ(a.kind, b.kind) << "at " << a.begin;
                    EXPECT_EQ(a.quote, b.quote) << "at " << a.begin;
                    // Stops count only outside quotes and inside double quotes, as in the "e=f"
                    // row above, so a unit that starts on a stop there means a run went past one.
                    if (b.quote == Quoting::None || b.quote == Quoting::Double) {
                        EXPECT_EQ(policy.run_stops.find(text[a.begin]), std::string_view::npos) << "at " << a.begin;
                    }
                }
                // An end beyond the run's end would mean the run split a single unit.
                EXPECT_EQ(a.end, b.end);
            }
            // Both cursors must run out together, so neither reading has units left over.
            EXPECT_FALSE(single.next(a));
        }
    }
}

// With `whole_quotes` a quote comes as one unit that ends where the units
// of the quote read one by one end, in the same quoting; every other unit
// is the same.
TEST(ShellCursor, WholeQuotesEndWhereTheirUnitsEnd) {
    // The lone openers and trailing escapes test quotes that never close, each of which must still
    // be one whole unit to the end.
    const std::string texts[] = {
        "git status && echo \"a; b `d\\`` e\" | grep -v 'x y' # note\nrm $'\\'' \\\n f \"\\\n\"",
        "a $( b ${ c ` d \" e ' f <( (( $[ \xC3\xA9 \xFF",
        "$'\\\xC3\xA9' \"\\\xC3\xA9\" `\\` \"\\",
        "'", "\"\\", "$'\\'", "`\\`",
    };
    const LexPolicy policies[] = {
        bash(),
        with([](LexPolicy& p) {
            p.continuations = true;
            p.code_points = true;
            p.ansi_c = AnsiCQuotes::AfterAnyDollar;
            p.backquote_quotes = true;
        }),
        with([](LexPolicy& p) {
            // Setting both escapes to "^" makes the backslashes in the texts ordinary, which moves
            // where escaped quotes end.
            p.escape = p.dquote_escape = '^';
            p.continuations = true;
            p.runs = true;
        }),
        with([](LexPolicy& p) {
            p.ansi_c = AnsiCQuotes::None;
            p.comments = CommentStart::Never;
            p.backquote_quotes = true;
            p.runs = true;
            p.run_stops = "()";
        }),
    };
    for (const auto& text : texts) {
        for (const auto& policy : policies) {
            SCOPED_TRACE(quoted_form(text));
            LexPolicy whole = policy;
            whole.whole_quotes = true;
            const LexRules single_rules{policy};
            const LexRules whole_rules{whole};
            ShellCursor single(text, single_rules);
            ShellCursor joined(text, whole_rules);
            LexUnit a;
            LexUnit b;
            // Units other than a Quotation must match exactly; a Quotation must begin where the
            // single reading opens a quote.
            while (joined.next(b)) {
                ASSERT_TRUE(single.next(a));
                EXPECT_EQ(a.begin, b.begin);
                EXPECT_EQ(a.quote, b.quote);
                if (b.kind != UnitKind::Quotation) {
                    EXPECT_EQ(a.kind, b.kind);
                    EXPECT_EQ(a.end, b.end);
                    continue;
                }
                EXPECT_EQ(a.kind, UnitKind::QuoteOpen);
                while (a.end < b.end && single.quoting() != Quoting::None) ASSERT_TRUE(single.next(a));
                EXPECT_EQ(a.end, b.end);
                // After an unclosed quote both cursors are still inside it; after a closed one
                // both are back at None.
                EXPECT_EQ(single.quoting(), joined.quoting());
            }
            EXPECT_FALSE(single.next(a));
        }
    }
}

TEST(ShellCursor, ResumingKeepsTheQuoting) {
    const LexRules rules{bash()};
    ShellCursor cursor("\"ab\"c", rules);
    LexUnit u;
    ASSERT_TRUE(cursor.next(u));  // the opening quote
    // Resuming at byte 2 skips "a" but keeps the double quoting opened before it, so "b" comes as
    // Quoted at 2 and the next double quote closes.
    cursor.resume_at(2);
    ASSERT_TRUE(cursor.next(u));
    EXPECT_EQ(u.kind, UnitKind::Quoted);
    EXPECT_EQ(u.begin, 2u);
    ASSERT_TRUE(cursor.next(u));
    EXPECT_EQ(u.kind, UnitKind::QuoteClose);
    ASSERT_TRUE(cursor.next(u));
    EXPECT_EQ(u.kind, UnitKind::Plain);
    EXPECT_FALSE(cursor.next(u));
    // Once the text is used up the quoting is None again, since the quote was closed.
    EXPECT_EQ(cursor.quoting(), Quoting::None);
}

TEST(ShellCursor, DollarQuoteEscapesDecodeAsBashDecodesThem) {
    // The last rows show that an unknown escape, a "\x" with no hex digit, and a backslash before
    // a multi-byte character are all kept as written, backslash included.
    const std::pair<std::string, std::string> cases[] = {
        {"\\n", "\n"},
        {"\\'", "'"},
        {"\\x41", "A"},
        {"\\xff", "\xFF"},
        {"\\377", "\xFF"},
        {"\\101", "A"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\ud800", "\xED\xA0\x80"},
        {"\\x", "\\x"},
        {"\\ca", "\x01"},
        {"\\?", "?"},
        {"\\q", "\\q"},
        {"\\\xC3\xA9", "\\\xC3\xA9"},
    };
    for (const auto& [escape, decoded] : cases) {
        SCOPED_TRACE(quoted_form(escape));
        std::string out;
        // Called at offset 0, the returned position equals the escape's length, so each row's
        // whole text must be taken as one escape.
        EXPECT_EQ(decode_ansi_c_escape(escape, 0, out), escape.size());
        EXPECT_EQ(out, decoded);
    }
}

}  // namespace
}  // namespace quor::shell
