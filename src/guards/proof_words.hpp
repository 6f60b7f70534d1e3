#pragma once
// The removal prover's words of POSIX shell statements, made from the
// words of the command's record: escapes and $'...' strings resolved (with
// the prover's own table), every $NAME / ${NAME} reference with its byte
// span in the whole command, and flags for the constructs whose value
// cannot be modelled. Also holds the brace expansion used to judge brace
// words. Purely lexical.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/brace_groups.hpp"
#include "shell/record.hpp"

namespace quor::guards {

// One recognised variable reference of a word, $NAME or ${NAME}. (12
// bytes, positions of 32 bits as the record's are: a word may be made of
// little more than references.) Its name is the NAME of the ${NAME} it
// stands as in its word's text (`ProofWord::name_of`).
struct WordExpansion {
    std::uint32_t command_start = 0;  // the "$" in the whole command
    std::uint32_t word_start = 0;     // the normalised ${NAME} in the word's text
    // (One 32-bit unit: a compiler that packs bit-fields by their type, as
    // Windows compilers do, packs them together only where the types agree.)
    std::uint32_t name_size : 30 = 0;
    std::uint32_t braced : 1 = false;  // written ${NAME}
    std::uint32_t in_double_quotes : 1 = false;

    // Just after the reference as written in the whole command.
    std::uint32_t command_end() const { return command_start + name_size + (braced ? 3 : 1); }
    // Just after the ${NAME} in the word's text.
    std::uint32_t word_end() const { return word_start + name_size + 3; }

    bool operator==(const WordExpansion&) const = default;
};

// Room for the characters and the rare fields of words: blocks that never
// move while it lives (a move of the arena keeps them), so that the words
// that point into them stay valid.
class WordArena {
   public:
    WordArena() = default;
    // (The arena moved from is left empty: it allocates in blocks of its own
    // again.)
    WordArena(WordArena&& other) noexcept { *this = std::move(other); }
    WordArena& operator=(WordArena&& other) noexcept {
        if (this != &other) {
            first_ = std::move(other.first_);
            more_ = std::move(other.more_);
            other.more_.clear();
            next_ = std::exchange(other.next_, nullptr);
            left_ = std::exchange(other.left_, 0);
            block_size_ = std::exchange(other.block_size_, 0);
        }
        return *this;
    }
    WordArena(const WordArena&) = delete;
    WordArena& operator=(const WordArena&) = delete;

    // `size` bytes aligned to `align` (at most 16).
    std::byte* allocate(std::size_t size, std::size_t align);

   private:
    // The first block, and those after it.
    std::unique_ptr<std::byte[]> first_;
    std::vector<std::unique_ptr<std::byte[]>> more_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t block_size_ = 0;
};

// One shell word as the shell sees it before expansion: quotes removed,
// escapes resolved, $'...' decoded, each reference written as ${NAME}.
// A word points into the storage of the list that holds it (`ProofWords`,
// `HeldProofWord`): a copy is valid while that storage lives. (A statement
// may hold a word for every two bytes of its text: the text, the key, the
// references and the unknown spans stand in that storage, the references
// and unknown spans only where the word has any.)
struct ProofWord {
    // A [begin, end) span of the word's text.
    using Span = std::pair<std::uint32_t, std::uint32_t>;

    std::string_view text() const { return {text_data(), text_size_}; }
    // Its program key (`normalize_program_name` of the text), worked out
    // once: the record's own where the word is one word of the record read
    // as bash decodes it.
    std::string_view key() const {
        return key_size_ == kKeyIsText ? text() : std::string_view(text_data() + text_size_, key_size_);
    }
    std::span<const WordExpansion> expansions() const;
    // Where the text holds an expansion whose value is not modelled (a
    // substitution, arithmetic, ${...} with an operator, $1, $@, ...), as
    // written, in order.
    std::span<const Span> unknown() const;
    // The end in the text of the substitution, arithmetic or unmodelled
    // parameter the word begins with; 0 when it begins with none.
    std::uint32_t opening_expansion_end() const {
        const auto spans = unknown();
        return !spans.empty() && spans.front().first == 0 ? spans.front().second : 0;
    }
    // The NAME of one of its references.
    std::string_view name_of(const WordExpansion& e) const {
        return text().substr(e.word_start + 2, e.name_size);
    }

   private:
    static constexpr std::uint32_t kKeyIsText = 0xFFFFFFFFu;
    // The storage: the text then the key (where it is not the text), after
    // the word's lists of references and unknown spans where it has any.
    const std::byte* data_ = nullptr;
    std::uint32_t text_size_ = 0;
    std::uint32_t key_size_ = kKeyIsText;

   public:
    // Where the word stands in the text it was read from (32 bits, as the
    // record's positions are).
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // What the record says the word is: the role of its first word (a
    // parenthesis opens a Reserved word, a redirection operator a Target),
    // Command where the command word stands in it.
    shell::WordRole role = shell::WordRole::Argument;
    // (The marks are bits.)
    bool dynamic : 1 = false;              // $( ), <( ), >( ), backquote, stray "$", brace group, "=~"
    bool unmodeled_parameter : 1 = false;  // "${" that is not a plain ${NAME}
    bool brace_expansion : 1 = false;      // bash expands a brace group of the word
    bool leading_tilde : 1 = false;        // text begins with an unquoted "~"
    bool ansi_c_quoted : 1 = false;        // holds a decoded $'...' string
    bool quoted_brace_chars : 1 = false;   // a "{", "}" or "," of the text was quoted or escaped
    bool glob : 1 = false;                 // an unquoted "*", "?" or "[...]": the shell may expand it
    // A redirection: it begins with a redirection operator, or is the
    // target of one that stands apart from it ("2>/dev/null", "> out").
    bool redirection : 1 = false;

    // The same text, key, references, unknown spans, positions and marks.
    bool operator==(const ProofWord& other) const;

    // A word with the positions, role and marks of `like` and the given
    // text, key, references and unknown spans, stored in `arena`.
    static ProofWord stored(WordArena& arena, const ProofWord& like, std::string_view text, std::string_view key,
                            std::span<const WordExpansion> expansions, std::span<const Span> unknown);
    // A word with the positions, role and marks of `like` whose text (its
    // key too) is `text`, where it stands: in storage that outlives the word.
    static ProofWord viewing(const ProofWord& like, std::string_view text);

   private:
    // The counts of the lists that stand before the text: in the word, or
    // where either is past 16 bits, in a header before the lists.
    struct Rare {
        std::uint32_t expansions = 0;
        std::uint32_t unknown = 0;
    };
    static constexpr std::uint32_t kFewLists = 0xFFFF;
    bool rare_ : 1 = false;  // the header stands first
    std::uint16_t expansion_count_ = 0;
    std::uint16_t unknown_count_ = 0;

    Rare rare() const {
        Rare r{expansion_count_, unknown_count_};
        if (rare_) std::memcpy(&r, data_, sizeof r);
        return r;
    }
    const std::byte* lists() const { return rare_ ? data_ + sizeof(Rare) : data_; }
    const char* text_data() const {
        if (!rare_ && expansion_count_ == 0 && unknown_count_ == 0) return reinterpret_cast<const char*>(data_);
        const Rare r = rare();
        const std::size_t lists_size = r.expansions * sizeof(WordExpansion) + r.unknown * sizeof(Span);
        return reinterpret_cast<const char*>(lists() + lists_size);
    }
};

inline std::span<const WordExpansion> ProofWord::expansions() const {
    const Rare r = rare();
    if (r.expansions == 0) return {};
    return {std::launder(reinterpret_cast<const WordExpansion*>(lists())), r.expansions};
}

inline std::span<const ProofWord::Span> ProofWord::unknown() const {
    const Rare r = rare();
    if (r.unknown == 0) return {};
    return {std::launder(reinterpret_cast<const Span*>(lists() + r.expansions * sizeof(WordExpansion))), r.unknown};
}

// The words of a statement and the storage they point into. It reads as a
// list of words (and stands for one where a `std::vector<ProofWord>` is
// asked for).
class ProofWords {
   public:
    ProofWords() = default;
    ProofWords(ProofWords&&) noexcept = default;
    ProofWords& operator=(ProofWords&&) noexcept = default;
    // A copy holds its own storage.
    ProofWords(const ProofWords& other);
    ProofWords& operator=(const ProofWords& other);

    // The same words.
    bool operator==(const ProofWords& other) const { return words_ == other.words_; }

    operator const std::vector<ProofWord>&() const { return words_; }
    const std::vector<ProofWord>& list() const { return words_; }
    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    const ProofWord& operator[](std::size_t i) const { return words_[i]; }
    const ProofWord& front() const { return words_.front(); }
    const ProofWord& back() const { return words_.back(); }
    auto begin() const { return words_.begin(); }
    auto end() const { return words_.end(); }

    void reserve(std::size_t n) { words_.reserve(n); }
    // Adds a word stored here (`ProofWord::stored`).
    void add(const ProofWord& like, std::string_view text, std::string_view key,
             std::span<const WordExpansion> expansions, std::span<const ProofWord::Span> unknown) {
        words_.push_back(ProofWord::stored(arena_, like, text, key, expansions, unknown));
    }
    // Adds a word that points where it points: its storage outlives these
    // words.
    void add_view(const ProofWord& word) { words_.push_back(word); }

   private:
    std::vector<ProofWord> words_;
    WordArena arena_;
};

// One word with the storage it points into.
class HeldProofWord {
   public:
    HeldProofWord() = default;
    HeldProofWord(HeldProofWord&&) noexcept = default;
    HeldProofWord& operator=(HeldProofWord&&) noexcept = default;
    // A copy holds its own storage.
    HeldProofWord(const HeldProofWord& other) : HeldProofWord(other.word_) {}
    HeldProofWord& operator=(const HeldProofWord& other) {
        if (this != &other) *this = HeldProofWord(other.word_);
        return *this;
    }
    // A copy of `word`, stored here.
    explicit HeldProofWord(const ProofWord& word)
        : word_(ProofWord::stored(arena_, word, word.text(), word.key(), word.expansions(), word.unknown())) {}
    // `like`'s positions, role and marks with the given text, key,
    // references and unknown spans.
    HeldProofWord(const ProofWord& like, std::string_view text, std::string_view key,
                  std::span<const WordExpansion> expansions, std::span<const ProofWord::Span> unknown)
        : word_(ProofWord::stored(arena_, like, text, key, expansions, unknown)) {}

    operator const ProofWord&() const { return word_; }
    const ProofWord& operator*() const { return word_; }
    const ProofWord* operator->() const { return &word_; }

   private:
    WordArena arena_;
    ProofWord word_;
};

// The words of one statement of a command's record, as the prover reads
// them: the record's words and the parenthesis and redirection tokens that
// stand next to each other with no blank between make one word; positions
// are those of the record's text. A word that is a word of the record as
// written, its own key, points into the record's text: the words are valid
// while the record lives (a copy of them holds its own).
ProofWords proof_words(const shell::ShellRecord& record, const shell::ShellStatement& statement);
// The prover's word of one word of the record.
HeldProofWord proof_word(const shell::ShellRecord& record, const shell::ShellWord& word);

// The same for a statement's text read on its own; `offset` is the
// statement's byte position in the whole command. The reason and position
// when a quote stays open or the statement ends in a backslash.
std::expected<ProofWords, shell::ReadFault> tokenize_shell_words(std::string_view statement, std::size_t offset);

// The variable reference ($NAME or ${NAME}) starting at the "$" at `pos`:
// its name and the position just after it.
std::optional<std::pair<std::string, std::size_t>> parse_variable_reference(std::string_view text, std::size_t pos);

using shell::expand_braces;
using shell::expands_brace_group;

}  // namespace quor::guards
