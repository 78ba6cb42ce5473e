// The radar strip's rules, free of Qt: which routes become chips and in which
// order, and the opacities of a chip's tints by its heat.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Quorvane/systemmap/SystemMapTypes.h"

namespace qv::radar {

inline constexpr double kStripHeight = 44;
inline constexpr double kMinimumHeat = 0.01;  // strictly above it a route is shown
inline constexpr double kHotHeat = 0.3;       // strictly above it a route is hot

struct RouteChip {
    RouteKey key;
    std::string sourceName;
    std::string destName;
    double heat = 0;
    bool operator==(const RouteChip&) const = default;
};

// The routes whose heat is above 0.01, sorted by source name alone with a
// stable sort (routes of one source keep the map's order).
std::vector<RouteChip> selectChips(const std::unordered_map<RouteKey, RouteState>& routes);

struct ChipTints {
    double dots = 0;
    double line = 0;
    double chevron = 0;
    double fill = 0;
    double border = 0;
    bool operator==(const ChipTints&) const = default;
};
ChipTints chipTints(double heat);

}  // namespace qv::radar
