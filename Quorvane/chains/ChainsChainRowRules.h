// The chain row's arithmetic, free of widgets: which insertion point the
// pointer selects, when the scroll hints show, when the strip takes a newly
// measured height, the row's opacity, and which enable notifications speak
// for the row's chain.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/base/UUID.h"

namespace qv {

struct Notification;

namespace chains {

inline constexpr double kStartingStripHeight = 44;
inline constexpr double kDisabledRowOpacity = 0.45;

// The first tool (by index) whose centre lies right of x; the tool count when
// none does, also before any centre is known.
std::int64_t insertIndex(const std::map<std::int64_t, double>& toolMidXs, double x, std::int64_t toolCount);

// At least 1 point more content beyond the right edge.
bool canScrollRight(double offset, double contentWidth, double visibleWidth);
bool canScrollLeft(double offset);

// The strip's next height, or none when the measured one is no change: a
// height of 0 or less, or one within 1 point of the current one.
std::optional<double> nextStripHeight(double current, double measured);

double rowOpacity(bool chainEnabled);

// The flag an enable notification carries for `anchor`: present only when
// it names that node and holds a Bool under "isEnabled".
std::optional<bool> enabledFlagFor(const Notification& notification, const UUID& anchor);

}  // namespace chains
}  // namespace qv
