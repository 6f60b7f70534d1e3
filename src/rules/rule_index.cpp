#include "rules/rule_index.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "base/text.hpp"
#include "rules/rule_pattern.hpp"

namespace quor::rules {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// FNV-1a over the text with ASCII letters lower-cased: a plain pattern and
// every program key it matches hash alike.
std::uint64_t folded_hash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        hash ^= (byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Whether two wrapper lists are looked through alike: both empty, or both
// holding the same names.
bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() != b.empty()) return false;
    const auto within = [](const std::vector<std::string>& names, const std::vector<std::string>& other) {
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(other.begin(), other.end(), name) != other.end();
        });
    };
    return within(a, b) && within(b, a);
}

}  // namespace

IndexedBadCommands::IndexedBadCommands(const std::vector<BadCommandRule>& rules) : rules_(&rules) {
    // The keys of the keyed rules, in rule order: the program `match` names
    // and the programs the passthrough prefixes name (an exempted statement
    // leaves a note). A rule with a pattern that is no plain name is tried
    // always.
    keyed_.reserve(rules.size());
    // The first wrapper lists met, as written: rules mostly share a few, and
    // a list equal to one of them needs no closer look.
    constexpr std::size_t kListsRemembered = 16;
    std::vector<const std::vector<std::string>*> lists_met;
    for (std::size_t position = 0; position < rules.size(); ++position) {
        const BadCommandRule& rule = rules[position];
        const auto plain_text = [&rule](const std::string& text) { return is_plain_pattern(text, rule.is_regex); };
        const auto& prefixes = rule.passthrough_prefixes;
        const bool plain = plain_text(rule.match) && std::all_of(prefixes.begin(), prefixes.end(), plain_text);
        if (!plain) {
            // Its patterns go into the set: its program pattern and every
            // passthrough prefix (an exempting prefix leaves a note).
            bool added = patterns_.add(rule.match, rule.is_regex, position);
            for (const auto& prefix : prefixes) added = added && patterns_.add(prefix, rule.is_regex, position);
            if (added) {
                patterned_.push_back(position);
            } else {
                always_.push_back(position);
                continue;
            }
        } else {
            const std::size_t first = keyed_.size();
            keyed_.push_back(Keyed{rule.match, position});
            for (const auto& prefix : prefixes) {
                // Once each: a prefix may name the program.
                if (std::none_of(keyed_.begin() + static_cast<std::ptrdiff_t>(first), keyed_.end(),
                                 [&](const Keyed& k) { return ascii_iequals(k.text, prefix); }))
                    keyed_.push_back(Keyed{prefix, position});
            }
        }
        if (std::any_of(lists_met.begin(), lists_met.end(),
                        [&](const std::vector<std::string>* met) { return *met == rule.through_wrappers; }))
            continue;
        if (lists_met.size() < kListsRemembered) lists_met.push_back(&rule.through_wrappers);
        if (std::any_of(wrapper_lists_.begin(), wrapper_lists_.end(),
                        [&](const std::vector<std::string>& kept) { return same_names(kept, rule.through_wrappers); }))
            continue;
        auto& list = wrapper_lists_.emplace_back(rule.through_wrappers);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    // The keys into buckets by their hash, each bucket in rule order.
    const std::size_t buckets = std::bit_ceil(std::max<std::size_t>(keyed_.size(), 1));
    mask_ = buckets - 1;
    bucket_starts_.assign(buckets + 1, 0);
    std::vector<std::size_t> bucket_of(keyed_.size());
    for (std::size_t i = 0; i < keyed_.size(); ++i) {
        bucket_of[i] = folded_hash(keyed_[i].text) & mask_;
        ++bucket_starts_[bucket_of[i] + 1];
    }
    for (std::size_t b = 0; b < buckets; ++b) bucket_starts_[b + 1] += bucket_starts_[b];
    std::vector<std::size_t> next(bucket_starts_.begin(), bucket_starts_.end() - 1);
    by_bucket_.resize(keyed_.size());
    for (std::size_t i = 0; i < keyed_.size(); ++i) by_bucket_[next[bucket_of[i]]++] = i;
}

void IndexedBadCommands::candidates(const std::vector<std::string>& keys, std::vector<std::size_t>& out) const {
    out = always_;
    std::size_t runs = always_.empty() ? 0 : 1;
    const auto run_added = [&](std::size_t size) {
        if (out.size() != size) ++runs;
    };

    // The rules with patterns that match a key.
    if (!patterned_.empty()) {
        std::call_once(patterns_compiled_, [this] { patterns_usable_ = patterns_.compile(); });
        bool answered = patterns_usable_;
        for (const auto& key : keys) {
            if (!answered) break;
            const std::size_t size = out.size();
            answered = patterns_.matching(key, out);
            if (answered) {
                // The set gives its matches in no order.
                std::sort(out.begin() + static_cast<std::ptrdiff_t>(size), out.end());
                run_added(size);
            }
        }
        if (!answered) {
            const std::size_t size = out.size();
            out.insert(out.end(), patterned_.begin(), patterned_.end());
            run_added(size);
        }
    }

    // The keyed rules of the keys.
    if (!std::all_of(keys.begin(), keys.end(), [](const std::string& key) { return is_ascii(key); })) {
        const std::size_t size = out.size();
        for (const Keyed& entry : keyed_) out.push_back(entry.position);
        run_added(size);
    } else {
        for (const auto& key : keys) {
            const std::size_t bucket = folded_hash(key) & mask_;
            const std::size_t size = out.size();
            for (std::size_t i = bucket_starts_[bucket]; i < bucket_starts_[bucket + 1]; ++i) {
                const Keyed& entry = keyed_[by_bucket_[i]];
                if (ascii_iequals(entry.text, key)) out.push_back(entry.position);
            }
            run_added(size);
        }
    }
    // Each run is in order already; runs merged may repeat a rule.
    if (runs > 1 || (runs == 1 && std::adjacent_find(out.begin(), out.end()) != out.end())) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

}  // namespace quor::rules
