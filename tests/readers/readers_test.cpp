// Every reader of shell text on the shared cursor, over the whole corpus:
// each gives a well-formed result on any text, and every position it
// reports points at what it says stands there. The sanitizer build checks
// that no reader reads outside its text.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "guards/cd_targets.hpp"
#include "guards/mentions.hpp"
#include "guards/proof_words.hpp"
#include "guards/removal_commands.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "helpers/shell_views.hpp"
#include "readers/corpus.hpp"
#include "rules/gate_statements.hpp"
#include "shell/lexer.hpp"
#include "shell/record.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

namespace quor::readers {

using namespace shell;
namespace {

using shell::ShellDialect;

// The three dialects that every dialect-aware reader below is run in, so each corpus text is
// checked once per dialect.
constexpr ShellDialect kDialects[] = {ShellDialect::Posix, ShellDialect::PowerShell, ShellDialect::Cmd};

// Accepts only pieces that are non-empty and carry no leading or trailing whitespace. An empty
// vector passes, so a text that splits into nothing is not a failure.
bool trimmed_pieces(const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces)
        if (piece.empty() || trim_ws(piece) != piece) return false;
    return true;
}

// Runs `holds` on every text; reports the first few texts it fails on.
template <typename Holds>
void expect_on_corpus(const char* what, Holds holds) {
    // Stops after the tenth failing text, so one broken reader reports at most ten texts and the
    // rest of the corpus is skipped.
    int failures = 0;
    for (const auto& text : corpus()) {
        if (holds(text)) continue;
        ADD_FAILURE() << what << " fails on " << quoted_form(text);
        if (++failures == 10) return;
    }
}

TEST(Readers, StatementsAndSegmentsAreTrimmedAndNotEmpty) {
    expect_on_corpus("statements", [](const std::string& text) {
        for (const auto d : kDialects) {
            // Statements and pipelines are split in every dialect. Gate statements take no
            // dialect, so they are split once, after the loop.
            if (!trimmed_pieces(quor::testing::split_statements(text, d))) return false;
            // A pipeline must hold at least one stage, and each stage must be trimmed and
            // non-empty.
            for (const auto& pipeline : quor::testing::split_pipelines(text, d))
                if (pipeline.empty() || !trimmed_pieces(pipeline)) return false;
        }
        // The gate statements' texts are copied into strings so the same trimmed check can judge
        // them.
        std::vector<std::string> gate_statements;
        for (const auto& statement : rules::split_gate_statements(text).statements)
            gate_statements.push_back(statement.text);
        return trimmed_pieces(gate_statements);
    });
}

TEST(Readers, WordsAreNotEmpty) {
    expect_on_corpus("words", [](const std::string& text) {
        // split_words takes no dialect and is checked once; split_command_words is checked in each
        // dialect.
        for (const auto& word : shell::split_words(text))
            if (word.empty()) return false;
        for (const auto d : kDialects)
            for (const auto& word : shell::split_command_words(text, d))
                if (word.empty()) return false;
        return true;
    });
}

TEST(Readers, ProofWordsPointAtTheirReferences) {
    // A nonzero offset makes a reader that mixes text indices with reported positions fail. For
    // example, a '$' at text index 0 must be reported at command_start 7.
    constexpr std::size_t kOffset = 7;
    expect_on_corpus("tokenize_shell_words", [](const std::string& text) {
        const auto words = guards::tokenize_shell_words(text, kOffset);
        // A text the tokenizer declines yields no words and passes; only words it returns are
        // checked.
        if (!words) return true;
        for (const auto& word : *words) {
            for (const auto& e : word.expansions()) {
                // The reference must lie inside the offset span of the text, and its first
                // reported character must be '$'.
                if (e.command_start < kOffset || e.command_end() > kOffset + text.size()) return false;
                if (text[e.command_start - kOffset] != '$') return false;
                if (e.word_end() > word.text().size() || e.word_start > e.word_end()) return false;
                // The reference as the word holds it and as the text writes it.
                const std::string name(word.name_of(e));
                // The word always holds the reference braced, while the text may write it either
                // way. For example, "$HOME" in the text is "${HOME}" in the word.
                if (word.text().substr(e.word_start, e.word_end() - e.word_start) != "${" + name + "}") return false;
                const std::string_view written =
                    std::string_view(text).substr(e.command_start - kOffset, e.command_end() - e.command_start);
                if (written != "$" + name && written != "${" + name + "}") return false;
            }
        }
        return true;
    });
}

TEST(Readers, ProofStatementsAreSlicesOfTheText) {
    expect_on_corpus("proof statements", [](const std::string& text) {
        const guards::GuardText read(text);
        const guards::StatementReading reading(read);
        // Each statement must start at or after the end of the one before, so statements come in
        // order and never overlap.
        std::size_t previous_end = 0;
        for (const auto& st : reading.statements()) {
            if (st.text.empty() || st.offset < previous_end) return false;
            // Statement texts are slices of the masked text, not the raw input.
            if (std::string_view(read.masked).substr(st.offset, st.text.size()) != st.text) return false;
            previous_end = st.offset + st.text.size();
        }
        return true;
    });
}

TEST(Readers, RedirectionTargetsStandAfterTheirOperator) {
    expect_on_corpus("redirection_targets", [](const std::string& text) {
        const guards::GuardText read(text);
        const std::string& masked = read.record.text;
        for (const auto& target : guards::truncating_write_targets(read)) {
            if (target.written.empty() || target.position >= masked.size()) return false;
            // A target's position holds a '>' or else is exactly the beginning of a valid
            // statement it names.
            if (masked[target.position] != '>' &&
                (target.statement == shell::kNoIndex ||
                 target.position != read.record.statements[target.statement].begin))
                return false;
            // The written target must occur at or after its position in the masked text.
            if (masked.find(target.written, target.position) == std::string::npos) return false;
        }
        (void)guards::has_variable_expansion(text);
        return true;
    });
}

TEST(Readers, ScanSpansLieInsideTheText) {
    expect_on_corpus("read_shell_record", [](const std::string& text) {
        // Continuations are kept so their recorded positions can be checked against the input
        // below.
        const shell::ShellRecord scan = shell::read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true});
        // The record's text is the text, then the unescaped texts of
        // backquotes, each standing for a place before it.
        const std::string& all = scan.text;
        // The record ends its own text at the input's length and starts with the input verbatim.
        // Unescaped backquote texts are appended after that.
        if (scan.text_end() != text.size() || all.compare(0, text.size(), text) != 0) return false;
        for (const auto& u : scan.unescaped)
            if (u.begin < text.size() || u.begin > u.end || u.end > all.size() || u.source >= u.begin) return false;
        for (const auto& op : scan.operators)
            if (op.position + 1 >= all.size() || all.compare(op.position, 2, "<<") != 0) return false;
        for (const auto& st : scan.statements)
            if (st.begin >= st.end || st.end > all.size()) return false;
        // The unquoted pieces of each word tile it; its quoted ones lie
        // inside the double quote before them.
        for (const auto& word : scan.words) {
            // A redirection's target stands after its operator.
            if (word.redirection != shell::kNoIndex) {
                if (word.redirection >= scan.tokens.size()) return false;
                const auto& op = scan.tokens[word.redirection];
                // The redirection a word names must be a redirection token that ends at or before
                // the word begins.
                if (op.op != shell::Op::Redirection || op.end > word.begin) return false;
            }
            // at follows the end of unquoted coverage. For a word [4,10) with unquoted parts [4,6)
            // and [6,10), at reaches 10 and the word passes. A gap or overlap fails.
            std::size_t at = word.begin;
            for (const auto& part : scan.parts_of(word)) {
                if (part.begin > part.end || part.end > word.end) return false;
                if (part.quoted) continue;
                if (part.begin != at) return false;
                at = part.end;
            }
            if (at != word.end) return false;
        }
        for (const auto& scope : scan.scopes)
            if (scope.begin > scope.end || scope.end > all.size()) return false;
        for (const auto pos : scan.continuations)
            if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != '\n') return false;
        for (const auto& inner : rules::extract_command_substitutions(text))
            if (text.find(inner) == std::string::npos) return false;
        return true;
    });
}

}  // namespace
}  // namespace quor::readers
