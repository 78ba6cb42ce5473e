#include "platform/ui/core/Animation.h"

#include <cmath>

namespace qv::ui {

std::optional<double> Animation::valueAt(double time) const {
    if (!(duration > 0) || std::isnan(time) || time < beginTime) return std::nullopt;
    const double cycle = autoreverses ? 2 * duration : duration;
    const double elapsed = time - beginTime;
    if (!std::isinf(repeatCount) && elapsed >= cycle * std::max(repeatCount, 0.0)) return std::nullopt;
    double phase = std::fmod(elapsed, cycle) / duration;  // 0...2 with autoreverse
    if (phase > 1) phase = 2 - phase;
    if (timing == Timing::easeInEaseOut) phase = phase * phase * (3 - 2 * phase);
    return from + (to - from) * phase;
}

const Animation* AnimationSet::find(const std::string& key) const {
    const auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : &it->second;
}

std::vector<std::string> AnimationSet::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, animation] : animations_) out.push_back(key);
    return out;
}

double AnimationSet::value(Animation::Property property, double base, double time) const {
    double result = base;
    for (const auto& [key, animation] : animations_) {
        if (animation.property != property) continue;
        if (auto v = animation.valueAt(time)) result = *v;
    }
    return result;
}

}  // namespace qv::ui
