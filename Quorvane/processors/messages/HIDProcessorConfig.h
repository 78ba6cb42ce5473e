// The configuration of a HID node, as the HID tool keeps it in its
// lock-guarded box and as the HID monitor reads and writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ConfigData.h"
#include "platform/base/Result.h"

namespace qv {

struct HIDProcessorConfig {
    std::uint8_t outputChannel = 0;
    std::optional<std::string> selectedDeviceName;  // a device's display name
    std::int64_t deadzoneCenter = 64;
    std::int64_t deadzoneRange = 5;  // half-width; below 1: no dead zone

    bool operator==(const HIDProcessorConfig&) const = default;
};

// The HID processor's configRef. The monitor holds it weakly; a processor
// hands it out with shared_ptr's aliasing constructor, so the weak reference
// expires with the processor itself.
using HIDProcessorConfigBox = AtomicReference<HIDProcessorConfig>;

// JSON with the field names as keys, "selectedDeviceName" only when set.
Result<ConfigData> encodeHIDProcessorConfig(const HIDProcessorConfig& config);
Result<HIDProcessorConfig> decodeHIDProcessorConfig(const ConfigData& data);

}  // namespace qv
