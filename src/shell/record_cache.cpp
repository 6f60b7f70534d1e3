/*
 * Caches parsed shell records under a key made of a dialect digit followed by the text. Texts
 * within the bound go into a hash map, and a vector keeps their insertion order so the oldest can
 * be evicted first once the held bytes would pass the bound. A text longer than the bound is never
 * hashed: only the most recent one sits in a single slot, which `take` can hand over for exclusive
 * use.
 */
#include "shell/record_cache.hpp"

namespace quor::shell {

namespace {

// The dialect's mark at the head of a key.
char dialect_tag(ShellDialect dialect) { return static_cast<char>('0' + static_cast<int>(dialect)); }

// A text's key: the dialect's mark, then the text.
std::string key_of(char tag, std::string_view text) {
    std::string key;
    key.reserve(text.size() + 1);
    key.push_back(tag);
    key.append(text);
    return key;
}

}  // namespace

bool RecordCache::holds_last(std::string_view text, char tag) const {
    return last_ && last_key_.size() == text.size() + 1 && last_key_[0] == tag &&
           std::string_view(last_key_).substr(1) == text;
}

std::shared_ptr<ShellRecord> RecordCache::take(std::string_view text, ShellDialect dialect) {
    const char tag = dialect_tag(dialect);
    if (text.size() > bound_ && holds_last(text, tag)) {
        // A record still shared elsewhere is not handed out for its taker to change.
        if (last_.use_count() != 1) return nullptr;
        std::string().swap(last_key_);
        return std::move(last_);
    }
    if (text.size() <= bound_ && records_.contains(key_of(tag, text))) return nullptr;
    return std::make_shared<ShellRecord>(read_shell_record(text, dialect));
}

std::shared_ptr<const ShellRecord> RecordCache::read(std::string_view text, ShellDialect dialect) {
    const char tag = dialect_tag(dialect);
    if (text.size() > bound_) {
        if (holds_last(text, tag)) return last_;
        // Released first, so the previous large record is not kept alive while the new one is
        // read.
        last_.reset();
        auto record = std::make_shared<ShellRecord>(read_shell_record(text, dialect));
        last_key_ = key_of(tag, text);
        last_ = record;
        return record;
    }
    std::string key = key_of(tag, text);
    if (const auto found = records_.find(key); found != records_.end()) return found->second;
    auto record = std::make_shared<const ShellRecord>(read_shell_record(text, dialect));
    while (held_ + text.size() > bound_ && oldest_ < order_.size()) {
        // Each key is its text plus one tag byte, so this subtracts exactly what was added for
        // that text.
        held_ -= order_[oldest_].size() - 1;
        records_.erase(order_[oldest_]);
        ++oldest_;
    }
    // The front is erased only once evicted keys fill at least half of the vector. For example,
    // with 10 keys and `oldest_` at 5, the first 5 are erased in one step.
    if (oldest_ > 0 && oldest_ * 2 >= order_.size()) {
        order_.erase(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(oldest_));
        oldest_ = 0;
    }
    held_ += text.size();
    records_.emplace(key, record);
    order_.push_back(std::move(key));
    return record;
}

}  // namespace quor::shell
