#include "guards/proof_words.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

using rules::LexUnit;
using rules::Quoting;
using rules::UnitKind;

// The prover's own $'...' table: \x, \u, \U and octal escapes give the
// character of that value (nothing when it is no Unicode scalar value);
// \cX and \? are not known.
constexpr rules::AnsiCTable kProofAnsiC{false, true};

// How the prover reads a statement: bash's quotes and escapes, a $'...'
// string after an odd run of "$" and only when it closes (otherwise its "$" is a stray one and the
// quote a single quote), comments after a blank or operator, and line
// continuations outside single quotes.
constexpr rules::LexRules kProofRules{[] {
    rules::LexPolicy policy;
    policy.ansi_c = rules::AnsiCQuotes::AfterOddDollars;
    policy.ansi_c_closed_only = true;
    policy.comments = rules::CommentStart::AfterToken;
    policy.continuations = true;
    return policy;
}()};

class Tokenizer {
   public:
    Tokenizer(std::string_view s, std::size_t offset) : s_(s), offset_(offset), cursor_(s, kProofRules) {}

    std::optional<std::vector<ProofWord>> run() {
        LexUnit u;
        while (cursor_.next(u)) {
            if (u.kind == UnitKind::Plain && (u.c == ' ' || u.c == '\t' || u.c == '\n')) {
                // The blanks that split words for bash: a carriage return or
                // form feed is an ordinary character of the word.
                emit();
                continue;
            }
            // A comment runs to the end of the line; the line feed ends it.
            if (u.kind == UnitKind::Comment) {
                emit();
                continue;
            }
            // A line continuation: the shell removes it, so it starts no word.
            if (u.kind == UnitKind::Continuation) continue;
            if (!word_) begin_word();
            if (!step(u)) return std::nullopt;
            raw_.append(s_.substr(u.begin, cursor_.pos() - u.begin));
        }
        if (cursor_.quoting() != Quoting::None) return std::nullopt;
        emit();
        return std::move(words_);
    }

   private:
    // Handles one unit of a word; false when the statement cannot be read.
    bool step(const LexUnit& u) {
        ProofWord& w = *word_;
        const char c = u.c;
        switch (u.kind) {
            case UnitKind::QuoteOpen:
                if (u.quote == Quoting::AnsiC) read_ansi_c(w);
                return true;
            case UnitKind::QuoteClose: return true;
            case UnitKind::Escape: {
                const char next = s_[u.begin + 1];
                if (u.quote == Quoting::Double && next != '"' && next != '$' && next != '\\' && next != '`')
                    w.text.push_back('\\');
                note_quoted(next);
                std::size_t pos = u.begin + 1;
                copy_next_char(s_, pos, w.text);
                cursor_.resume_at(pos);
                return true;
            }
            default: break;
        }
        if (u.quote == Quoting::Single) {
            note_quoted(c);
            w.text.push_back(c);
            return true;
        }
        // An escape character with nothing after it.
        if (c == '\\' && u.end == s_.size()) return false;
        track_nesting(c, u.quote);
        const bool plain = u.quote == Quoting::None;
        if (c == '\'') {
            w.text.push_back('\'');
            return true;
        }
        if ((c == '<' || c == '>') && u.end < s_.size() && s_[u.end] == '(') {
            pending_paren_ = true;
            w.dynamic = true;
            w.text.push_back(c);
            return true;
        }
        if (c == '`') {
            w.dynamic = true;
            w.text.push_back('`');
            return true;
        }
        if (c == '~' && plain) {
            if (w.text.empty()) {
                w.leading_tilde = true;
            } else if (w.text.back() == '=') {
                w.dynamic = true;
            }
            w.text.push_back('~');
            return true;
        }
        if (c == '$') {
            dollar(w, u);
            return true;
        }
        if (plain && (c == '{' || c == '}')) {
            any_brace_ = true;
            if (c == '{' && (w.text.empty() || w.text.back() != '$')) open_brace_ = true;
            w.text.push_back(c);
            return true;
        }
        if (plain) {
            if (c == '*' || c == '?' || (c == ']' && open_bracket_)) w.glob = true;
            if (c == '[') open_bracket_ = true;
        } else {
            note_quoted(c);
        }
        w.text.push_back(c);
        return true;
    }

    // Decodes a $'...' string (the cursor only opens one that closes).
    void read_ansi_c(ProofWord& w) {
        LexUnit u;
        while (cursor_.next(u) && u.kind != UnitKind::QuoteClose) {
            const std::size_t size = w.text.size();
            if (u.kind == UnitKind::Escape) {
                cursor_.resume_at(rules::decode_ansi_c_escape(s_, u.begin, kProofAnsiC, w.text));
            } else {
                w.text.push_back(u.c);
            }
            for (std::size_t k = size; k < w.text.size(); ++k) note_quoted(w.text[k]);
        }
        w.ansi_c_quoted = true;
    }

    void begin_word() {
        word_.emplace();
        raw_.clear();
        any_brace_ = false;
        open_brace_ = false;
        open_bracket_ = false;
        began_nested_ = !nesting_.empty();
    }

    void note_quoted(char c) {
        if (c == '{' || c == '}' || c == ',') word_->quoted_brace_chars = true;
    }

    // Follows the $( ), <( ), >( ), ${ } and backquote constructs across
    // words. The shell keeps blanks inside them in one word while this
    // reader splits there, so the brace test of such a piece cannot see the
    // whole word. A construct is closed only in the quoting it was opened in
    // (quotes inside a substitution come in pairs), and a "${" ends at its
    // first "}".
    void track_nesting(char c, Quoting quote) {
        if (pending_paren_) {
            pending_paren_ = false;
            nesting_.push_back(Nesting{'(', quote});
            return;
        }
        const bool same_quote = !nesting_.empty() && nesting_.back().quote == quote;
        const char top = nesting_.empty() ? '\0' : nesting_.back().kind;
        if (c == '(' && same_quote && top == '(') {
            nesting_.push_back(Nesting{'(', quote});
        } else if ((c == ')' && same_quote && top == '(') || (c == '}' && same_quote && top == '{')) {
            nesting_.pop_back();
        } else if (c == '`') {
            if (same_quote && top == '`')
                nesting_.pop_back();
            else
                nesting_.push_back(Nesting{'`', quote});
        }
    }

    void dollar(ProofWord& w, const LexUnit& u) {
        const std::size_t pos = u.begin;
        const char next = pos + 1 < s_.size() ? s_[pos + 1] : '\0';
        if (next == '(' && pos + 1 < s_.size()) {
            pending_paren_ = true;
            w.dynamic = true;
            w.text.push_back('$');
            return;
        }
        if (auto ref = parse_variable_reference(s_, pos)) {
            WordExpansion e;
            e.name = ref->first;
            e.command_start = offset_ + pos;
            e.command_end = offset_ + ref->second;
            e.word_start = w.text.size();
            w.text += "${";
            w.text += ref->first;
            w.text += "}";
            e.word_end = w.text.size();
            e.in_double_quotes = u.quote == Quoting::Double;
            w.expansions.push_back(std::move(e));
            cursor_.resume_at(ref->second);
            return;
        }
        w.dynamic = true;
        if (next == '{' && pos + 1 < s_.size()) {
            w.unmodeled_parameter = true;
            nesting_.push_back(Nesting{'{', u.quote});
        }
        w.text.push_back('$');
    }

    void emit() {
        if (!word_) return;
        ProofWord& w = *word_;
        if (expands_brace_group(raw_)) {
            w.dynamic = true;
            w.brace_expansion = true;
        }
        if (began_nested_ || !nesting_.empty()) {
            // A piece of a longer shell word: every brace counts.
            if (any_brace_) w.dynamic = true;
            if (open_brace_) w.brace_expansion = true;
        }
        words_.push_back(std::move(w));
        word_.reset();
    }

    struct Nesting {
        char kind;       // '(' for $( ) <( ) >( ) and the parentheses inside, '{' for ${ }, '`'
        Quoting quote;   // the quoting it was opened in
    };

    std::string_view s_;
    std::size_t offset_;
    rules::ShellCursor cursor_;
    std::optional<ProofWord> word_;
    std::vector<ProofWord> words_;
    std::string raw_;          // the current word as written, without line continuations
    bool any_brace_ = false;   // the current word holds an unquoted "{" or "}"
    bool open_brace_ = false;  // ... an unquoted "{" not right after "$"
    bool open_bracket_ = false;  // an unquoted "[" stood earlier in the word
    bool began_nested_ = false;   // the current word began inside a construct of nesting_
    bool pending_paren_ = false;  // the next character is the "(" of $( <( >(
    std::vector<Nesting> nesting_;  // the constructs open at the position, innermost last
};

}  // namespace

bool copy_next_char(std::string_view source, std::size_t& pos, std::string& word) {
    if (pos >= source.size()) return false;
    const std::size_t len = utf8_step(source, pos).length;
    word.append(source.substr(pos, len));
    pos += len;
    return true;
}

std::optional<std::pair<std::string, std::size_t>> parse_variable_reference(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size()) return std::nullopt;
    const char next = text[pos + 1];
    if (next == '{') {
        std::size_t end = pos + 2;
        while (end < text.size() && rules::is_name_char(text[end])) ++end;
        if (end == pos + 2 || end >= text.size() || text[end] != '}') return std::nullopt;
        return std::pair{std::string(text.substr(pos + 2, end - pos - 2)), end + 1};
    }
    if (rules::is_name_start_char(next)) {
        std::size_t end = pos + 2;
        while (end < text.size() && rules::is_name_char(text[end])) ++end;
        return std::pair{std::string(text.substr(pos + 1, end - pos - 1)), end};
    }
    return std::nullopt;
}

std::optional<std::vector<ProofWord>> tokenize_shell_words(std::string_view statement, std::size_t offset) {
    return Tokenizer(statement, offset).run();
}

bool is_assignment_word(const ProofWord& word) {
    const std::size_t eq = word.text.find('=');
    return eq != std::string::npos && rules::is_shell_name(std::string_view(word.text).substr(0, eq));
}

}  // namespace quor::guards
