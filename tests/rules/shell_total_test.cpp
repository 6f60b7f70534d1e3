// Every shell-text and path operation accepts any bytes. These texts are
// built from the characters the scanners treat specially, in every order, so
// that unbalanced quotes, escapes at the end, unclosed substitutions and
// heredoc words that run off the line all occur; the sanitizer build checks
// that no scan reads outside its text.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "rules/removal_only.hpp"
#include "helpers/shell_corpus.hpp"
#include "helpers/shell_views.hpp"
#include "rules/support.hpp"
#include "rules/path_keys.hpp"
#include "shell/posix_words.hpp"
#include "shell/dialect.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using quor::testing::split_pipelines;
using quor::testing::split_statements;
using quor::testing::totality_texts;

TEST(ShellTextTotality, AnyTextGivesWellFormedPieces) {
    for (const auto& text : totality_texts()) {
        SCOPED_TRACE(quoted_form(text));
        for (const auto dialect : {ShellDialect::Posix, ShellDialect::PowerShell, ShellDialect::Cmd}) {
            for (const auto& statement : split_statements(text, dialect)) {
                EXPECT_FALSE(statement.empty());
                EXPECT_EQ(trim_ws(statement), statement);
                (void)normalized_argv(statement, dialect);
            }
            for (const auto& pipeline : split_pipelines(text, dialect)) {
                EXPECT_FALSE(pipeline.empty());
                for (const auto& segment : pipeline) EXPECT_EQ(trim_ws(segment), segment);
            }
            (void)test::is_removal_only_command(text, dialect);
        }
        const auto words = split_words(text);
        for (const auto& word : words) EXPECT_FALSE(word.empty());
        for (const auto dialect : {ShellDialect::Posix, ShellDialect::PowerShell})
            for (const auto& word : split_command_words(text, dialect)) EXPECT_FALSE(word.empty());
        (void)nested_shell_command(statement_of(words));
        for (const auto& inner : extract_command_substitutions(text)) EXPECT_NE(text.find(inner), std::string::npos);

        std::size_t previous_end = 0;
        const ShellRecord as_written = read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true});
        for (const auto& body : as_written.bodies) {
            // Bodies follow each other; after one that runs to the end of
            // the text, the next is empty there.
            ASSERT_GE(body.begin, previous_end);
            ASSERT_GT(body.begin, 0u);
            ASSERT_LE(body.begin, body.end);
            ASSERT_LE(body.end, text.size());
            if (body.begin < text.size()) {
                EXPECT_EQ(text[body.begin - 1], '\n');
            }
            previous_end = body.end;
        }

        const std::string key = path_key(text);
        EXPECT_EQ(key.find('\\'), std::string::npos);
        EXPECT_EQ(ascii_lowercase(key), key);
        (void)resolve_path(text, text);
        (void)extern_checkout_dirs(text);
        (void)command_stem(text);
        (void)normalize_program_name(text);
        (void)take_chars(text, 5);
    }
}

}  // namespace
}  // namespace quor::rules
