/*
 * Turns a HID processor configuration into the bytes of a JSON text and back. Both functions must
 * use the same keys, since decoding looks up what encoding wrote. Decoding stops at the first step
 * that fails and returns that error.
 */
#include "Quorvane/processors/HIDProcessorConfig.h"

#include <string_view>

#include "platform/json/Json.h"

namespace qv {

Result<ConfigData> encodeHIDProcessorConfig(const HIDProcessorConfig& config) {
    json::Json o = json::Json::object();
    o["outputChannel"] = config.outputChannel;
    json::setOptional(o, "selectedDeviceName", config.selectedDeviceName);
    o["deadzoneCenter"] = config.deadzoneCenter;
    o["deadzoneRange"] = config.deadzoneRange;
    const std::string text = json::dump(o);
    return ConfigData(text.begin(), text.end());
}

Result<HIDProcessorConfig> decodeHIDProcessorConfig(const ConfigData& data) {
    // The bytes are viewed in place with their length, so they need no terminating zero.
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed) return parsed.error();
    auto channel = json::require<std::uint8_t>(*parsed, "outputChannel");
    if (!channel) return channel.error();
    auto name = json::optional<std::string>(*parsed, "selectedDeviceName");
    if (!name) return name.error();
    auto center = json::require<std::int64_t>(*parsed, "deadzoneCenter");
    if (!center) return center.error();
    auto range = json::require<std::int64_t>(*parsed, "deadzoneRange");
    if (!range) return range.error();
    // Filled by position: center and range share a type, so swapping them would still compile.
    return HIDProcessorConfig{*channel, *name, *center, *range};
}

}  // namespace qv
