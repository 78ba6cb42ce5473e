/*
 * Stateless decisions for a chain row: each function answers from its arguments alone, so the
 * caller keeps the offset, the current height and the tool centres between calls.
 */
#include "Quorvane/chains/ChainsChainRowRules.h"

#include <any>
#include <cmath>
#include <string>

#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/notify/NotificationCenter.h"

namespace qv::chains {

// Returns the map's key, not a position: with centres {0: 100, 2: 300} and x = 150 the answer is
// 2.
std::int64_t insertIndex(const std::map<std::int64_t, double>& toolMidXs, double x, std::int64_t toolCount) {
    // The map is ordered by tool index already.
    for (const auto& [index, mid] : toolMidXs)
        if (mid > x) return index;
    return toolCount;
}

bool canScrollRight(double offset, double contentWidth, double visibleWidth) {
    return contentWidth - 1 > offset + visibleWidth;
}

bool canScrollLeft(double offset) {
    return offset > 1;
}

std::optional<double> nextStripHeight(double current, double measured) {
    // The negated comparisons also turn away NaN, which fails both tests.
    if (!(measured > 0) || !(std::abs(current - measured) > 1)) return std::nullopt;
    return measured;
}

double rowOpacity(bool chainEnabled) {
    return chainEnabled ? 1.0 : kDisabledRowOpacity;
}

std::optional<bool> enabledFlagFor(const Notification& notification, const UUID& anchor) {
    // The node id travels in the user info: our notifications' object is a
    // sender address, not a value.
    const auto node = notification.userInfo.find(std::string(kMIDILearnBindingsNodeIDKey));
    const auto flag = notification.userInfo.find("isEnabled");
    if (node == notification.userInfo.end() || flag == notification.userInfo.end()) return std::nullopt;
    // The pointer form of any_cast yields null on a type mismatch instead of throwing, and the
    // type must match exactly.
    const auto* id = std::any_cast<UUID>(&node->second);
    const auto* enabled = std::any_cast<bool>(&flag->second);
    if (!id || !enabled || *id != anchor) return std::nullopt;
    return *enabled;
}

}  // namespace qv::chains
