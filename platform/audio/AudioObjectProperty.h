// Text properties of an output device, asked by device id and four-character
// property selector, as the click player's device scan reads them. Answered
// from the output's own device listing; there are no other audio objects here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::audio {

class AudioOutput;

// The four characters big-endian in one number ("uid " is 0x75696420).
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kDeviceUIDProperty = fourCharCode("uid ");
inline constexpr std::uint32_t kObjectNameProperty = fourCharCode("lnam");

// The device's uid ("uid ") or name ("lnam"). None for any other selector, an
// id not in the current listing, or a listing that fails; never an empty
// stand-in for a missing value. It asks the output for its devices, so it
// belongs to the thread that controls the output (the main thread).
std::optional<std::string> audioObjectStringProperty(AudioOutput& output, std::uint32_t deviceID,
                                                     std::uint32_t selector);

}  // namespace qv::audio
