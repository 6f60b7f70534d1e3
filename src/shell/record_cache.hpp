#pragma once
// The records of the scripts one evaluation reads inside a command (a -c
// body, an eval body or a trap's action, a script fed to a shell, a
// backquoted text bash reads again with its backslashes taken off): each
// text is read once, by whichever check asks first, and the record is handed
// to every other check that reads the same text.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/dialect.hpp"
#include "shell/record.hpp"

namespace quor::shell {

class RecordCache {
   public:
    // The cache holds records while their texts together stay within
    // `bound` bytes; past it the records held longest are let go (a caller
    // keeps the ones it holds), so a command that holds many scripts costs
    // no more memory than reading each afresh.
    static constexpr std::size_t kDefaultBound = 256 * 1024;
    explicit RecordCache(std::size_t bound = kDefaultBound) : bound_(bound) {}

    // The record of `text` as `read_shell_record(text, dialect)` reads it.
    std::shared_ptr<const ShellRecord> read(std::string_view text, ShellDialect dialect = ShellDialect::Posix);

    // The record of a text, handed over for its taker alone to hold (who
    // may let its lists go, `let_go_of_lists`): the one the cache holds of
    // a text past the bound, which it holds no more, or one read anew. None
    // when another holder shares the record, or for a text within the bound
    // that the cache holds (the checks that read it share it).
    std::shared_ptr<ShellRecord> take(std::string_view text, ShellDialect dialect = ShellDialect::Posix);

   private:
    // Whether `last_` is the record of `text` in the dialect of `tag`.
    bool holds_last(std::string_view text, char tag) const;

    std::size_t bound_;
    std::size_t held_ = 0;  // the bytes of the texts held
    // Keyed by the dialect's number and the text.
    std::unordered_map<std::string, std::shared_ptr<const ShellRecord>> records_;
    // The keys, oldest first from `oldest_`.
    std::vector<std::string> order_;
    std::size_t oldest_ = 0;
    // The last text past the bound and its record: the checks that read a
    // script one after the other (its proof, then its evaluation) share one
    // reading of it, and no text past the bound is hashed.
    std::string last_key_;
    std::shared_ptr<ShellRecord> last_;
};

}  // namespace quor::shell
