/*
 * Runs one bounded ICU regex search, where an empty result means no answer (a bad pattern or a
 * search cut short) and false means no match was found.
 */
#include "platform/text/RegexSearch.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace qv::text {

std::optional<bool> regexFindsMatch(std::string_view pattern, std::string_view text, std::int32_t stepLimit) {
    UErrorCode status = U_ZERO_ERROR;
    const auto pat =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pat, 0, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    // The matcher refers to this string without copying it, so it must outlive the matcher.
    const auto subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    // ICU takes 0 as no limit, so zero and negative values become 1.
    matcher->setTimeLimit(stepLimit > 0 ? stepLimit : 1, status);
    if (U_FAILURE(status)) return std::nullopt;
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) return std::nullopt;
    return found;
}

}  // namespace qv::text
