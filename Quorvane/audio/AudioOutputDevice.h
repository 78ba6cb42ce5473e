// AudioOutputDevice: one audio output of the machine as the click player lists
// it. The id identifies the record; the uid persists and is what settings store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/HashCombine.h"

namespace qv {

struct AudioOutputDevice {
    std::uint32_t id = 0;
    std::string uid;
    std::string name;
    bool operator==(const AudioOutputDevice&) const = default;
};

}  // namespace qv

template <>
struct std::hash<qv::AudioOutputDevice> {
    std::size_t operator()(const qv::AudioOutputDevice& d) const noexcept {
        std::size_t h = std::hash<std::uint32_t>{}(d.id);
        h = qv::hashCombine(h, std::hash<std::string>{}(d.uid));
        return qv::hashCombine(h, std::hash<std::string>{}(d.name));
    }
};
