// Rule patterns: the input's first part (parts are cut at NUL bytes) as a
// glob and as a regular expression, matched against the other parts.

#include "fuzz_input.hpp"
#include "rules/rule_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = quor::fuzz::parts(quor::fuzz::as_text(data, size));
    (void)quor::rules::translate_glob(parts.front());
    for (const bool is_regex : {false, true}) {
        (void)quor::rules::rule_pattern_expression(parts.front(), is_regex);
        const auto pattern = quor::rules::compile_rule_pattern(parts.front(), is_regex);
        if (!pattern) continue;
        for (std::size_t i = 1; i < parts.size(); ++i) (void)pattern->matches(parts[i]);
    }
    return 0;
}
