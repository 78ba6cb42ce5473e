// ActivityViewMode: which presentation an activity tab shows. Documents store
// the raw value under "viewMode".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace qv {

enum class ActivityViewMode { table, dashboard };

// "table" or "dashboard".
std::string_view rawValue(ActivityViewMode mode);
// Exact, case-sensitive match of a raw value; none for anything else.
std::optional<ActivityViewMode> activityViewModeFromRaw(std::string_view raw);

// The raw value as a JSON string.
std::string encodeActivityViewMode(ActivityViewMode mode);
// A JSON string holding a raw value; any other document is an error.
Result<ActivityViewMode> decodeActivityViewMode(std::string_view json);

}  // namespace qv
