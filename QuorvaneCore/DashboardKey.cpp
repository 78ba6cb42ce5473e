#include "QuorvaneCore/DashboardKey.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/base/HashCombine.h"

namespace qv {

std::string DashboardKey::id() const {
    return endpointName + ":" + std::to_string(channel);
}

std::string DashboardKey::displayLabel() const {
    if (channel == -1) return endpointName + " / MPE";
    return endpointName + " / CH " + std::to_string(channel + 1);
}

std::strong_ordering DashboardKey::operator<=>(const DashboardKey& other) const {
    // std::string compares chars, which may be signed; compare as unsigned bytes so
    // that non-ASCII names sort by code point.
    const std::string_view a = endpointName;
    const std::string_view b = other.endpointName;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca <=> cb;
    }
    if (a.size() != b.size()) return a.size() <=> b.size();
    return channel <=> other.channel;
}

}  // namespace qv

std::size_t std::hash<qv::DashboardKey>::operator()(const qv::DashboardKey& key) const noexcept {
    // Name first, then channel.
    return qv::hashCombine(std::hash<std::string>{}(key.endpointName), std::hash<int>{}(key.channel));
}
