#include "rules/rule_pattern.hpp"

#include <mutex>
#include <unordered_map>

#include <re2/re2.h>
#include <re2/set.h>

#include "base/text.hpp"

namespace quor::rules {

bool CompiledPattern::matches(std::string_view text) const {
    return expression_ && RE2::PartialMatch(re2::StringPiece(text), *expression_);
}

namespace {

// The characters a glob gives a meaning to, and those a regular expression
// does; a pattern free of its mode's characters is a plain text.
constexpr std::string_view kGlobSpecials = "*?[]";
constexpr std::string_view kGlobSetSpecials = "[]";
constexpr std::string_view kRegexSpecials = "\\.+*?()[]{}|^$";

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The bytes a plain text may hold in each mode: ASCII, less the mode's
// special characters. One look-up a byte: a run indexes thousands of rules.
struct PlainBytes {
    bool glob[256] = {};
    bool regex[256] = {};

    constexpr PlainBytes() {
        for (int c = 0; c < 0x80; ++c) {
            glob[c] = kGlobSpecials.find(static_cast<char>(c)) == std::string_view::npos;
            regex[c] = kRegexSpecials.find(static_cast<char>(c)) == std::string_view::npos;
        }
    }
};
constexpr PlainBytes kPlainBytes;

// A plain ASCII text within the bound: it matches exactly the texts equal to
// it in ASCII letter case, whenever the text is ASCII too (the case folding
// of the expression adds only non-ASCII letters).
bool is_plain_ascii_text(std::string_view pattern, bool is_regex) {
    if (pattern.size() > kPlainPatternBound) return false;
    const bool* plain = is_regex ? kPlainBytes.regex : kPlainBytes.glob;
    for (const char c : pattern)
        if (!plain[static_cast<unsigned char>(c)]) return false;
    return true;
}

}  // namespace

bool rule_pattern_surely_compiles(std::string_view pattern, bool is_regex) {
    if (pattern.size() > kPlainPatternBound || !is_valid_utf8(pattern)) return false;
    return pattern.find_first_of(is_regex ? kRegexSpecials : kGlobSetSpecials) == std::string_view::npos;
}

std::expected<void, std::string> check_rule_pattern(std::string_view pattern, bool is_regex) {
    if (rule_pattern_surely_compiles(pattern, is_regex)) return {};
    auto compiled = compile_rule_pattern(pattern, is_regex);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return {};
}

bool is_plain_pattern(std::string_view pattern, bool is_regex) { return is_plain_ascii_text(pattern, is_regex); }

std::expected<bool, std::string> match_rule_pattern(std::string_view pattern, bool is_regex, std::string_view text) {
    if (is_plain_ascii_text(pattern, is_regex) && is_ascii(text)) return ascii_iequals(pattern, text);
    auto compiled = compile_rule_pattern(pattern, is_regex);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return compiled->matches(text);
}

std::expected<std::string, std::string> translate_glob(std::string_view glob) {
    std::string out;
    out.reserve(glob.size() * 2);
    std::size_t depth = 0;
    std::size_t pos = 0;
    while (pos < glob.size()) {
        const auto step = utf8_step(glob, pos);
        const std::string_view ch = glob.substr(pos, step.length);
        pos += step.length;
        if (ch == "[") {
            out += '[';
            ++depth;
            // Only the character right after the bracket can negate the set.
            if (pos < glob.size() && glob[pos] == '!') {
                out += '^';
                ++pos;
            }
            continue;
        }
        if (ch == "]") {
            if (depth == 0) return std::unexpected(std::string("unmatched ']' in glob pattern"));
            out += ']';
            --depth;
            continue;
        }
        if (depth > 0) {
            out += ch;  // set members are copied as written
            continue;
        }
        if (ch == "*") {
            out += ".*";
        } else if (ch == "?") {
            out += '.';
        } else if (ch.size() == 1 && std::string_view("\\.+^$(){}|").find(ch[0]) != std::string_view::npos) {
            out += '\\';
            out += ch;
        } else {
            out += ch;
        }
    }
    if (depth > 0) return std::unexpected(std::string("unmatched '[' in glob pattern"));
    return out;
}

std::expected<std::string, std::string> rule_pattern_expression(std::string_view pattern, bool is_regex) {
    std::string body;
    if (is_regex) {
        body.assign(pattern);
    } else {
        auto translated = translate_glob(pattern);
        if (!translated) return std::unexpected(std::move(translated.error()));
        body = std::move(*translated);
    }
    return "(?i)^(?:" + body + ")$";
}

namespace {

struct CompiledEntry {
    std::shared_ptr<const re2::RE2> expression;
    std::string error;
};

// The patterns compiled in this run, by expression text. Rules are few and
// a run is short, so entries are kept for the whole run.
class PatternCache {
public:
    std::expected<CompiledPattern, std::string> get(const std::string& expression) {
        std::lock_guard lock(mutex_);
        return get_locked(expression);
    }

    // By the pattern as a rule writes it: every statement tests the same
    // few patterns, so the translation is done once too.
    std::expected<CompiledPattern, std::string> get(std::string_view pattern, bool is_regex) {
        std::lock_guard lock(mutex_);
        key_.assign(1, is_regex ? 'r' : 'g');
        key_.append(pattern);
        if (const auto it = by_pattern_.find(key_); it != by_pattern_.end()) return it->second;
        auto expression = rule_pattern_expression(pattern, is_regex);
        auto result = expression ? get_locked(*expression)
                                 : std::expected<CompiledPattern, std::string>(std::unexpected(expression.error()));
        by_pattern_.emplace(key_, result);
        return result;
    }

private:
    std::expected<CompiledPattern, std::string> get_locked(const std::string& expression) {
        auto it = entries_.find(expression);
        if (it == entries_.end()) it = entries_.emplace(expression, compile(expression)).first;
        if (!it->second.expression) return std::unexpected(it->second.error);
        return CompiledPattern(it->second.expression);
    }

private:
    static CompiledEntry compile(const std::string& expression) {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_max_mem(kRulePatternMemoryBudget);
        auto compiled = std::make_shared<const re2::RE2>(expression, options);
        if (!compiled->ok()) return CompiledEntry{nullptr, compiled->error()};
        return CompiledEntry{std::move(compiled), {}};
    }

    std::mutex mutex_;
    std::unordered_map<std::string, CompiledEntry> entries_;
    std::unordered_map<std::string, std::expected<CompiledPattern, std::string>> by_pattern_;
    std::string key_;
};

// Never destroyed: tearing down every compiled program at exit is work
// nobody sees.
PatternCache& pattern_cache() {
    static PatternCache& cache = *new PatternCache;
    return cache;
}

}  // namespace

std::expected<CompiledPattern, std::string> compile_rule_pattern(std::string_view pattern, bool is_regex) {
    try {
        return pattern_cache().get(pattern, is_regex);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// The memory the set of all the configured patterns may use, its matching
// included: far more than one pattern's, as it holds them all.
constexpr std::int64_t kRulePatternSetMemoryBudget = 256 << 20;

struct RulePatternSet::Impl {
    Impl() : set(options(), RE2::UNANCHORED) {}
    static RE2::Options options() {
        RE2::Options out;
        out.set_log_errors(false);
        out.set_max_mem(kRulePatternSetMemoryBudget);
        return out;
    }
    RE2::Set set;
    std::vector<std::size_t> tags;  // by the index the set gives each pattern
    bool compiled = false;
};

RulePatternSet::RulePatternSet() : impl_(std::make_unique<Impl>()) {}
RulePatternSet::RulePatternSet(RulePatternSet&&) noexcept = default;
RulePatternSet& RulePatternSet::operator=(RulePatternSet&&) noexcept = default;
RulePatternSet::~RulePatternSet() = default;

bool RulePatternSet::add(std::string_view pattern, bool is_regex, std::size_t tag) {
    if (impl_->compiled) return false;
    const auto expression = rule_pattern_expression(pattern, is_regex);
    if (!expression) return false;
    const int index = impl_->set.Add(re2::StringPiece(*expression), nullptr);
    if (index < 0) return false;
    if (impl_->tags.size() <= static_cast<std::size_t>(index)) impl_->tags.resize(static_cast<std::size_t>(index) + 1);
    impl_->tags[static_cast<std::size_t>(index)] = tag;
    return true;
}

bool RulePatternSet::compile() {
    if (impl_->compiled) return true;
    impl_->compiled = !impl_->tags.empty() && impl_->set.Compile();
    return impl_->compiled;
}

bool RulePatternSet::matching(std::string_view text, std::vector<std::size_t>& tags) const {
    if (!impl_->compiled) return false;
    std::vector<int> found;
    RE2::Set::ErrorInfo error{};
    if (!impl_->set.Match(re2::StringPiece(text), &found, &error)) return error.kind == RE2::Set::kNoError;
    for (const int index : found) tags.push_back(impl_->tags[static_cast<std::size_t>(index)]);
    return true;
}

}  // namespace quor::rules
