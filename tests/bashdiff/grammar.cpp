#include "bashdiff/grammar.hpp"

#include <algorithm>
#include <array>

namespace quor::bashdiff {

namespace {

// This is the SplitMix64 mixing step: an add and two xor-shift-multiply rounds. Each step can be
// undone, so distinct inputs give distinct outputs, and nearby seeds or indexes give unrelated
// ones.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Text put together in the order it is written: the operands of "<<" are
// evaluated left to right, and the composer's calls draw from its random
// numbers and hand out the heredoc bodies waiting for a line end.
struct Text {
    std::string s;
    Text& operator<<(const std::string& more) {
        s += more;
        return *this;
    }
    Text& operator<<(const char* more) {
        s += more;
        return *this;
    }
    // The implicit conversion lets a row maker build with Text and still return std::string.
    operator std::string() const { return s; }
};

using Make = std::function<std::string(Composer&)>;

// A row that writes one text of a list.
Make text(std::vector<std::string> options) {
    // The options are moved into the lambda, so each row keeps its own list for the life of the
    // table.
    return [options = std::move(options)](Composer& c) { return c.pick(options); };
}

// A line end: the heredoc bodies waiting follow it.
std::string nl(Composer& c) { return "\n" + c.flush_bodies(); }

// Where a list ends before a reserved word: "; " or a line end (never a
// line end inside a $( ) bash runs from its print).
std::string end(Composer& c) { return c.chance(0.7) || c.reprinted() ? std::string("; ") : nl(c); }

// A blank or a line end (the same).
std::string gap(Composer& c, double blank) {
    // `blank` is the chance of a blank. A reprinted level always gets the blank, because a line
    // end there is kept out.
    return c.chance(blank) || c.reprinted() ? std::string(" ") : nl(c);
}

// A redirection after a compound command, now and then.
std::string maybe_redirected(Composer& c) { return c.chance(0.2) ? c.redirection() : std::string(); }

// A list as one level of a substitution: the heredoc bodies opened inside
// close before `closer`.
std::string substituted(Composer& c, const std::string& closer,
                        Composer::Level level = Composer::Level::Reprinted) {
    // The new level gets its own list of waiting bodies, so heredocs opened in `inner` are written
    // before `closer` and not after an outer line end.
    c.open_level(level);
    // A blank after the opener: "$((" would open arithmetic.
    std::string inner = c.list();
    // For example, an inner "(qmark 3)" becomes " (qmark 3)", so the text reads "$( (qmark 3)"
    // rather than "$((qmark 3)".
    if (inner.starts_with("(")) inner = " " + inner;
    Text t;
    // by_paren is true, so close_level may put the ")" on the last body's delimiter line.
    t << inner << c.close_level(closer, true);
    return t;
}

// A case command has 1 to 3 items, and every spelling of its subject yields x. The first item's
// list runs in full. Later items go through maybe(), because only a fall-through or a matching
// decoy pattern reaches them.
std::string case_command(Composer& c, const std::string& terminator) {
    Text out;
    out << "case " << c.pick({"x", "\"x\"", "'x'", "x\"\""}) << " in" << gap(c, 0.5);
    const std::size_t items = 1 + c.rng().below(3);
    for (std::size_t k = 0; k < items; ++k) {
        const bool first = k == 0;
        // The first item's pattern matches the subject "x"; a pattern may
        // hold a decoy word.
        std::string pattern = first ? c.pick({"x", "x|qmark", "*", "[x]", "?", "\"x\"", "x|y|z"})
                                    : c.pick({"y", "qmark", "qmark|z", "y|qmark", "'y z'", "[ab]"});
        // An optional "(" before the pattern, which bash accepts.
        if (c.chance(0.3)) pattern = "(" + pattern;
        out << pattern << ")" << gap(c, 0.7);
        // About 15% of items have no body at all, so the ")" is followed straight by the
        // terminator.
        const bool body = !c.chance(0.15);
        if (body) out << (first ? c.list() : c.maybe([&] { return c.list(); }));
        // The last item may end without its operator (after a body).
        if (k + 1 == items && body && c.chance(0.3)) {
            out << (c.reprinted() ? std::string("; ") : nl(c));
            break;
        }
        // The first item uses the row's own terminator. A later item keeps it half the time and
        // otherwise draws any of the three.
        const std::string t = first || c.chance(0.5) ? terminator : c.pick({";;", ";&", ";;&"});
        out << gap(c, 0.5) << t << gap(c, 0.6);
    }
    out << "esac" << maybe_redirected(c);
    return out;
}

// The spellings of a function definition before its body.
std::string function_header(Composer& c, const std::string& name) {
    // Draws 0 to 2: a bare "name()" form, "function name" without parentheses, or "function" with
    // parentheses.
    switch (c.rng().below(3)) {
        case 0: return name + c.pick({"() ", "()", " () "});
        case 1: return "function " + name + " ";
        default: return "function " + name + c.pick({" () ", "() "});
    }
}

// A definition, then a call in the same group.
std::string defined_and_called(Composer& c, const std::function<std::string()>& body) {
    // The header and body are written before the call, and the call follows in the same braces.
    // The body's leaves therefore run through the function, not at the definition.
    const std::string name = c.function_name();
    Text t;
    t << "{ " << function_header(c, name) << body() << "; " << name << "; }";
    return t;
}

std::string heredoc(Composer& c, const std::string& program) {
    // The second member tells whether the delimiter is quoted. A quoted delimiter stops bash
    // expanding the body, so its substitutions are made as data.
    static const std::vector<std::pair<std::string, bool>> kOperators = {
        {"<<@", false}, {"<< @", false}, {"<<-@", false}, {"<<'@'", true}, {"<<\"@\"", true}, {"<<\\@", true},
        {"<<-'@'", true}};
    const auto& [form, quoted] = c.rng().pick(kOperators);
    // "<<-" strips leading tabs, so every body line gets one. This does not apply to the delimiter
    // line, which gets one only 70% of the time (the last body step).
    const bool tabs = form.starts_with("<<-");
    // The delimiter's counter suffix keeps heredocs that wait together from sharing a delimiter.
    const std::string delimiter = c.pick({"E", "EOF", "E_", "END"}) + std::to_string(c.next_delimiter());
    std::string op;
    // Each '@' becomes the delimiter. For example, "<<-'@'" with "EOF3" gives "<<-'EOF3'".
    for (const char ch : form) op += ch == '@' ? delimiter : std::string(1, ch);
    Text body;
    const std::size_t lines = 1 + c.rng().below(3);
    for (std::size_t k = 0; k < lines; ++k) {
        body << (tabs ? "\t" : "");
        // Draws 0 to 3, so half the lines hold a decoy and half hold a substitution.
        switch (c.rng().below(4)) {
            case 0: body << c.decoy(); break;
            case 1: body << "text " << c.decoy() << " ; more"; break;
            default: {
                // A substitution: bash runs it under an unquoted delimiter.
                const auto make = [&] { return "$(" + substituted(c, ")", Composer::Level::Dollar); };
                body << "line " << (quoted ? c.as_data(make) : make());
                break;
            }
        }
        body << "\n";
    }
    body << (tabs && c.chance(0.7) ? "\t" : "") << delimiter;
    // The body is queued at the current level and written after the next nl() or by close_level.
    // The command only gets the operator.
    c.heredoc_body(body);
    // An empty program yields the bare operator, as with the second heredoc of "heredocs on one
    // line".
    return program + (program.empty() ? "" : " ") + op;
}

// Every backslash, backquote and "$" is escaped. backquoted() escapes "$" only half the time.
std::string backquote_escaping_all(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '`' || ch == '$') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

// The command in the first parenthesis of "((" or "$((" that closes with
// one ")": bash matches the parentheses before it reads any command (a
// comment is no comment there, nor a heredoc a heredoc), so a stand-in and
// its number alone.
std::string first_of_two_parens(Composer& c) { return c.leaf(true, false); }

}  // namespace

// ---------------------------------------------------------------------------
// The table

const std::vector<GrammarRow>& grammar_rows() {
    using S = Slot;
    using C = Composer;
    // The table is built once on the first call. The Composer keeps indexes into it, so reordering
    // or inserting rows changes what a given seed and index make. The flags after each maker are
    // the limits choose() checks.
    static const std::vector<GrammarRow> rows = {
        // --- control operators between commands --------------------------
        {"operator ;", S::Joint, false, text({"; ", ";", " ;"})},
        {"operator line end", S::Joint, false, [](C& c) { return nl(c); }, false, false, true},
        {"operator blank lines", S::Joint, false, [](C& c) { return ";" + nl(c) + "\n"; }, false, false, true},
        {"operator &&", S::Joint, false, text({" && ", "&&"})},
        {"operator ||", S::Joint, false, text({" || ", "||"})},
        {"operator && line end", S::Joint, false, [](C& c) { return " &&" + nl(c); }, false, false, true},
        {"operator || line end", S::Joint, false, [](C& c) { return " ||" + nl(c); }, false, false, true},
        {"operator |", S::Joint, false, text({" | ", "|"})},
        {"operator | line end", S::Joint, false, [](C& c) { return " |" + nl(c); }, false, false, true},
        {"operator |&", S::Joint, false, text({" |& ", "|&"})},
        {"operator &", S::Joint, false, text({" & ", "& "})},
        {"operator & line end", S::Joint, false, [](C& c) { return " &" + nl(c); }, false, false, true},
        {"comment", S::Joint, false,
         [](C& c) {
             // The comment hides decoys, a "$( )", backquotes and "; )" that bash must not read.
             // Its nl() ends the comment before any waiting heredoc body.
             Text t;
             t << c.pick({";", " &&", " ||", " |"}) << " # " << c.decoy() << " $(" << c.decoy() << ") `" << c.decoy()
               << "` ; )" << nl(c);
             return t;
         }, false, false, true},
        {"line continuation", S::Joint, false, text({" \\\n&& ", "; \\\n", " \\\n| ", " &&\\\n "}), false, false, true},

        // --- redirections -------------------------------------------------
        {"redirection <", S::Redirection, false, text({" < /dev/null", " </dev/null", " 0</dev/null"})},
        {"redirection >", S::Redirection, false, text({" > /dev/null", " >/dev/null", " 1>/dev/null"})},
        {"redirection >|", S::Redirection, false, text({" >| /dev/null", " 1>|/dev/null"})},
        {"redirection >>", S::Redirection, false, text({" >> /dev/null", " 1>>/dev/null"})},
        {"redirection <>", S::Redirection, false, text({" <> /dev/null", " 3<>/dev/null"})},
        {"redirection <&", S::Redirection, false, text({" <&0", " 0<&0", " 4<&-"})},
        {"redirection >&", S::Redirection, false, text({" >&2", " 2>&1", " 1>&2", " 3>&-"})},
        {"redirection &>", S::Redirection, false, text({" &> /dev/null", " &>/dev/null"})},
        {"redirection &>>", S::Redirection, false, text({" &>> /dev/null", " &>>/dev/null"})},
        {"redirection N>", S::Redirection, false, text({" 2> /dev/null", " 2>/dev/null", " 9>/dev/null"})},
        {"redirection {var}>", S::Redirection, false,
         text({" {qfd}>/dev/null", " {qfd}> /dev/null", " {qfd}</dev/null"})},
        {"redirection <<<", S::Redirection, false,
         [](C& c) {
             // Both spellings of "<<<" are paired with a plain, quoted or $'...' word.
             Text t;
             t << c.pick({" <<< ", " <<<"}) << c.pick({"word", "'a b'", "\"a b\"", "$'a'"});
             return t;
         }},
        {"redirection <<< of a substitution", S::Redirection, true,
         [](C& c) { return " <<< \"$(" + substituted(c, ")") + "\""; }},
        {"redirection target expanded", S::Redirection, false,
         text({" > /dev/${QN:-null}", " >/dev/\"null\"", " > '/dev/null'", " >\\/dev/null"})},

        // --- quoting ------------------------------------------------------
        {"word plain", S::Word, false, text({"aw", "a.w", "-w", "--w=1", "a=b"})},
        {"quote single", S::Word, false, text({"'a w'", "'a\"w'", "'a\\w'", "'$a `w`'"})},
        {"quote double", S::Word, false, text({"\"a w\"", "\"a'w\"", "\"a\\$w\"", "\"a\\\"w\"", "\"a\\w\\\\\""})},
        {"quote $'...'", S::Word, false, text({"$'a w'", "$'a\\tw'", "$'\\x41\\'w'", "$'a\\\\'"})},
        {"quote $\"...\"", S::Word, false, text({"$\"a w\"", "$\"a\\\"w\""})},
        {"quote backslash", S::Word, false, text({"a\\ w", "\\*", "\\$w", "\\'a", "\\\"a", "a\\\\"})},
        // (Inside a $( ) not in double quotes: bash prints the word and
        // drops the ";" after it.)
        {"quote backslash-newline", S::Word, false,
         [](C& c) { return c.in_dollar() || c.chance(0.5) ? std::string("a\\\nw") : std::string("\"a\\\nw\""); }},
        {"quote mixed", S::Word, false, text({"a'b'\"c\"$'d'\\e", "''", "\"\"", "a''", "\"a\"'b'"})},
        {"quote operators", S::Word, false, text({"'a;b'", "\"a|b\"", "a\\;b", "a\\&b", "\\(a\\)", "'<>'", "a#b"})},

        // --- expansions ---------------------------------------------------
        {"expansion $NAME", S::Word, false,
         text({"$QX", "$QX$QY", "a$QX", "\"$QX\"", "$1", "$#", "$?", "\"$@\"", "$$"})},
        {"expansion ${NAME}", S::Word, false, text({"${QX}", "\"${QX}w\"", "${QX}w"})},
        // (QX stays unset: a substitution in its default runs.)
        {"expansion ${NAME:-word}", S::Word, false,
         text({"${QX:-w}", "${QX-a w}", "${QX:-\"a w\"}", "${QZ:='w'}", "${QX:+a w}", "\"${QX:-a }\""})},
        {"expansion ${#NAME}", S::Word, false, text({"${#QX}", "${#}", "\"${#QX}\""})},
        {"expansion ${NAME#pattern}", S::Word, false, text({"${QX#a}", "${QX##*/}", "${QX%w}", "${QX%%.*}"})},
        {"expansion ${NAME/a/b}", S::Word, false,
         text({"${QX/a/b}", "${QX//a/ }", "${QX/#a/b}", "${QX^^}", "${QX:0:1}"})},
        {"expansion arithmetic", S::Word, false,
         text({"$((1 + 2))", "$(( (1 + 2) * 3 ))", "$[1 + 2]", "\"$((QN + 1))\""})},
        {"expansion braces", S::Word, false, text({"{a,b}", "{1..2}", "a{b,c}d", "{a,'b c'}"})},
        {"expansion tilde", S::Word, false, text({"~", "~/w", "a=~/w"})},
        {"expansion glob", S::Word, false, text({"*.none", "?", "[ab]", "l*.txt", "[!a]*"})},
        {"expansion extglob", S::Word, false,
         [](C& c) {
             // The case is flagged, so make() puts "shopt -s extglob" before the text.
             c.use_extglob();
             // About one time in five, the pattern holds a decoy among its alternatives.
             if (c.chance(0.2)) return "@(x|" + c.decoy() + ")";
             return c.pick({"@(a|b)", "!(x)", "*(a)", "+(a|b)", "?(a)"});
         }},

        // --- substitutions ------------------------------------------------
        {"substitution $( )", S::Word, true,
         [](C& c) {
             static const std::vector<std::array<const char*, 3>> kForms = {
                 {"$(", ")", ""}, {"\"$(", ")", "\""}, {"\"a $(", ")", " b\""}, {"$( ", " )", ""}, {"a$(", ")", ""}};
             // Each form gives an opener, the closer handed to substituted(), and text written
             // after the closer, such as the closing double quote.
             const auto& [open, close, after] = c.rng().pick(kForms);
             return open + substituted(c, close) + after;
         }},
        {"substitution `...`", S::Word, true,
         [](C& c) {
             // The level is a Backquote level, so close_level gets no closer. Its waiting bodies
             // come before the closing backquote, and the whole inner text is escaped once.
             c.open_level(C::Level::Backquote);
             Text inner;
             inner << c.list() << c.close_level("", false);
             return "`" + c.backquoted(inner) + "`";
         }},
        {"substitution `...` in double quotes", S::Word, true,
         [](C& c) {
             // Bare words: inside double quotes a backslash before a double
             // quote would be taken off too.
             return "\"a `" + c.leaf(true, false) + "`\"";
         }},
        {"substitution `...` nested", S::Word, true,
         [](C& c) {
             c.open_level(C::Level::Backquote);
             Text inner;
             // (After ":": what the substitutions print is no command.)
             inner << ": `" << c.backquoted(c.leaf()) << "` " << c.word() << c.close_level("", false);
             return "`" + c.backquoted(inner) + "`";
         }},
        {"substitution `...` escaping $", S::Word, true,
         [](C& c) { return "`" + backquote_escaping_all(": $(" + substituted(c, ")") + " \"$QX\"") + "`"; }},
        {"substitution <( )", S::Word, true, [](C& c) { return "<(" + substituted(c, ")"); }},
        {"substitution >( )", S::Word, true, [](C& c) { return ">(" + substituted(c, ")"); }},
        {"substitution in ${NAME:-word}", S::Word, true,
         [](C& c) {
             const bool quoted = c.chance(0.5);
             return (quoted ? "\"${QX:-$(" : "${QX:-$(") + substituted(c, ")") + (quoted ? "}\"" : "}");
         }},
        // (bash decides "$((" by matching the parentheses of the raw text
        // before it reads any command in it: a stand-in keeps that plain.)
        {"substitution in arithmetic", S::Word, true,
         [](C& c) {
             // The level is Reprinted, so the rows chosen inside avoid line ends.
             c.open_level(C::Level::Reprinted);
             Text t;
             // The inner command is a bare leaf with no words, so the substitution's text holds no
             // parentheses that bash could match before reading it.
             t << "$(( $(" << c.leaf(true, false) << c.close_level(")", true) << " + 1 ))";
             return t;
         }},
        {"substitution opening with a subshell", S::Word, true,
         [](C& c) {
             c.open_level(C::Level::Dollar);
             Text t;
             // (bash reads the rest once at once as a substitution's text and
             // again as it runs it: a stand-in keeps both readings alike.)
             t << "$((" << first_of_two_parens(c) << ") ; " << c.leaf() << c.close_level(")", true);
             return t;
         }},

        // --- heredocs -----------------------------------------------------
        // (Not inside a $( ) bash runs from its print, which loses the
        // operator after a command with a heredoc: the row after these.)
        {"heredoc", S::Command, true, [](C& c) { return heredoc(c, c.pick({"cat", ":", "cat >/dev/null"})); },
         false, false, true},
        {"heredoc on a stand-in", S::Command, true, [](C& c) { return heredoc(c, c.leaf()); }, false, false, true},
        {"heredocs on one line", S::Command, true,
         [](C& c) {
             Text t;
             // Both bodies wait together and follow the same line end, in the order their
             // operators appear.
             t << heredoc(c, "cat") << " " << heredoc(c, "");
             return t;
         },
         false, false, true},
        {"heredoc in a substitution", S::Word, true,
         [](C& c) {
             const bool quoted = c.chance(0.5);
             // The level opens before heredoc() queues the body, so close_level writes the body
             // inside the "$( )".
             c.open_level(C::Level::Reprinted);
             Text t;
             t << (quoted ? "\"$(" : "$(") << heredoc(c, c.pick({"cat", "cat <<<w"})) << c.close_level(")", true)
               << (quoted ? "\"" : "");
             return t;
         }},
        // (The composer ends a body inside $( ) so where it may.)
        {"heredoc ended by its delimiter and )", S::Form, false, nullptr},

        // --- simple commands and where they stand --------------------------
        {"simple command", S::Command, false, [](C& c) { return c.leaf(); }},
        {"quoted command word", S::Command, false,
         [](C& c) {
             // Every leaf starts with "qmark", and substr(5) keeps what follows it. For example,
             // "qmark 12 aw" becomes "'qmark' 12 aw".
             const std::string leaf = c.leaf();
             return c.pick({"'qmark'", "\"qmark\"", "q\\mark", "qm''ark", "\\qmark", "$'qmark'", "qma\"rk\""}) +
                    leaf.substr(5);
         }},
        {"after an assignment", S::Command, false,
         [](C& c) {
             Text t;
             t << c.pick({"QA=1 ", "QA= ", "QA='a b' ", "QA+=x "}) << c.leaf();
             return t;
         }},
        {"after assignments", S::Command, false, [](C& c) { return "QA=1 QB=\"a b\" " + c.leaf(); }},
        {"after an array assignment", S::Command, false,
         [](C& c) {
             Text t;
             t << "QA=(" << c.decoy() << " 'b c') " << c.leaf();
             return t;
         }},
        {"after an assignment of a substitution", S::Command, true,
         [](C& c) {
             Text t;
             t << "QA=$(" << substituted(c, ")") << " " << c.leaf();
             return t;
         }},
        {"after a redirection", S::Command, false,
         [](C& c) {
             Text t;
             // Every redirection row's text starts with a blank, and substr(1) drops it so the
             // redirection can open the command.
             t << c.redirection().substr(1) << " " << c.leaf();
             return t;
         }},
        {"after an assignment and a redirection", S::Command, false,
         [](C& c) {
             Text t;
             t << "QA=1" << c.redirection() << " QB=2 " << c.leaf();
             return t;
         }},
        {"assignment alone", S::Command, false,
         [](C& c) {
             // Draws 0 to 3. The last case picks one of three assignments, one of which expands
             // $QX.
             switch (c.rng().below(4)) {
                 case 0: return std::string("QA=1");
                 case 1: return "QA='" + c.decoy() + "'";
                 case 2: return "QA=\"" + c.decoy() + "\"";
                 default: return c.pick({"QA+=w", "QA=$QX", "QA=qmark\\ 1"});
             }
         }},
        {"assignment of a substitution", S::Command, true, [](C& c) { return "QA=\"$(" + substituted(c, ")") + "\""; }},

        // --- data where a command could be read -----------------------------
        {"arguments", S::Command, false,
         [](C& c) {
             Text t;
             t << ": " << c.decoy() << " " << c.word();
             return t;
         }},
        {"escaped operators", S::Command, false,
         [](C& c) {
             Text t;
             t << ": " << c.decoy() << " \\; " << c.decoy() << " \\| " << c.decoy() << " \\& \\( \\)";
             return t;
         }},
        {"single-quoted command text", S::Command, false,
         [](C& c) {
             Text t;
             t << ": '" << c.decoy() << "; $(" << c.decoy() << ") `" << c.decoy() << "`'";
             return t;
         }},
        {"array values", S::Command, false,
         [](C& c) {
             // A line end inside the values only where no heredoc body waits
             // for one.
             Text t;
             t << c.pick({"QA=(", "QA+=(", "declare -a QA=(", "local QA=(", "QA=( "}) << c.decoy() << " "
               << (c.bodies_waiting() || c.reprinted() ? c.pick({"", "'a b' ", "[1]=x "})
                                      : c.pick({"", "'a b' ", "# c\n", "\n", "[1]=x "}))
               << c.decoy() << ")";
             return t;
         }},
        {"array values with a substitution", S::Command, true,
         [](C& c) {
             Text t;
             t << "QA=(" << c.decoy() << " $(" << substituted(c, ")") << ")";
             return t;
         }},
        {"arithmetic command", S::Command, false,
         text({"(( 1 + 1 ))", "((QN = 2, QN * 3))", "(( (1 + 2) * 3 ))", "(( qmark + 5 ))", "((qmark[1] = 2))",
               "(( $QN + 1 ))"})},
        {"arithmetic command of a substitution", S::Command, true,
         [](C& c) { return "(( $(" + substituted(c, ")") + " 1 ))"; }},
        {"arithmetic expansion as data", S::Command, false,
         text({": $(( qmark + 1 ))", "QA=$((qmark * 2))", ": $[qmark + 1]"})},
        // (A test with "||" stands in braces: a "!" before it or a "|" after
        // it would take only one of its commands.)
        {"conditional", S::Command, false,
         text({"[[ -n x ]]", "[[ qmark == qmark ]]", "[[ x =~ ^(x|qmark)$ ]]", "[[ a < b ]]", "[[ b > a ]]",
               "[[ ( x == x ) && ( y != z ) ]]", "[[ ! -z x || qmark ]]", "[[ x == @(x|qmark) ]]",
               "{ [[ -f qmark ]] || :; }", "[[ x = x ]] > /dev/null"})},
        {"conditional of a substitution", S::Command, true,
         [](C& c) { return "[[ -z \"$(" + substituted(c, ")") + "\" ]]"; }},

        // --- reserved words where bash reads none ---------------------------
        // (Not inside a $( ): bash reads a closer after an assignment there
        // otherwise when it prints the text back.)
        {"! after an assignment", S::Command, false, [](C& c) { return "QA=1 ! " + c.decoy(); }},
        {"! after a redirection", S::Command, false,
         [](C& c) {
             // (Inside a $( ) bash reads the "!" as reserved at one time and
             // not at another: an assignment instead.)
             return (c.in_dollar() ? "QA=1 ! " : ">/dev/null ! ") + c.decoy();
         }},
        {"[[ after a redirection", S::Command, false,
         [](C& c) {
             // (Where bash reads "[[" as reserved, the operands make a test.)
             std::string operands = c.decoy();
             // A decoy reads "qmark N" with its blank at index 5. For example, "qmark 7" becomes
             // "qmark == 7".
             operands.replace(5, 1, " == ");
             Text t;
             t << c.pick({">/dev/null", "2>/dev/null", "QA=1"}) << " [[ " << operands << " ]]";
             return t;
         }},
        {"coproc after an assignment", S::Command, false, [](C& c) { return "QA=1 coproc " + c.decoy(); }},
        {"} after an assignment", S::Command, true,
         [](C& c) {
             Text t;
             // (Not after a redirection: bash prints it after the "}", which
             // would then close the group.)
             t << "{ " << c.list() << (c.in_dollar() ? "; }" : "; QA=1 }; }");
             return t;
         }},
        {"fi after an assignment", S::Command, true,
         [](C& c) {
             Text t;
             // As with the "}" row, "fi" after "QA=1" is an argument, and a real "fi" closes the
             // if.
             t << "if " << c.list() << "; then " << c.maybe([&] { return c.list(); }) << "; "
               << (c.in_dollar() ? "fi" : "QA=1 fi; fi");
             return t;
         }},
        {"done after an assignment", S::Command, true,
         [](C& c) {
             Text t;
             // The inner "break" ends the loop after its first pass, whichever spelling is chosen.
             t << "while " << c.list() << "; do " << c.maybe([&] { return c.list(); })
               << (c.in_dollar() ? "; break; done" : "; QA=1 done; break; done");
             return t;
         }},
        {"esac after an assignment", S::Command, true,
         [](C& c) {
             Text t;
             // Inside a $( ), the plain ";; esac" is used, the same as for "}" and "fi".
             t << "case x in x) " << c.list() << (c.in_dollar() ? ";; esac" : "; QA=1 esac;; esac");
             return t;
         }},

        // --- compound commands --------------------------------------------
        {"subshell", S::Command, true,
         [](C& c) {
             // (A blank after "(" where the list opens with one: "((" may
             // open arithmetic, a row of its own.)
             const std::string open = c.pick({"( ", "("});
             std::string list = c.list();
             if (list.starts_with("(")) list = " " + list;
             Text t;
             t << open << list << c.pick({" )", ")"}) << maybe_redirected(c);
             return t;
         }},
        {"subshell opening with ((", S::Command, true,
         [](C& c) {
             Text t;
             t << "((" << first_of_two_parens(c) << ") ; " << c.list() << ")";
             return t;
         }},
        {"group", S::Command, true,
         [](C& c) {
             Text t;
             t << "{ " << c.list();
             // A reprinted level always takes "; }" so that no line end is written there.
             if (c.chance(0.6) || c.reprinted()) {
                 t << "; }";
             } else {
                 t << nl(c) << "}";
             }
             t << maybe_redirected(c);
             return t;
         }},
        {"if", S::Command, true,
         [](C& c) {
             Text t;
             // Each end() between words either gives "; " or a line end that lets waiting heredoc
             // bodies out.
             t << "if " << c.list() << end(c) << "then " << c.maybe([&] { return c.list(); }) << end(c) << "fi"
               << maybe_redirected(c);
             return t;
         }},
        {"if else", S::Command, true,
         [](C& c) {
             Text t;
             t << "if " << c.list() << end(c) << "then " << c.maybe([&] { return c.list(); }) << end(c) << "else "
               << c.maybe([&] { return c.list(); }) << end(c) << "fi";
             return t;
         }},
        {"if elif", S::Command, true,
         [](C& c) {
             Text t;
             t << "if " << c.list() << end(c) << "then " << c.maybe([&] { return c.list(); }) << end(c) << "elif "
               << c.maybe([&] { return c.list(); }) << end(c) << "then " << c.maybe([&] { return c.list(); })
               << end(c) << "else " << c.maybe([&] { return c.list(); }) << end(c) << "fi";
             return t;
         }},
        {"while", S::Command, true,
         [](C& c) {
             Text t;
             // The "break" after the body stops the loop on its first pass.
             t << "while " << c.list() << end(c) << "do " << c.maybe([&] { return c.list(); }) << end(c) << "break"
               << end(c) << "done" << maybe_redirected(c);
             return t;
         }},
        {"until", S::Command, true,
         [](C& c) {
             Text t;
             t << "until " << c.list() << end(c) << "do " << c.maybe([&] { return c.list(); }) << end(c) << "break"
               << end(c) << "done";
             return t;
         }},
        {"for in", S::Command, true,
         [](C& c) {
             Text t;
             t << "for qv in ";
             // Draws 0 to 3 for the word list. The body is a list() and not maybe(), because every
             // form has at least one word to loop over.
             switch (c.rng().below(4)) {
                 case 0: t << "a b"; break;
                 case 1: t << c.decoy(); break;
                 case 2: t << "a " << c.word(); break;
                 default: t << "\"a b\" '" << c.decoy() << "'"; break;
             }
             t << end(c) << "do " << c.list() << end(c) << "done" << maybe_redirected(c);
             return t;
         }},
        {"for without in", S::Command, true,
         [](C& c) {
             Text t;
             t << "for qv" << end(c) << "do " << c.maybe([&] { return c.list(); }) << end(c) << "done";
             return t;
         }},
        {"for ((;;))", S::Command, true,
         [](C& c) {
             // The delimiter counter also numbers the loop variable, so nested arithmetic loops do
             // not share one.
             const std::string var = "qi" + std::to_string(c.next_delimiter());
             Text t;
             t << c.pick({"for ((" + var + " = 0; " + var + " < 2; " + var + "++))", "for (( ; ; ))", "for ((;;))"})
               << end(c) << "do " << c.list() << end(c) << "break" << end(c) << "done";
             return t;
         }},
        {"select", S::Command, true,
         [](C& c) {
             // Its menu reads standard input: empty, so the body never runs.
             Text t;
             t << "select qv in a " << c.decoy() << end(c) << "do " << c.maybe([&] { return c.list(); }) << end(c)
               << "break" << end(c) << "done < /dev/null";
             return t;
         }},
        {"case ;;", S::Command, true, [](C& c) { return case_command(c, ";;"); }},
        {"case ;&", S::Command, true, [](C& c) { return case_command(c, ";&"); }},
        {"case ;;&", S::Command, true, [](C& c) { return case_command(c, ";;&"); }},
        {"case with extglob patterns", S::Command, true,
         [](C& c) {
             // The case is flagged so that make() enables extglob before the "@(...)" and "!(...)"
             // patterns.
             c.use_extglob();
             Text t;
             t << "case x in @(x|qmark)) " << c.list() << ";; !(x)) " << c.maybe([&] { return c.list(); })
               << ";; esac";
             return t;
         }},
        {"function with a group", S::Command, true,
         [](C& c) {
             // The group's text is built before defined_and_called writes the call after it.
             return defined_and_called(c, [&] {
                 Text t;
                 t << "{ " << c.list() << "; }" << maybe_redirected(c);
                 return std::string(t);
             });
         }},
        {"function with a subshell", S::Command, true,
         [](C& c) { return defined_and_called(c, [&] { return "( " + c.list() + " )"; }); }},
        {"function with another compound", S::Command, true,
         [](C& c) {
             return defined_and_called(c, [&] {
                 // Draws 0 to 5. Cases 2 and 3 hold no list, and all the others wrap a list in a
                 // compound command.
                 switch (c.rng().below(6)) {
                     case 0: return "if :; then " + c.list() + "; fi";
                     case 1: return "for qv in a; do " + c.list() + "; done";
                     case 2: return std::string("[[ -n x ]]");
                     case 3: return std::string("(( 1 ))");
                     case 4: return "case x in x) " + c.list() + ";; esac";
                     default: return "while :; do " + c.list() + "; break; done";
                 }
             });
         }},
        // (A substitution's print names the coproc of a simple command
        // COPROC, and bash then runs a command COPROC.)
        {"coproc", S::Command, false, [](C& c) { return "coproc " + c.leaf(!c.reprinted()); }},
        // A coproc inside a coproc runs apart from the shell's jobs, and
        // the shell may end before it has run: what a coproc's list holds
        // is not sure to run.
        {"coproc with a group", S::Command, true,
         [](C& c) {
             Text t;
             // list(false) marks every leaf inside as not sure to run.
             t << c.pick({"coproc { ", "coproc QC { "}) << c.list(false) << "; }";
             return t;
         }},
        {"coproc with a subshell", S::Command, true,
         [](C& c) {
             Text t;
             t << c.pick({"coproc ( ", "coproc QC ( "}) << c.list(false) << " )";
             return t;
         }},
        {"time", S::Command, true, [](C& c) { return "time " + c.command(); }, true, true},
        {"time -p", S::Command, true,
         [](C& c) {
             Text t;
             // The timed command is chosen as a whole command, so it may be compound.
             t << c.pick({"time -p ", "time -p -- "}) << c.command();
             return t;
         }, true, true},
        {"!", S::Command, true, [](C& c) { return "! " + c.command(); }, true},
        {"! !", S::Command, true, [](C& c) { return "! ! " + c.command(); }, true},
        {"time !", S::Command, true,
         [](C& c) {
             Text t;
             t << c.pick({"time ! ", "time -p ! ", "! time "}) << c.command();
             return t;
         }, true, true},
        {"! before a pipeline", S::Command, true,
         [](C& c) {
             Text t;
             // The stage before the pipe is made with sure false, because it may die on a closed
             // pipe. piped_command() then keeps rows that head a pipeline out of the stage after
             // it.
             t << "! " << c.command(false) << c.pick({" | ", " |& "}) << c.piped_command();
             return t;
         }, true},
    };
    return rows;
}

// ---------------------------------------------------------------------------
// Composer

Composer::Composer(std::uint64_t seed, std::size_t index) : rng_(mix(seed ^ mix(index + 0x6A7))), index_(index) {
    const auto& rows = grammar_rows();
    // The rows are grouped by slot as table indexes. The Form row is never chosen, because
    // choose() is called only for the other slots.
    for (std::size_t k = 0; k < rows.size(); ++k) by_slot_[rows[k].slot].push_back(k);
    // This is the bottom list of waiting bodies for the top level. open_level and close_level push
    // and pop above it.
    pending_.emplace_back();
}

// Rows of the slot are drawn until one passes every limit, and that row is recorded. This needs
// each slot to hold a row that passes in any state, such as "simple command" or "word plain".
const GrammarRow& Composer::choose(Slot slot) {
    const auto& rows = grammar_rows();
    const auto& of_slot = by_slot_[slot];
    for (;;) {
        const std::size_t k = rng_.pick(of_slot);
        // At depth 4 or more, nesting rows are skipped, which bounds the recursion.
        if (rows[k].nests && depth_ >= 4) continue;
        if (rows[k].heads_pipeline && after_pipe_) continue;
        if (rows[k].timed && in_dollar()) continue;
        if (rows[k].line_end && reprinted()) continue;
        rows_.insert(k);
        return rows[k];
    }
}

// Records by name through a linear scan. A name not in the table records nothing.
void Composer::note_row(const std::string& name) {
    const auto& rows = grammar_rows();
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (rows[k].name == name) rows_.insert(k);
}

// The top level holds 1 to 3 commands and deeper lists hold 1 to 2. sure_ only narrows inside the
// list, and it and after_pipe_ come back as they were.
std::string Composer::list(bool sure) {
    ++depth_;
    const bool saved = sure_;
    sure_ = sure_ && sure;
    const std::size_t count = 1 + rng_.below(depth_ == 1 ? 3 : 2);
    const bool saved_pipe = after_pipe_;
    after_pipe_ = false;
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
        // The operator after the command is chosen first: a command that
        // writes into a pipe whose reader has ended dies of it, so what a
        // stage before "|" holds may not run.
        const GrammarRow* joint = k + 1 < count ? &choose(Slot::Joint) : nullptr;
        // These joints count as piped when their name holds a single "|", which covers "|", "|
        // line end" and "|&". "comment" and "line continuation" also count, because some of their
        // spellings put a "|" after the command.
        const bool piped =
            joint != nullptr && ((joint->name.find('|') != std::string::npos && joint->name.find("||") == std::string::npos) ||
                                 joint->name == "comment" || joint->name == "line continuation");
        out += command(!piped);
        if (joint == nullptr) break;
        const std::string text = joint->make(*this);
        out += text;
        // After "&&" and "||" the status decides.
        const bool guarded = text.find("&&") != std::string::npos || text.find("||") != std::string::npos;
        if (guarded) sure_ = false;
        after_pipe_ = !guarded && text.find('|') != std::string::npos;
    }
    after_pipe_ = saved_pipe;
    sure_ = saved;
    --depth_;
    return out;
}

std::string Composer::piped_command() {
    const bool saved = after_pipe_;
    after_pipe_ = true;
    std::string out = command();
    after_pipe_ = saved;
    return out;
}

// sure_ can only narrow here: a true argument keeps it as it was.
std::string Composer::command(bool sure) {
    const bool saved = sure_;
    sure_ = sure_ && sure;
    std::string out = choose(Slot::Command).make(*this);
    sure_ = saved;
    return out;
}

std::string Composer::leaf(bool sure, bool words_too) {
    const bool saved = sure_;
    sure_ = sure_ && sure;
    // Each leaf takes the next number, so leaves and decoys of a case never share one.
    const int n = next_number();
    if (data_ > 0) {
        decoys_.insert(n);
    } else {
        leaves_[n] = sure_;
    }
    std::vector<std::string> words = {"qmark", std::to_string(n)};
    // With words, 0 to 2 extra words follow the number.
    const std::size_t count = words_too ? rng_.below(3) : 0;
    for (std::size_t k = 0; k < count; ++k) words.push_back(word());
    // A redirection among the words, now and then (before the name only
    // where a row of positions puts it).
    if (words_too && rng_.chance(0.25)) {
        // The position is at least 1, so a redirection never comes before "qmark".
        const std::size_t at = 1 + rng_.below(words.size());
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), redirection().substr(1));
    }
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    sure_ = saved;
    return out;
}

// A decoy takes a number like a leaf does but is never run, so it is kept apart from the leaves.
std::string Composer::decoy() {
    const int n = next_number();
    decoys_.insert(n);
    return "qmark " + std::to_string(n);
}

std::string Composer::word() { return choose(Slot::Word).make(*this); }

std::string Composer::redirection() { return choose(Slot::Redirection).make(*this); }

// The counter lets as_data() nest: a leaf counts as data while any enclosing call is open.
std::string Composer::as_data(const std::function<std::string()>& make) {
    ++data_;
    std::string out = make();
    --data_;
    return out;
}

// Everything made here is marked not sure to run, for branches that may be skipped.
std::string Composer::maybe(const std::function<std::string()>& make) {
    const bool saved = sure_;
    sure_ = false;
    std::string out = make();
    sure_ = saved;
    return out;
}

// Each open_level needs a close_level. pending_ and levels_ grow together, with pending_ holding
// the one extra bottom entry.
void Composer::open_level(Level level) {
    pending_.emplace_back();
    levels_.push_back(level);
}

// The waiting bodies of the innermost level are written, each followed by a line end, and then
// cleared.
std::string Composer::flush_bodies() {
    std::string out;
    for (const auto& body : pending_.back()) out += body + "\n";
    pending_.back().clear();
    return out;
}

std::string Composer::close_level(const std::string& closer, bool by_paren) {
    // The level's bodies are taken before it is popped, so they go with this closer and not the
    // outer one.
    std::vector<std::string> bodies = std::move(pending_.back());
    pending_.pop_back();
    // (Not so in a heredoc body's $( ): bash reads its text as it runs it,
    // and there the line must be the delimiter alone.)
    const bool own_line_only = levels_.back() == Level::Dollar;
    levels_.pop_back();
    // Without heredocs, the closer alone is returned.
    if (bodies.empty()) return closer;
    std::string out = "\n";
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        // Inside $( ), the terminator line may hold the ")" itself ("E)"),
        // where no tab stands before it.
        const bool last = k + 1 == bodies.size();
        const std::size_t line = bodies[k].rfind('\n');
        // A body is plain when its last line, the delimiter line, does not start with a tab. For
        // example, "line x\nE3" is plain.
        const bool plain = line == std::string::npos || bodies[k][line + 1] != '\t';
        // About 30% of the time, the last body's delimiter line also carries the closer, as in
        // "E3)", and the Form row is recorded.
        if (last && by_paren && plain && !own_line_only && rng_.chance(0.3)) {
            note_row("heredoc ended by its delimiter and )");
            return out + bodies[k] + closer;
        }
        out += bodies[k] + "\n";
    }
    return out + closer;
}

std::string Composer::backquoted(const std::string& text) {
    // The "$" escaping is chosen once for the whole text, half the time.
    const bool dollars = rng_.chance(0.5);
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '`' || (dollars && ch == '$')) out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

GrammarCase Composer::make() {
    GrammarCase c;
    c.index = index_;
    std::string text = list();
    // Bodies still waiting after the last command get a line end before them.
    if (bodies_waiting()) text += "\n" + flush_bodies();
    while (text.ends_with('\n')) text.pop_back();
    c.extglob = extglob_;
    // The shopt line goes before the composed text.
    c.text = extglob_ ? "shopt -s extglob\n" + text : text;
    c.leaves = leaves_;
    c.decoys = decoys_;
    c.rows = rows_;
    return c;
}

// This builds a Composer and makes one case, so the same seed and index always give the same case.
GrammarCase compose(std::uint64_t seed, std::size_t index) { return Composer(seed, index).make(); }

}  // namespace quor::bashdiff
