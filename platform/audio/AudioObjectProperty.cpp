/*
 * Finds a device by id in a fresh listing and returns its uid or name.
 */
#include "platform/audio/AudioObjectProperty.h"

#include "platform/audio/AudioOutput.h"

namespace qv::audio {

std::optional<std::string> audioObjectStringProperty(AudioOutput& output, std::uint32_t deviceID,
                                                     std::uint32_t selector) {
    // Checked before the listing, so an unsupported selector costs no device query.
    if (selector != kDeviceUIDProperty && selector != kObjectNameProperty) return std::nullopt;
    auto devices = output.outputDevices();
    if (!devices) return std::nullopt;
    for (const OutputDeviceInfo& device : *devices) {
        if (device.id != deviceID) continue;
        // Only two selectors get this far, so anything but the uid means the name.
        return selector == kDeviceUIDProperty ? device.uid : device.name;
    }
    return std::nullopt;
}

}  // namespace qv::audio
