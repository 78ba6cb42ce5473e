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

namespace {

// What a name compares as: a well-formed name composed (one name however it is
// spelt), any other by its own bytes, which keeps two ill-formed names apart
// where their U+FFFD replacements would meet. Those sort after the well-formed.
struct ComparableName {
    bool wellFormed;
    std::string text;
};

ComparableName comparable(const std::string& name) {
    if (text::isWellFormedUtf8(name)) return {true, text::nfc(name)};
    return {false, name};
}

}  // namespace

bool DashboardKey::operator==(const DashboardKey& other) const {
    if (channel != other.channel) return false;
    if (endpointName == other.endpointName) return true;
    const auto a = comparable(endpointName), b = comparable(other.endpointName);
    return a.wellFormed == b.wellFormed && a.text == b.text;
}

std::strong_ordering DashboardKey::operator<=>(const DashboardKey& other) const {
    // In NFC, UTF-8 bytes compared unsigned follow the code points.
    if (endpointName != other.endpointName) {
        const auto a = comparable(endpointName), b = comparable(other.endpointName);
        if (a.wellFormed != b.wellFormed)
            return a.wellFormed ? std::strong_ordering::less : std::strong_ordering::greater;
        const std::size_t n = std::min(a.text.size(), b.text.size());
        for (std::size_t i = 0; i < n; ++i) {
            const auto ca = static_cast<unsigned char>(a.text[i]);
            const auto cb = static_cast<unsigned char>(b.text[i]);
            if (ca != cb) return ca <=> cb;
        }
        if (a.text.size() != b.text.size()) return a.text.size() <=> b.text.size();
    }
    return channel <=> other.channel;
}

}  // namespace qv

std::size_t std::hash<qv::DashboardKey>::operator()(const qv::DashboardKey& key) const noexcept {
    // Name first (as equality sees it), then channel.
    return qv::hashCombine(std::hash<std::string>{}(qv::comparable(key.endpointName).text),
                           std::hash<int>{}(key.channel));
}
