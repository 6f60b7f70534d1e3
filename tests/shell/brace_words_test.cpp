// The words bash's brace expansion makes of a statement's words: a group is
// found and split on the word as written (quotes, substitutions and ${...}
// hold their braces and commas), then each word it gives has its quotes
// removed. Each row's words are what bash 5.2 hands `printf '[%s]'` for the
// statement's words (a substitution shown as written; its output, or the
// /dev/fd path of a process substitution, in the comment).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"

namespace quor::shell {
namespace {

// The command words of the text's one statement at its own level.
Words command_words_of(std::string_view text) {
    const ShellRecord r = read_shell_record(text);
    const auto top = r.statements_in(0);
    if (top.size() != 1) return {"<not one statement>"};
    const ShellStatement& st = r.statements[top[0]];
    return posix_command_words(r.text_of(st), posix_words(r, st));
}

TEST(BraceWords, GroupsAsBashFindsAndSplitsThemOnTheWordAsWritten) {
    const std::pair<std::string, Words> cases[] = {
        // A ")" that closes a case pattern inside a substitution does not
        // end it: the group inside stays there ([x/dev/fd/63]), and the one
        // after it is the word's ([/dev/fd/63c][/dev/fd/62d]).
        {"printf x<(case x in x) echo {a,b};; esac)", {"printf", "x<(case x in x) echo {a,b};; esac)"}},
        {"printf <(case x in x) echo {a,b};; esac){c,d}",
         {"printf", "<(case x in x) echo {a,b};; esac)c", "<(case x in x) echo {a,b};; esac)d"}},
        {"printf \"$(case x in x) echo a;; esac)\"{x,y}",  // [ax][ay]
         {"printf", "$(case x in x) echo a;; esac)x", "$(case x in x) echo a;; esac)y"}},
        {"git push {\"$(case x in x) echo \"a\";; esac)\",-f}",  // [a][-f]
         {"git", "push", "$(case x in x) echo \"a\";; esac)", "-f"}},
        // A "}" or "," inside a substitution is the substitution's.
        {"git push {<(echo }),-f}", {"git", "push", "<(echo })", "-f"}},  // [/dev/fd/63][-f]
        {"git push -{f,<(echo })}", {"git", "push", "-f", "-<(echo })"}},  // [-f][-/dev/fd/63]
        {"printf {a,<(echo b,c)}", {"printf", "a", "<(echo b,c)"}},         // [a][/dev/fd/63]
        {"printf {a,${X:-b,c}}", {"printf", "a", "${X:-b,c}"}},             // [a][b,c]
        // A word with an expansion or a quote is expanded too, and each word
        // it gives loses its quotes.
        {"git push -{f,$(echo)}", {"git", "push", "-f", "-$(echo)"}},  // [-f][-]
        {"git push {-f,'x y'}", {"git", "push", "-f", "x y"}},
        {"git push {\"-f\",x} '-'{f,x} -{'f',\\x}", {"git", "push", "-f", "x", "-f", "-x", "-f", "-x"}},
        {"{telnet,'x'}", {"telnet", "x"}},
        {"printf {'a,b',c} {'a,b'} {a,''}", {"printf", "a,b", "c", "{a,b}", "a", ""}},
        // Quotes are read where the word was written: a "$" the expansion
        // puts before a quote opens no $'...'.
        {"printf {$,x}'a'", {"printf", "$a", "xa"}},
        // Sequences give their terms; an empty word the expansion gives is
        // dropped (a quoted one stays, above).
        {"git push -{e..g} x{1..2}", {"git", "push", "-e", "-f", "-g", "x1", "x2"}},
        {"printf {Z..a}", {"printf", "Z", "[", "", "]", "^", "_", "`", "a"}},  // the "\\" is removed as a quote
        {"{,git} push", {"git", "push"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(command_words_of(text), expected);
    }
}

}  // namespace
}  // namespace quor::shell
