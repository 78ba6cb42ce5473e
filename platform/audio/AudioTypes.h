// Value types of the audio output layer: the one stream format we play
// (44,100 Hz, mono, 32-bit float), sample buffers and output device records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::audio {

inline constexpr double kSampleRate = 44'100.0;
inline constexpr unsigned kChannelCount = 1;

// Mono samples at kSampleRate; one sample per frame.
struct PCMBuffer {
    std::vector<float> samples;

    std::size_t frameLength() const { return samples.size(); }
    bool operator==(const PCMBuffer&) const = default;
};

struct OutputDeviceInfo {
    std::uint32_t id = 0;              // stable for a uid (derived from it)
    std::string uid;                   // the name the device is opened by
    std::string name;                  // for display
    std::uint32_t outputChannels = 0;  // 0: the device cannot play
    bool operator==(const OutputDeviceInfo&) const = default;
};

// A 32-bit id derived from a uid (FNV-1a), so the same device keeps its id
// across listings and runs.
std::uint32_t deviceIDForUID(const std::string& uid);

}  // namespace qv::audio
