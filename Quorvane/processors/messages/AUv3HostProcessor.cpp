/*
 * Converts the host node's configuration to and from JSON through two field tables, one nested in
 * the other. encodeConfig and decodeConfig both run the same table, so a key added there is
 * written and read alike. The component kind has its own read and write functions because it needs
 * a check against the known numbers.
 */
#include "Quorvane/processors/messages/AUv3HostProcessor.h"

#include <string>

#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {
namespace {

const ConfigCodec<AUv3ComponentDescriptor>& auv3DescriptorCodec() {
    using Descriptor = AUv3ComponentDescriptor;
    // Every descriptor key is required, so a selected component with one missing is refused whole.
    static const ConfigCodec<Descriptor> codec{
        configField<&Descriptor::componentType>("componentType").required(),
        configField<&Descriptor::componentSubType>("componentSubType").required(),
        configField<&Descriptor::componentManufacturer>("componentManufacturer").required(),
        configField<&Descriptor::componentFlags>("componentFlags").required(),
        configField<&Descriptor::componentFlagsMask>("componentFlagsMask").required(),
        configField<&Descriptor::name>("name").required(),
        configField<&Descriptor::manufacturerName>("manufacturerName").required(),
    };
    return codec;
}

// The kind is stored as its number; one the tool does not know is refused by name.
std::optional<Error> readAUv3Kind(AUv3HostProcessorConfig& c, const json::Json& value,
                                  const ConfigField<AUv3HostProcessorConfig>& field) {
    auto kind = json::as<std::int64_t>(value);
    if (!kind) return config_codec::keyError("wrong type", field.key);
    // The check comes before the cast, which would accept any number: 3 is refused here rather
    // than stored as a kind without a name.
    if (*kind < 0 || *kind > 2) return Error{"unknown componentKind " + std::to_string(*kind)};
    c.componentKind = static_cast<AUv3ComponentKind>(*kind);
    return std::nullopt;
}

void writeAUv3Kind(const AUv3HostProcessorConfig& c, json::Json& o, std::string_view key) {
    o[std::string(key)] = static_cast<std::int64_t>(c.componentKind);
}

const ConfigCodec<AUv3HostProcessorConfig>& auv3HostCodec() {
    using Config = AUv3HostProcessorConfig;
    // selectedComponent alone is not required, since a node may have none chosen; the key is then
    // left out of the record.
    static const ConfigCodec<Config> codec{
        customConfigField<Config>("componentKind", &readAUv3Kind, &writeAUv3Kind).required(),
        nestedConfigField<&Config::selectedComponent, &auv3DescriptorCodec>("selectedComponent"),
        configField<&Config::isLoaded>("isLoaded").required(),
        configField<&Config::showEmbeddedView>("showEmbeddedView").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> AUv3HostProcessor::encodeConfig(const AUv3HostProcessorConfig& config) const {
    return auv3HostCodec().encode(config);
}

Result<AUv3HostProcessorConfig> AUv3HostProcessor::decodeConfig(const ConfigData& data) const {
    return auv3HostCodec().decode(data);
}

}  // namespace qv
