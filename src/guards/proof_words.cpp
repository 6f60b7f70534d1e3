#include "guards/proof_words.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "shell/cursor.hpp"
#include "shell/record.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

using shell::PartKind;
using shell::ShellRecord;

// Builds the prover's words of a statement from the record's: the words and
// the parenthesis and redirection tokens that stand next to each other with
// no blank between are one word, as bash reads them apart but the prover
// judges them together (">out" attached to an operand is part of it).
class Builder {
   public:
    Builder(const ShellRecord& r, std::size_t offset) : r_(r), offset_(offset) {}

    std::vector<ProofWord> run(const std::vector<shell::StatementItem>& items) {
        // (At most a word for each item: a statement may hold many.)
        words_.reserve(items.size());
        std::size_t end = 0;
        for (const shell::StatementItem& item : items) {
            if (!word_ || item.begin != end) emit();
            if (!word_) {
                begin_word();
                word_->begin = static_cast<std::uint32_t>(offset_ + item.begin);
                word_->redirection = item.word ? r_.words[item.index].redirection != shell::kNoIndex
                                               : r_.tokens[item.index].op == shell::Op::Redirection;
                word_->role = item.word            ? r_.words[item.index].role
                              : word_->redirection ? shell::WordRole::Target
                                                   : shell::WordRole::Reserved;
            }
            if (item.word && r_.words[item.index].role == shell::WordRole::Command) word_->role = shell::WordRole::Command;
            word_->end = static_cast<std::uint32_t>(offset_ + item.end);
            if (item.word) {
                // One word of the record, decoded as the record decodes it.
                sole_ = item_seen_ ? nullptr : &r_.words[item.index];
                item_seen_ = true;
                add_word(r_.words[item.index]);
            } else {
                sole_ = nullptr;
                item_seen_ = true;
                const std::string_view op = r_.view(item.begin, item.end);
                word_->text.append(op);
                raw_.append(op);
            }
            end = item.end;
        }
        emit();
        return std::move(words_);
    }

   private:
    void begin_word() {
        word_.emplace();
        raw_.clear();
        bracket_ = false;
        sole_ = nullptr;
        item_seen_ = false;
    }

    void emit() {
        if (!word_) return;
        if (shell::expands_brace_group(raw_)) {
            word_->dynamic = true;
            word_->brace_expansion = true;
        }
        word_->key = sole_ && r_.value_of(*sole_) == word_->text ? std::string(r_.key_of(*sole_))
                                                                 : shell::normalize_program_name(word_->text);
        words_.push_back(std::move(*word_));
        word_.reset();
    }

    void note_quoted(char c) {
        if (c == '{' || c == '}' || c == ',') word_->quoted_brace_chars = true;
    }

    void add_word(const shell::ShellWord& word) {
        // The word as written, without its line continuations, for the
        // brace test.
        std::size_t at = word.begin;
        for (const shell::WordPart& part : r_.parts_of(word)) {
            if (part.kind == PartKind::Escaped && part.end == part.begin + 2 && r_.text[part.begin + 1] == '\n') {
                raw_.append(r_.view(at, part.begin));
                at = part.end;
            }
            add_part(word, part);
        }
        raw_.append(r_.view(at, word.end));
    }

    // Adds a part of the word: its decoding in the record, references
    // written as ${NAME}.
    void add_part(const shell::ShellWord& word, const shell::WordPart& part) {
        ProofWord& w = *word_;
        const std::string_view t = r_.text_of(part);
        const std::string_view value = r_.value_of(word, part);
        switch (part.kind) {
            case PartKind::Literal:
                for (const char c : t) {
                    if (part.quoted) {
                        note_quoted(c);
                    } else if (c == '~') {
                        if (w.text.empty()) {
                            w.leading_tilde = true;
                        } else if (w.text.back() == '=') {
                            w.dynamic = true;
                        }
                    } else if (c == '*' || c == '?' || (c == ']' && bracket_)) {
                        w.glob = true;
                    } else if (c == '[') {
                        bracket_ = true;
                    }
                    // A "$" that starts no reference: what it stands for is
                    // not known.
                    if (c == '$') w.dynamic = true;
                    w.text.push_back(c);
                }
                return;
            case PartKind::Escaped:
                // A line continuation vanishes; the escaped character is
                // quoted.
                if (t.size() == 2 && t[1] != '\n') note_quoted(t[1]);
                w.text.append(value);
                return;
            case PartKind::Single:
            case PartKind::AnsiC:
                for (const char c : value) note_quoted(c);
                w.text.append(value);
                if (part.kind == PartKind::AnsiC) w.ansi_c_quoted = true;
                return;
            case PartKind::Double:
                // Its pieces follow it; the "$" of $"..." stands for what the
                // prover does not model.
                if (t.starts_with('$')) {
                    w.dynamic = true;
                    w.text.push_back('$');
                }
                return;
            case PartKind::Parameter:
                if (auto ref = parse_variable_reference(r_.text, part.begin); ref && ref->second == part.end) {
                    WordExpansion e;
                    e.name = ref->first;
                    e.command_start = static_cast<std::uint32_t>(offset_ + part.begin);
                    e.command_end = static_cast<std::uint32_t>(offset_ + part.end);
                    e.word_start = static_cast<std::uint32_t>(w.text.size());
                    w.text += "${";
                    w.text += ref->first;
                    w.text += "}";
                    e.word_end = static_cast<std::uint32_t>(w.text.size());
                    e.in_double_quotes = part.quoted;
                    w.expansions.push_back(std::move(e));
                    return;
                }
                w.dynamic = true;
                if (t.starts_with("${")) w.unmodeled_parameter = true;
                append_expansion(t);
                return;
            default:
                // Substitutions and arithmetic: what they give is not known.
                w.dynamic = true;
                append_expansion(t);
                return;
        }
    }

    // An expansion whose value is not known, as written.
    void append_expansion(std::string_view t) {
        ProofWord& w = *word_;
        const bool opening = w.text.empty();
        w.unknown.emplace_back(w.text.size(), w.text.size() + t.size());
        w.text.append(t);
        if (opening) w.opening_expansion_end = w.text.size();
    }

    const ShellRecord& r_;
    std::size_t offset_;
    std::optional<ProofWord> word_;
    std::vector<ProofWord> words_;
    std::string raw_;         // the current word as written, without line continuations
    const shell::ShellWord* sole_ = nullptr;  // the one record word the current word is made of
    bool item_seen_ = false;
    bool bracket_ = false;    // an unquoted "[" stood earlier in the word
};

}  // namespace

std::optional<std::pair<std::string, std::size_t>> parse_variable_reference(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size()) return std::nullopt;
    const char next = text[pos + 1];
    if (next == '{') {
        std::size_t end = pos + 2;
        while (end < text.size() && shell::is_name_char(text[end])) ++end;
        if (end == pos + 2 || end >= text.size() || text[end] != '}') return std::nullopt;
        return std::pair{std::string(text.substr(pos + 2, end - pos - 2)), end + 1};
    }
    if (shell::is_name_start_char(next)) {
        std::size_t end = pos + 2;
        while (end < text.size() && shell::is_name_char(text[end])) ++end;
        return std::pair{std::string(text.substr(pos + 1, end - pos - 1)), end};
    }
    return std::nullopt;
}

std::vector<ProofWord> proof_words(const shell::ShellRecord& record, const shell::ShellStatement& statement) {
    return Builder(record, 0).run(record.items_of(statement));
}

ProofWord proof_word(const shell::ShellRecord& record, const shell::ShellWord& word) {
    const std::uint32_t index = static_cast<std::uint32_t>(&word - record.words.data());
    auto words = Builder(record, 0).run({shell::StatementItem{true, index, word.begin, word.end}});
    return words.empty() ? ProofWord{} : std::move(words.front());
}

std::expected<std::vector<ProofWord>, shell::ReadFault> tokenize_shell_words(std::string_view statement,
                                                                             std::size_t offset) {
    const ShellRecord record =
        shell::read_shell_record(statement, shell::ShellDialect::Posix, {.keep_continuations = true});
    // A quote left open or an escape with nothing after it: the words cannot
    // be read.
    if (record.fault && (record.fault->reason == "unterminated single quote" ||
                         record.fault->reason == "unterminated double quote" ||
                         record.fault->reason == "escape character at the end"))
        return std::unexpected(*record.fault);
    // Every statement of the text's own level, in text order.
    std::vector<shell::StatementItem> items;
    for (const std::uint32_t scope : record.level_scopes(0))
        for (const std::uint32_t index : record.statements_in(scope)) {
            const auto own = record.items_of(record.statements[index]);
            items.insert(items.end(), own.begin(), own.end());
        }
    std::stable_sort(items.begin(), items.end(),
                     [](const shell::StatementItem& a, const shell::StatementItem& b) { return a.begin < b.begin; });
    return Builder(record, offset).run(items);
}

}  // namespace quor::guards
