// RegexSearch: whether an ICU regular expression finds a match anywhere in a
// UTF-8 text. Used for fixed patterns checked against outside text, so the
// match engine's work is capped: a search that would run past the cap (a
// pattern backtracking over a long line) reports no answer instead of stalling.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::text {

// Match-engine steps allowed per search, in ICU's time-limit units: ample for
// lines of ordinary length, and deterministic (counted, not timed).
inline constexpr std::int32_t kDefaultRegexStepLimit = 2000;

// True when `pattern` (ICU syntax, case-sensitive, "^" at the start of the
// text only) matches somewhere in `text`, false when it does not; none when
// the pattern does not compile or the search ran past its step limit.
std::optional<bool> regexFindsMatch(std::string_view pattern, std::string_view text,
                                    std::int32_t stepLimit = kDefaultRegexStepLimit);

}  // namespace qv::text
