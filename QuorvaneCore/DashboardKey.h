// DashboardKey: which endpoint and channel a live dashboard state belongs to.
#pragma once

#include <compare>
#include <cstddef>
#include <string>

namespace qv {

struct DashboardKey {
    std::string endpointName;  // display name of the endpoint the messages came from
    int channel = 0;           // zero-based MIDI channel 0..15; -1 is the endpoint's whole MPE view

    // "<name>:<channel>", for example "Keys:3".
    std::string id() const;
    // "<name> / MPE" for channel -1, otherwise "<name> / CH <channel + 1>".
    std::string displayLabel() const;

    // Names compare in NFC: one composed and one decomposed spelling of a
    // name are equal. Order: by name in code-point order, then channel.
    bool operator==(const DashboardKey& other) const;
    std::strong_ordering operator<=>(const DashboardKey& other) const;
};

}  // namespace qv

template <>
struct std::hash<qv::DashboardKey> {
    std::size_t operator()(const qv::DashboardKey& key) const noexcept;
};
