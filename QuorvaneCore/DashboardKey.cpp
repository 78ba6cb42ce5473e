#include "QuorvaneCore/DashboardKey.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "platform/base/HashCombine.h"
#include "platform/text/Normalization.h"

namespace qv {

std::string DashboardKey::id() const {
    return endpointName + ":" + std::to_string(channel);
}

std::string DashboardKey::displayLabel() const {
    if (channel == -1) return endpointName + " / MPE";
    return endpointName + " / CH " + std::to_string(channel + 1);
}

bool DashboardKey::operator==(const DashboardKey& other) const {
    return channel == other.channel &&
           (endpointName == other.endpointName || text::nfc(endpointName) == text::nfc(other.endpointName));
}

std::strong_ordering DashboardKey::operator<=>(const DashboardKey& other) const {
    // A name composed one way and the same name decomposed are one name. In
    // NFC, UTF-8 bytes compared unsigned follow the code points.
    if (endpointName != other.endpointName) {
        const std::string a = text::nfc(endpointName);
        const std::string b = text::nfc(other.endpointName);
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto ca = static_cast<unsigned char>(a[i]);
            const auto cb = static_cast<unsigned char>(b[i]);
            if (ca != cb) return ca <=> cb;
        }
        if (a.size() != b.size()) return a.size() <=> b.size();
    }
    return channel <=> other.channel;
}

}  // namespace qv

std::size_t std::hash<qv::DashboardKey>::operator()(const qv::DashboardKey& key) const noexcept {
    // Name first (as equality sees it), then channel.
    return qv::hashCombine(std::hash<std::string>{}(qv::text::nfc(key.endpointName)), std::hash<int>{}(key.channel));
}
