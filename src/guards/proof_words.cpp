#include "guards/proof_words.hpp"

#include <algorithm>
#include <cstring>
#include <new>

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
    // `own_text`: every word holds its own text (the record does not outlive
    // the words).
    Builder(const ShellRecord& r, std::size_t offset, bool own_text = false)
        : r_(r), offset_(offset), own_text_(own_text) {}

    ProofWords run(std::span<const shell::StatementItem> items) {
        // (At most a word for each item: a statement may hold many.)
        words_.reserve(items.size());
        std::size_t end = 0;
        for (const shell::StatementItem& item : items) {
            if (!open_ || item.begin != end) emit();
            if (!open_) {
                begin_word();
                word_.begin = static_cast<std::uint32_t>(offset_ + item.begin);
                word_.redirection = item.word ? r_.words[item.index].redirection != shell::kNoIndex
                                              : r_.tokens[item.index].op == shell::Op::Redirection;
                word_.role = item.word           ? r_.words[item.index].role
                             : word_.redirection ? shell::WordRole::Target
                                                 : shell::WordRole::Reserved;
            }
            if (item.word && r_.words[item.index].role == shell::WordRole::Command)
                word_.role = shell::WordRole::Command;
            word_.end = static_cast<std::uint32_t>(offset_ + item.end);
            if (item.word) {
                // One word of the record, decoded as the record decodes it.
                sole_ = item_seen_ ? nullptr : &r_.words[item.index];
                item_seen_ = true;
                add_word(r_.words[item.index]);
            } else {
                sole_ = nullptr;
                item_seen_ = true;
                const std::string_view op = r_.view(item.begin, item.end);
                text_.append(op);
                raw_.append(op);
            }
            end = item.end;
        }
        emit();
        return std::move(words_);
    }

   private:
    void begin_word() {
        open_ = true;
        word_ = ProofWord{};
        text_.clear();
        expansions_.clear();
        unknown_.clear();
        raw_.clear();
        bracket_ = false;
        sole_ = nullptr;
        item_seen_ = false;
    }

    void emit() {
        if (!open_) return;
        open_ = false;
        // (Most words hold no "{": passed over where they stand.)
        if (std::find(raw_.begin(), raw_.end(), '{') != raw_.end() && shell::expands_brace_group(raw_)) {
            word_.dynamic = true;
            word_.brace_expansion = true;
        }
        // A word of the record as written (its decoding is its text) has the
        // record's key where the record worked it out; neither a key nor the
        // decoding of a word is asked of the record, which would keep it.
        const bool as_written = sole_ && sole_->as_written && r_.text_of(*sole_) == text_;
        std::string made;
        const std::string_view key =
            as_written && sole_->key_known ? r_.key_of(*sole_) : shell::program_key(text_, made);
        // Its own key: the record's text.
        if (as_written && !own_text_ && key == text_ && expansions_.empty() && unknown_.empty()) {
            words_.add_view(ProofWord::viewing(word_, r_.text_of(*sole_)));
            return;
        }
        words_.add(word_, text_, key, expansions_, unknown_);
    }

    void note_quoted(char c) {
        if (c == '{' || c == '}' || c == ',') word_.quoted_brace_chars = true;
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
        ProofWord& w = word_;
        const std::string_view t = r_.text_of(part);
        const std::string_view value = r_.value_of(word, part);
        switch (part.kind) {
            case PartKind::Literal:
                for (const char c : t) {
                    if (part.quoted) {
                        note_quoted(c);
                    } else if (c == '~') {
                        if (text_.empty()) {
                            w.leading_tilde = true;
                        } else if (text_.back() == '=') {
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
                    text_.push_back(c);
                }
                return;
            case PartKind::Escaped:
                // A line continuation vanishes; the escaped character is
                // quoted.
                if (t.size() == 2 && t[1] != '\n') note_quoted(t[1]);
                text_.append(value);
                return;
            case PartKind::Single:
            case PartKind::AnsiC:
                for (const char c : value) note_quoted(c);
                text_.append(value);
                if (part.kind == PartKind::AnsiC) w.ansi_c_quoted = true;
                return;
            case PartKind::Double:
                // Its pieces follow it; the "$" of $"..." stands for what the
                // prover does not model.
                if (t.starts_with('$')) {
                    w.dynamic = true;
                    text_.push_back('$');
                }
                return;
            case PartKind::Parameter:
                if (auto ref = parse_variable_reference(r_.text, part.begin); ref && ref->second == part.end) {
                    WordExpansion e;
                    e.command_start = static_cast<std::uint32_t>(offset_ + part.begin);
                    e.word_start = static_cast<std::uint32_t>(text_.size());
                    e.name_size = static_cast<std::uint32_t>(ref->first.size());
                    e.braced = t.starts_with("${");
                    e.in_double_quotes = part.quoted;
                    text_ += "${";
                    text_ += ref->first;
                    text_ += "}";
                    expansions_.push_back(e);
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
        const auto at = static_cast<std::uint32_t>(text_.size());
        unknown_.emplace_back(at, static_cast<std::uint32_t>(at + t.size()));
        text_.append(t);
    }

    const ShellRecord& r_;
    std::size_t offset_;
    bool own_text_;
    ProofWords words_;
    // The word being read: its positions, role and marks, its text, its
    // references and unknown spans (kept from word to word, cleared).
    bool open_ = false;
    ProofWord word_;
    std::string text_;
    std::vector<WordExpansion> expansions_;
    std::vector<ProofWord::Span> unknown_;
    std::string raw_;         // the current word as written, without line continuations
    const shell::ShellWord* sole_ = nullptr;  // the one record word the current word is made of
    bool item_seen_ = false;
    bool bracket_ = false;    // an unquoted "[" stood earlier in the word
};

}  // namespace

static_assert(sizeof(ProofWord) <= 32, "a statement may hold a word for every two bytes of its text");
static_assert(sizeof(WordExpansion) == 12);

std::byte* WordArena::allocate(std::size_t size, std::size_t align) {
    std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
    if (!next_ || pad + size > left_) {
        // Blocks grow to 64 KiB as the words come: a word or two keep a
        // small one, a long statement few.
        constexpr std::size_t kFirst = 128;
        constexpr std::size_t kLargest = std::size_t{1} << 16;
        block_size_ = block_size_ == 0 ? kFirst : std::min(block_size_ * 2, kLargest);
        const std::size_t bytes = std::max(block_size_, size);
        auto block = std::make_unique_for_overwrite<std::byte[]>(bytes);
        next_ = block.get();
        if (!first_) {
            first_ = std::move(block);
        } else {
            more_.push_back(std::move(block));
        }
        left_ = bytes;
        pad = 0;
    }
    std::byte* at = next_ + pad;
    next_ = at + size;
    left_ -= pad + size;
    return at;
}

bool ProofWord::operator==(const ProofWord& o) const {
    const auto same_spans = [](auto a, auto b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
    return text() == o.text() && key() == o.key() && same_spans(expansions(), o.expansions()) &&
           same_spans(unknown(), o.unknown()) && begin == o.begin && end == o.end && role == o.role &&
           dynamic == o.dynamic && unmodeled_parameter == o.unmodeled_parameter &&
           brace_expansion == o.brace_expansion && leading_tilde == o.leading_tilde &&
           ansi_c_quoted == o.ansi_c_quoted && quoted_brace_chars == o.quoted_brace_chars && glob == o.glob &&
           redirection == o.redirection;
}

ProofWord ProofWord::stored(WordArena& arena, const ProofWord& like, std::string_view text, std::string_view key,
                            std::span<const WordExpansion> expansions, std::span<const Span> unknown) {
    static_assert(alignof(WordExpansion) <= alignof(Rare) && alignof(Span) <= alignof(Rare));
    static_assert(sizeof(Rare) % alignof(WordExpansion) == 0 && sizeof(WordExpansion) % alignof(Span) == 0);
    ProofWord w = like;
    const bool key_is_text = key == text;
    w.text_size_ = static_cast<std::uint32_t>(text.size());
    w.key_size_ = key_is_text ? kKeyIsText : static_cast<std::uint32_t>(key.size());
    // Counts of 16 bits stand in the word; larger ones in a header.
    w.rare_ = expansions.size() >= kFewLists || unknown.size() >= kFewLists;
    w.expansion_count_ = w.rare_ ? 0 : static_cast<std::uint16_t>(expansions.size());
    w.unknown_count_ = w.rare_ ? 0 : static_cast<std::uint16_t>(unknown.size());
    const std::size_t lists = (w.rare_ ? sizeof(Rare) : 0) + expansions.size() * sizeof(WordExpansion) +
                              unknown.size() * sizeof(Span);
    const std::size_t chars = text.size() + (key_is_text ? 0 : key.size());
    if (lists + chars == 0) {
        w.data_ = nullptr;
        return w;
    }
    std::byte* at = arena.allocate(lists + chars, lists > 0 ? alignof(Rare) : 1);
    w.data_ = at;
    if (w.rare_) {
        const Rare r{static_cast<std::uint32_t>(expansions.size()), static_cast<std::uint32_t>(unknown.size())};
        std::memcpy(at, &r, sizeof r);
        at += sizeof(Rare);
    }
    for (const WordExpansion& e : expansions) {
        ::new (static_cast<void*>(at)) WordExpansion(e);
        at += sizeof(WordExpansion);
    }
    for (const Span& s : unknown) {
        ::new (static_cast<void*>(at)) Span(s);
        at += sizeof(Span);
    }
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    if (!key_is_text && !key.empty()) std::memcpy(at + text.size(), key.data(), key.size());
    return w;
}

ProofWord ProofWord::viewing(const ProofWord& like, std::string_view text) {
    ProofWord w = like;
    w.data_ = reinterpret_cast<const std::byte*>(text.data());
    w.text_size_ = static_cast<std::uint32_t>(text.size());
    w.key_size_ = kKeyIsText;
    w.rare_ = false;
    w.expansion_count_ = 0;
    w.unknown_count_ = 0;
    return w;
}

ProofWords::ProofWords(const ProofWords& other) {
    words_.reserve(other.size());
    for (const ProofWord& w : other) add(w, w.text(), w.key(), w.expansions(), w.unknown());
}

ProofWords& ProofWords::operator=(const ProofWords& other) {
    if (this != &other) *this = ProofWords(other);
    return *this;
}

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

ProofWords proof_words(const shell::ShellRecord& record, const shell::ShellStatement& statement) {
    return Builder(record, 0).run(record.items_of(statement));
}

HeldProofWord proof_word(const shell::ShellRecord& record, const shell::ShellWord& word) {
    const std::uint32_t index = static_cast<std::uint32_t>(&word - record.words.data());
    const shell::StatementItem item{true, index, word.begin, word.end};
    const ProofWords words = Builder(record, 0).run(std::span(&item, 1));
    return words.empty() ? HeldProofWord{} : HeldProofWord(words.front());
}

std::expected<ProofWords, shell::ReadFault> tokenize_shell_words(std::string_view statement, std::size_t offset) {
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
    return Builder(record, offset, true).run(items);
}

}  // namespace quor::guards
