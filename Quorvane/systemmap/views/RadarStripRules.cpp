/*
 * Turns the route table into a sorted chip list and a chip's heat into opacities.
 */
#include "Quorvane/systemmap/views/RadarStripRules.h"

#include <algorithm>

namespace qv::radar {

std::vector<RouteChip> selectChips(const std::unordered_map<RouteKey, RouteState>& routes) {
    std::vector<RouteChip> chips;
    for (const auto& [key, state] : routes)
        if (state.heat > kMinimumHeat) chips.push_back({key, key.sourceEndpointName, key.destEndpointName, state.heat});
    std::stable_sort(chips.begin(), chips.end(),
                     [](const RouteChip& a, const RouteChip& b) { return a.sourceName < b.sourceName; });
    return chips;
}

ChipTints chipTints(double heat) {
    // Crossing 0.3 makes the line jump from 0.1 to about 0.32, while the fill uses one formula on
    // both sides and stays continuous.
    if (heat > kHotHeat) return {0.9, heat * 0.4 + 0.2, heat * 0.6 + 0.3, heat * 0.08, heat * 0.25 + 0.15};
    return {0.3, 0.1, 0.15, heat * 0.08, 0.08};
}

}  // namespace qv::radar
