/*
 * Converts the HID node's configuration to and from JSON through one shared codec.
 */
#include "Quorvane/processors/messages/HIDProcessorConfig.h"

#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ConfigCodec<HIDProcessorConfig>& hidCodec() {
    using C = HIDProcessorConfig;
    // Built on the first call and reused. The order of the fields is the order of the written
    // keys, and a missing required key makes decoding fail.
    static const ConfigCodec<C> codec{
        configField<&C::outputChannel>("outputChannel").required(),
        configField<&C::selectedDeviceName>("selectedDeviceName"),
        configField<&C::deadzoneCenter>("deadzoneCenter").required(),
        configField<&C::deadzoneRange>("deadzoneRange").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> encodeHIDProcessorConfig(const HIDProcessorConfig& config) {
    return hidCodec().encode(config);
}

Result<HIDProcessorConfig> decodeHIDProcessorConfig(const ConfigData& data) {
    return hidCodec().decode(data);
}

}  // namespace qv
