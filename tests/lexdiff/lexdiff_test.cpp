// Each reader of shell text that moved onto the shared cursor, run side by
// side with its earlier form over every text of the corpus: the two must give
// the same result on every text.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "guards/cd_targets.hpp"
#include "guards/mentions.hpp"
#include "guards/proof_words.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "lexdiff/corpus.hpp"
#include "lexdiff/old_scanners.hpp"
#include "rules/gate_statements.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"

namespace quor::lexdiff {
namespace {

using rules::ShellDialect;

// Each reader that takes a dialect is compared in all three dialects for every text.
constexpr ShellDialect kDialects[] = {ShellDialect::Posix, ShellDialect::PowerShell, ShellDialect::Cmd};

// Runs `same` on every text; reports the first few texts on which it fails.
template <typename Same>
void expect_same_on_corpus(const char* reader, Same same) {
    // At most ten failing texts are reported per reader, so one broken reader does not bury the
    // rest of the output.
    int failures = 0;
    for (const auto& text : corpus()) {
        if (same(text)) continue;
        ADD_FAILURE() << reader << " differs on " << quoted_form(text);
        if (++failures == 10) return;
    }
}

// --- shell_text

TEST(LexDiff, Statements) {
    // Each dialect is compared in turn, and the first one that differs makes the whole text count
    // as failing.
    expect_same_on_corpus("split_statements", [](const std::string& text) {
        for (const auto d : kDialects)
            if (rules::split_statements(text, d) != old::split_statements(text, d)) return false;
        return true;
    });
}

TEST(LexDiff, Pipelines) {
    expect_same_on_corpus("split_pipelines", [](const std::string& text) {
        for (const auto d : kDialects)
            if (rules::split_pipelines(text, d) != old::split_pipelines(text, d)) return false;
        return true;
    });
}

// Words are compared twice: plain split_words without a dialect, then split_command_words, which
// also splits at separators, in each dialect.
TEST(LexDiff, Words) {
    expect_same_on_corpus("split_words", [](const std::string& text) {
        if (rules::split_words(text) != old::split_words(text)) return false;
        for (const auto d : kDialects)
            if (rules::split_command_words(text, d) != old::split_command_words(text, d)) return false;
        return true;
    });
}

// --- shell_nested

bool same_scan(const rules::ShellScan& a, const rules::ShellScan& b) {
    // Two scans match only when all their lists are equal. Heredoc operators are compared member
    // by member: position, delimiter, quoting, tab stripping, body, pipeline and stage.
    if (a.bodies != b.bodies || a.segments != b.segments || a.pipelines != b.pipelines ||
        a.substitutions != b.substitutions || a.pipeline_depths != b.pipeline_depths ||
        a.continuations != b.continuations || a.operators.size() != b.operators.size())
        return false;
    for (std::size_t i = 0; i < a.operators.size(); ++i) {
        const auto& x = a.operators[i];
        const auto& y = b.operators[i];
        if (x.position != y.position || x.delimiter != y.delimiter || x.quoted != y.quoted ||
            x.strip_tabs != y.strip_tabs || x.body != y.body || x.pipeline != y.pipeline || x.stage != y.stage)
            return false;
    }
    return true;
}

TEST(LexDiff, HeredocScan) {
    expect_same_on_corpus("scan_shell_text", [](const std::string& text) {
        if (!same_scan(rules::scan_shell_text(text), old::scan_shell_text(text))) return false;
        // Every text once more with a heredoc operator before it, so that its
        // first word is read as a delimiter.
        for (const char* op : {"cat <<", "cat <<-", "x <<\\\n"}) {
            // Each corpus text becomes the heredoc delimiter and also the closing line. For the
            // text "EOF" and the operator "cat <<" this gives "cat <<EOF\nbody\nEOF". The last
            // operator puts a backslash-newline between "<<" and the delimiter.
            const std::string opened = op + text + "\nbody\n" + text;
            if (!same_scan(rules::scan_shell_text(opened), old::scan_shell_text(opened))) return false;
        }
        return true;
    });
}

TEST(LexDiff, Substitutions) {
    expect_same_on_corpus("extract_command_substitutions", [](const std::string& text) {
        return rules::extract_command_substitutions(text) == old::extract_command_substitutions(text);
    });
}

// --- proof_words

TEST(LexDiff, ProofWords) {
    expect_same_on_corpus("tokenize_shell_words", [](const std::string& text) {
        // Both readers get the same offset of 3, so the command positions of expansions must also
        // agree after being shifted.
        return guards::tokenize_shell_words(text, 3) == old::tokenize_shell_words(text, 3);
    });
}

// --- removal_prover

TEST(LexDiff, ProofStatements) {
    expect_same_on_corpus("split_proof_statements", [](const std::string& text) {
        return guards::split_proof_statements(text) == old::split_proof_statements(text);
    });
}

TEST(LexDiff, Subshells) {
    expect_same_on_corpus("subshell_text", [](const std::string& text) {
        // subshell_text reads only a statement that starts with "(", so each text is tried bare
        // and also with "(" in front of it.
        const std::string statement = "(" + text;
        return guards::subshell_text(text) == old::subshell_text(text) &&
               guards::subshell_text(statement) == old::subshell_text(statement);
    });
}

// --- rm_guard

TEST(LexDiff, RedirectionTargets) {
    // Targets are compared by their text and by the position of their ">", in order.
    expect_same_on_corpus("redirection_targets", [](const std::string& text) {
        const auto now = guards::redirection_targets(text);
        const auto before = old::redirection_targets(text);
        if (now.size() != before.size()) return false;
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i].text != before[i].text || now[i].position != before[i].position) return false;
        return true;
    });
}

// --- mentions

TEST(LexDiff, VariableExpansions) {
    expect_same_on_corpus("has_variable_expansion", [](const std::string& text) {
        return guards::has_variable_expansion(text) == old::has_variable_expansion(text);
    });
}

// --- cd_targets

TEST(LexDiff, CdSegments) {
    expect_same_on_corpus("top_level_segments", [](const std::string& text) {
        for (const auto d : kDialects)
            if (guards::top_level_segments(text, d) != old::top_level_segments(text, d)) return false;
        return true;
    });
}

// --- gate

TEST(LexDiff, GateStatements) {
    expect_same_on_corpus("split_gate_statements", [](const std::string& text) {
        const auto now = rules::split_gate_statements(text);
        // The earlier gate reader went by another name, lex_gate_statements. Both the statements
        // and the refused construct must match.
        const auto before = old::lex_gate_statements(text);
        return now.statements == before.statements && now.construct == before.construct;
    });
}

}  // namespace
}  // namespace quor::lexdiff
