// Deadlines for the tools that schedule their own work on the tool timers.
// Stored delays may be anything: the arithmetic saturates, so an absurd
// delay waits (practically) for ever instead of wrapping round to "now".
#pragma once

#include <cstdint>
#include <limits>

#include "platform/clock/HostClock.h"

namespace qv::sequencing {

inline constexpr std::uint64_t kNanosPerMilli = 1'000'000;

// Whole milliseconds as nanoseconds, saturating.
constexpr std::uint64_t millisToNanos(std::uint64_t ms) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return ms > kMax / kNanosPerMilli ? kMax : ms * kNanosPerMilli;
}

// The host time `nanos` from now, saturating.
inline clock::HostTime deadlineAfter(std::uint64_t nanos) {
    const clock::HostTime now = clock::hostTimeNow();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return nanos > kMax - now ? kMax : now + clock::nanosToHostTime(nanos);
}

}  // namespace qv::sequencing
