// The record held against bash over its whole grammar: texts composed from
// the grammar table (bashdiff/grammar.hpp) are read by the record and run
// by bash in the sandbox, and the two readings are compared two ways.
//
// What runs: every stand-in bash starts must be a command the record reads,
// with the words the record decodes for it; and every command the record
// reads must be a stand-in where bash may run it, never one of the decoys
// bash reads only as data. Where a status decides whether a part runs (the
// stand-ins succeed), a stand-in the record reads may have not run; the
// others must have.
//
// How bash grouped it: the text is put in a function, whose body bash
// prints back (`declare -f`, which runs nothing) in a form of its own. The
// record reads that print too, and the two records must agree on the
// statements, the operators between them, the command words each runs and
// the compound commands and substitutions they nest in (`Grouping`). Where
// bash does not read its print as it read the text (the print of the
// function its print defines differs), the print is not compared.
//
// bash 5.2 runs a $( ) from its own print of it, and some of those prints
// it cannot read back: a text that then fails with a syntax error, or that
// bash does not finish, runs otherwise than its text says and is left out
// (the test names them); every row of the table must still stand in a text
// compared over the default run. So is a text the record declines to read
// because bash decodes a $'...' string in it and reads the decoding again,
// and one that nests substitutions more than eight deep (the hook refuses
// such a text whole).
//
// Environment: QUOR_DIFF_SEED (default below), QUOR_DIFF_GRAMMAR (how many
// texts; default the lane's QUOR_DIFF_GRAMMAR_COUNT), QUOR_DIFF_GRAMMAR_FIRST
// (the index of the first, default 0).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "bashdiff/grammar.hpp"
#include "bashdiff/oracle.hpp"
#include "bashdiff/sandbox.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"

#ifndef QUOR_DIFF_GRAMMAR_COUNT
#define QUOR_DIFF_GRAMMAR_COUNT 4000
#endif

namespace quor::bashdiff {
namespace {

using shell::ShellRecord;
using shell::Words;

constexpr std::uint64_t kDefaultSeed = 20270106;
constexpr const char* kReprintMark = "__reprint";
constexpr const char* kFunction = "qf__reprint";

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::stoull(value) : fallback;
}

// --- the record's side ---------------------------------------------------

// Whether a word the record decodes stands for itself: none of the
// characters that start an expansion, a substitution, a glob or a brace
// expansion.
bool literal(const std::string& word) { return word.find_first_of("$`*?[{~()") == std::string::npos; }

// The words of a statement the record reads as its command: the program
// word the record's reading finds and the words after it, redirections
// left out.
Words command_of(const ShellRecord& r, std::uint32_t index) {
    const shell::ShellStatement& st = r.statements[index];
    std::vector<shell::PosixWord> words = shell::posix_words(r, st);
    std::erase_if(words, [](const shell::PosixWord& w) {
        return w.role == shell::WordRole::Target || w.role == shell::WordRole::Delimiter;
    });
    return shell::posix_command_words(r.text_of(st), words);
}

// The stand-ins the record reads as commands: their words, by the number
// they carry ("?" when the second word is no number).
std::multimap<std::string, Words> stand_ins_read(const ShellRecord& r) {
    std::multimap<std::string, Words> out;
    for (std::uint32_t i = 0; i < r.statements.size(); ++i) {
        Words argv = command_of(r, i);
        if (argv.empty() || argv.front() != "qmark") continue;
        out.emplace(argv.size() > 1 ? argv[1] : "?", std::move(argv));
    }
    return out;
}

// True when a substitution stands more than eight deep: the hook reads the
// programs of no deeper level and refuses the text whole.
bool nests_past_the_checked_depth(const ShellRecord& r) {
    return std::any_of(r.scopes.begin(), r.scopes.end(),
                       [](const shell::Scope& s) { return s.is_substitution() && s.substitutions > 8; });
}

std::string joined(const Words& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + shell_quote(w);
    return out;
}

// A summary of the grouping of a record: each scope with its kind, its
// statements with the operator after each and the command words each runs,
// and the scopes nested in each (in the order of their summaries), the
// heredoc bodies last. Where bash's print of a text reads another way than
// the text, for reasons of the print alone, the summary reads both alike:
// - a substitution is printed anew: a word that holds one shows as such,
//   and its commands are compared in its scope;
// - a for or select loop without a list is printed with `in "$@"`; a lone
//   operand of [[ ]] with "-n": neither shows;
// - a function's body is printed between braces whatever compound it is:
//   a function body holds its statements in the summary as if they stood
//   where it does;
// - a simple command's redirections are printed after its words: a "!" or
//   "[[ ... ]]" after a redirection reads as a pipeline's "!" or a
//   conditional in the print; the summary shows a leading "!" of the words
//   as neither, and the words of a conditional as those of a command;
// - the operator after a command whose heredoc has a body is printed after
//   the body, at the start of a line: the summary shows after a statement
//   the operator after it, or else the one before the next;
// - a statement of reserved words alone ("then", "fi", "esac") runs nothing
//   of its own and is left out.
class Grouping {
   public:
    explicit Grouping(const ShellRecord& r) : r_(r) {}

    std::string of_text() {
        std::ostringstream out;
        out << "text" << (r_.scopes[0].closed ? "" : " (open)") << "\n";
        statements(0, out, 1);
        // The heredoc bodies where the print may put them: after the rest,
        // in the order of their summaries.
        std::vector<std::string> bodies;
        for (std::uint32_t b = 0; b < r_.scopes.size(); ++b) {
            if (r_.scopes[b].kind != shell::ScopeKind::HeredocBody) continue;
            std::ostringstream one;
            scope(b, one, 1);
            bodies.push_back(one.str());
        }
        std::sort(bodies.begin(), bodies.end());
        for (const auto& one : bodies) out << one;
        return out.str();
    }

   private:
    static const char* kind(shell::ScopeKind k) {
        switch (k) {
            case shell::ScopeKind::Top: return "text";
            case shell::ScopeKind::Subshell: return "subshell";
            case shell::ScopeKind::Group: return "group";
            case shell::ScopeKind::FunctionBody: return "function body";
            case shell::ScopeKind::CommandSubstitution: return "$( )";
            case shell::ScopeKind::ProcessSubstitution: return "<( )";
            case shell::ScopeKind::Backquote: return "` `";
            case shell::ScopeKind::HeredocBody: return "heredoc body";
        }
        return "?";
    }

    static const char* connector(shell::Connector c) {
        switch (c) {
            case shell::Connector::And: return " &&";
            case shell::Connector::Or: return " ||";
            case shell::Connector::Pipe: return " |";
            case shell::Connector::Background: return " &";
            default: return "";
        }
    }

    // The words a statement runs, as the summary shows them.
    Words words(std::uint32_t index) const {
        Words argv = command_of(r_, index);
        if (!argv.empty() && argv.front() == "!") argv.erase(argv.begin());
        // A for or select loop's words: bash prints "in \"$@\"" where no
        // list is written.
        if (!argv.empty() && (argv.front() == "for" || argv.front() == "select")) argv.resize(1);
        if (argv.empty()) {
            const shell::ShellStatement& st = r_.statements[index];
            for (const std::uint32_t k : r_.words_of(st)) {
                const shell::ShellWord& w = r_.words[k];
                const std::string_view value = r_.value_of(w);
                if (w.role == shell::WordRole::TestOperand || w.role == shell::WordRole::TestOperator ||
                    (w.role == shell::WordRole::Reserved && (value == "[[" || value == "]]")))
                    argv.emplace_back(value);
            }
            // (bash prints "-n" before an operand that stands alone.)
            std::erase(argv, "-n");
        }
        // A substitution is printed anew: its commands are compared as
        // those of its scope.
        for (auto& w : argv)
            if (w.find("$(") != std::string::npos || w.find('`') != std::string::npos ||
                w.find("<(") != std::string::npos || w.find(">(") != std::string::npos)
                w = "(a word with a substitution)";
        return argv;
    }

    void scope(std::uint32_t s, std::ostringstream& out, int indent) {
        if (r_.scopes[s].kind == shell::ScopeKind::FunctionBody) {
            statements(s, out, indent);
            return;
        }
        out << std::string(static_cast<std::size_t>(indent) * 2, ' ') << kind(r_.scopes[s].kind)
            << (r_.scopes[s].closed ? "" : " (open)") << "\n";
        statements(s, out, indent + 1);
    }

    // Where a scope opens in the text of the scope around it: a backquote's
    // text the record reads unescaped stands after the text, for the place
    // where its text begins.
    std::size_t anchor(std::uint32_t s) const {
        const std::size_t begin = r_.scopes[s].begin;
        for (const shell::Unescaped& u : r_.unescaped)
            if (begin == u.begin) return u.source;
        return begin;
    }

    void statements(std::uint32_t s, std::ostringstream& out, int indent) {
        const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
        std::vector<std::uint32_t> children;
        for (const std::uint32_t c : r_.scopes_in(s))
            if (r_.scopes[c].kind != shell::ScopeKind::HeredocBody) children.push_back(c);
        std::stable_sort(children.begin(), children.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return anchor(a) < anchor(b); });
        const auto list = r_.statements_in(s);
        std::size_t next = 0;
        for (std::size_t at = 0; at < list.size(); ++at) {
            const std::uint32_t index = list[at];
            const shell::ShellStatement& st = r_.statements[index];
            shell::Connector after = st.followed_by;
            if ((after == shell::Connector::Sequence || after == shell::Connector::Start) && at + 1 < list.size())
                after = r_.statements[list[at + 1]].connector;
            const Words argv = words(index);
            const bool body = st.opens != shell::kNoIndex && r_.scopes[st.opens].kind == shell::ScopeKind::FunctionBody;
            bool nested = false;
            for (std::size_t k = next; k < children.size(); ++k)
                if (anchor(children[k]) >= st.begin && anchor(children[k]) <= st.end) nested = true;
            if (argv.empty() && !nested) continue;
            if (!argv.empty() || !body) out << pad << joined(argv) << connector(after) << "\n";
            // The scopes that open inside the statement, in the order of
            // their summaries: the print puts redirections after the words.
            std::vector<std::string> inner;
            while (next < children.size() && anchor(children[next]) <= st.end) {
                if (anchor(children[next]) >= st.begin) {
                    std::ostringstream one;
                    scope(children[next], one, body && argv.empty() ? indent : indent + 1);
                    inner.push_back(one.str());
                }
                ++next;
            }
            std::sort(inner.begin(), inner.end());
            for (const auto& one : inner) out << one;
        }
        for (; next < children.size(); ++next) scope(children[next], out, indent);
    }

    const ShellRecord& r_;
};

// The lines of two summaries around the first that differs.
std::string first_difference(const std::string& mine, const std::string& bashs) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const auto a = lines(mine);
    const auto b = lines(bashs);
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t from = at > 4 ? at - 4 : 0;
    std::string out;
    for (const auto* side : {&a, &b}) {
        out += side == &a ? "--- the record of the text, from line " : "--- the record of bash's print, from line ";
        out += std::to_string(from + 1) + "\n";
        for (std::size_t k = from; k < side->size() && k < at + 6; ++k) out += (k == at ? "> " : "  ") + (*side)[k] + "\n";
    }
    return out;
}

// Bash's print of the function's body: what stands between "{" and "}".
// The print names the coproc of a simple command COPROC, a name bash would
// read as the command: the name is taken out.
std::string body_of_print(const std::string& print) {
    const std::string head = std::string(kFunction) + " () \n{ \n";
    if (!print.starts_with(head)) return {};
    std::string body = print.substr(head.size());
    if (body.ends_with("\n}")) body.resize(body.size() - 2);
    const std::string named = "coproc COPROC ";
    for (std::size_t at = body.find(named); at != std::string::npos; at = body.find(named, at + 1)) {
        const char next = at + named.size() < body.size() ? body[at + named.size()] : '\0';
        if (next != '{' && next != '(') body.erase(at + 7, 7);
    }
    return body;
}

// --- the runs --------------------------------------------------------------

struct BashReading {
    std::multimap<std::string, Words> ran;  // the stand-ins started, by number
    std::string print;                      // `declare -f` of the function holding the text
    std::string print_again;                // `declare -f` of the function that print defines
    std::string output;
    int status = -1;
    bool syntax_error = false;
    bool timed_out = false;
};

BashReading run_in_sandbox(const Sandbox& sandbox, const GrammarCase& c) {
    std::string command = c.extglob ? "shopt -s extglob\n" : "";
    // The function, its print, and the print of the function the print
    // defines (none where bash cannot read its own print back).
    const std::string f = kFunction;
    command += f + "() { " + c.text + "\n}\n";
    command += "qf__print=\"$(declare -f " + f + ")\"\n";
    command += std::string("qmark ") + kReprintMark + " \"$qf__print\"\n";
    command += "unset -f " + f + "\n";
    // (In a subshell that finds no stand-in: where bash reads its print
    // otherwise, the print may hold commands outside the function.)
    command += "(PATH=/nonexistent; eval \"$qf__print\" 2>/dev/null; /.rec/bin/qmark " + std::string(kReprintMark) +
               " \"$(declare -f " + f + " 2>/dev/null)\" again)\n";
    command += "unset qf__print\n";
    command += c.text + "\nwait";
    const SandboxRun run = sandbox.run({.command = command, .vars = {{"QN", "1"}}});
    BashReading out;
    out.output = run.output;
    out.status = run.status;
    out.timed_out = run.timed_out;
    // bash reads a $( ) once as it reads the text and again, from its own
    // print of it, as it runs it; its print of some texts it cannot read
    // back. (Not an arithmetic error, which bash finds as it runs a
    // command.)
    out.syntax_error = run.output.find("syntax error near") != std::string::npos ||
                       run.output.find("syntax error: unexpected end") != std::string::npos ||
                       run.output.find("unexpected EOF") != std::string::npos;
    for (const auto& record : run.records) {
        if (record.role != "qmark" || record.argv.size() < 2) continue;
        if (record.argv[1] == kReprintMark) {
            if (record.argv.size() == 3) out.print = record.argv[2];
            if (record.argv.size() == 4) out.print_again = record.argv[2];
            continue;
        }
        out.ran.emplace(record.argv[1], record.argv);
    }
    return out;
}

// The differences of one case, one line each.
std::vector<std::string> differences(const GrammarCase& c, const BashReading& bash) {
    std::vector<std::string> out;
    const ShellRecord record = shell::read_shell_record(c.text);
    if (record.fault) out.push_back("the record cannot read it: " + record.fault->describe());
    const auto read = stand_ins_read(record);
    // Every stand-in bash ran is a command of the record, with its words.
    std::set<std::string> seen;
    for (const auto& [number, argv] : bash.ran) {
        if (!seen.insert(number + "\t" + joined(argv)).second) continue;
        const auto [from, to] = read.equal_range(number);
        if (from == to) {
            out.push_back("bash ran " + joined(argv) + "; the record reads no such command");
            continue;
        }
        bool matches = false;
        for (auto it = from; it != to && !matches; ++it) {
            const Words& mine = it->second;
            bool same = true;
            for (std::size_t k = 0; k < mine.size() && same; ++k) {
                if (!literal(mine[k])) break;
                same = k < argv.size() && argv[k] == mine[k];
            }
            matches = same;
        }
        if (!matches) out.push_back("bash ran " + joined(argv) + "; the record reads " + joined(from->second));
    }
    // Every command the record reads is a stand-in bash may run.
    for (const auto& [number, argv] : read) {
        int n = -1;
        try {
            n = std::stoi(number);
        } catch (const std::exception&) {
        }
        if (c.leaves.contains(n)) continue;
        out.push_back(std::string("the record reads ") + joined(argv) + " as a command; bash reads " +
                      (c.decoys.contains(n) ? "it only as data" : "no such command"));
    }
    // The stand-ins the text surely runs did run (else the case is not the
    // text the composer meant).
    for (const auto& [n, sure] : c.leaves)
        if (sure && !bash.ran.contains(std::to_string(n)))
            out.push_back("the composer meant qmark " + std::to_string(n) + " to run; bash did not run it");
    // The grouping agrees with bash's print, where bash reads that print
    // as it reads the text (it prints a function of its print alike).
    const std::string body = body_of_print(bash.print);
    if (body.empty()) {
        out.push_back("no print of the function from bash");
    } else if (bash.print_again == bash.print) {
        const std::string mine = Grouping(record).of_text();
        const std::string bashs = Grouping(shell::read_shell_record(body)).of_text();
        if (mine != bashs)
            out.push_back("the grouping differs from bash's print:\n" + first_difference(mine, bashs) +
                          "--- bash's print\n" + body);
    }
    return out;
}

TEST(GrammarTable, EveryRowIsComposedWithinTheDefaultCount) {
    const auto& rows = grammar_rows();
    std::vector<std::size_t> uses(rows.size(), 0);
    for (std::size_t i = 0; i < QUOR_DIFF_GRAMMAR_COUNT; ++i)
        for (const std::size_t row : compose(kDefaultSeed, i).rows) ++uses[row];
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_GT(uses[k], 0U) << "the row \"" << rows[k].name << "\" is never composed in "
                               << QUOR_DIFF_GRAMMAR_COUNT << " cases of seed " << kDefaultSeed;
}

TEST(GrammarTable, CasesAreMadeAgainFromTheirSeedAndIndex) {
    for (const std::size_t i : {0, 7, 123}) {
        const GrammarCase a = compose(kDefaultSeed, i);
        const GrammarCase b = compose(kDefaultSeed, i);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.leaves, b.leaves);
    }
    EXPECT_NE(compose(kDefaultSeed, 1).text, compose(kDefaultSeed + 1, 1).text);
}

TEST(GrammarReading, BashRunsAndGroupsWhatTheRecordReads) {
    const std::uint64_t seed = env_count("QUOR_DIFF_SEED", kDefaultSeed);
    const std::size_t count = env_count("QUOR_DIFF_GRAMMAR", QUOR_DIFF_GRAMMAR_COUNT);
    const std::size_t first = env_count("QUOR_DIFF_GRAMMAR_FIRST", 0);
    const Sandbox sandbox;
    std::size_t failures = 0;
    // The rows of the texts compared, and the texts bash could not read.
    std::vector<std::size_t> compared(grammar_rows().size(), 0);
    std::vector<std::string> unread;
    std::vector<std::string> declined;
    for (std::size_t i = first; i < first + count && failures < 20; ++i) {
        const GrammarCase c = compose(seed, i);
        const BashReading bash = run_in_sandbox(sandbox, c);
        // A text bash cannot read through (a syntax error as it reads the
        // text, or in its print of a substitution as it runs it; no print of
        // the function) runs another way than its text says: not compared.
        // One bash did not finish (it waits on itself) is not compared
        // either.
        if (bash.syntax_error || bash.print.empty() || bash.timed_out) {
            unread.push_back(std::to_string(i) + (bash.timed_out ? " (did not finish)" : ""));
            continue;
        }
        // A text where bash decodes a string and reads the decoding again
        // the record declines to read: the hook refuses it whole. So it
        // refuses a text with a substitution more than eight deep, whose
        // programs it reads no deeper (the record keeps nothing below the
        // ninth).
        if (const ShellRecord record = shell::read_shell_record(c.text);
            (record.fault && record.fault->runs_unread) || nests_past_the_checked_depth(record)) {
            declined.push_back(std::to_string(i));
            continue;
        }
        const std::vector<std::string> found = differences(c, bash);
        for (const std::size_t row : c.rows) ++compared[row];
        if (found.empty()) continue;
        ++failures;
        std::string report;
        for (const auto& line : found) report += "\n  " + line;
        report += "\n  bash ran:";
        for (const auto& [n, argv] : bash.ran) report += " " + n;
        report += "\n  bash's status " + std::to_string(bash.status) + ", output:\n" + bash.output;
        ADD_FAILURE() << "seed " << seed << " case " << i << ":\n" << c.text << "\n" << report;
    }
    if (!unread.empty()) {
        std::string list;
        for (const auto& i : unread) list += " " + i;
        std::cout << "[ grammar  ] " << unread.size() << " of " << count
                  << " texts bash could not read through were not compared: cases" << list << "\n";
    }
    if (!declined.empty()) {
        std::string list;
        for (const auto& i : declined) list += " " + i;
        std::cout << "[ grammar  ] " << declined.size() << " of " << count
                  << " texts the record declines to read (refused whole) were not compared: cases" << list << "\n";
    }
    // Over the whole default run, every row stands in a text compared.
    if (seed == kDefaultSeed && first == 0 && count >= QUOR_DIFF_GRAMMAR_COUNT && failures == 0) {
        for (std::size_t k = 0; k < compared.size(); ++k)
            EXPECT_GT(compared[k], 0U) << "the row \"" << grammar_rows()[k].name << "\" stands in no text compared";
    }
}

}  // namespace
}  // namespace quor::bashdiff
