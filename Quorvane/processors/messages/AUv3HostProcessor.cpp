#include "Quorvane/processors/messages/AUv3HostProcessor.h"

#include "Quorvane/engine/ConfigJson.h"

namespace qv {
namespace {

json::Json encodeDescriptor(const AUv3ComponentDescriptor& d) {
    json::Json o = json::Json::object();
    o["componentType"] = d.componentType;
    o["componentSubType"] = d.componentSubType;
    o["componentManufacturer"] = d.componentManufacturer;
    o["componentFlags"] = d.componentFlags;
    o["componentFlagsMask"] = d.componentFlagsMask;
    o["name"] = d.name;
    o["manufacturerName"] = d.manufacturerName;
    return o;
}

Result<AUv3ComponentDescriptor> decodeDescriptor(const json::Json& o) {
    AUv3ComponentDescriptor d;
    std::optional<Error> failure;
    auto read = [&](auto& field, const char* key) {
        if (failure) return;
        auto value = json::require<std::remove_reference_t<decltype(field)>>(o, key);
        if (value)
            field = *value;
        else
            failure = value.error();
    };
    read(d.componentType, "componentType");
    read(d.componentSubType, "componentSubType");
    read(d.componentManufacturer, "componentManufacturer");
    read(d.componentFlags, "componentFlags");
    read(d.componentFlagsMask, "componentFlagsMask");
    read(d.name, "name");
    read(d.manufacturerName, "manufacturerName");
    if (failure) return *failure;
    return d;
}

}  // namespace

Result<ConfigData> AUv3HostProcessor::encodeConfig(const AUv3HostProcessorConfig& config) const {
    json::Json o = json::Json::object();
    o["componentKind"] = static_cast<std::int64_t>(config.componentKind);
    if (config.selectedComponent) o["selectedComponent"] = encodeDescriptor(*config.selectedComponent);
    o["isLoaded"] = config.isLoaded;
    o["showEmbeddedView"] = config.showEmbeddedView;
    return encodeConfigJson(o);
}

Result<AUv3HostProcessorConfig> AUv3HostProcessor::decodeConfig(const ConfigData& data) const {
    auto o = decodeConfigJson(data);
    if (!o) return o.error();
    auto kind = json::require<std::int64_t>(*o, "componentKind");
    if (!kind) return kind.error();
    if (*kind < 0 || *kind > 2) return Error{"unknown componentKind " + std::to_string(*kind)};
    AUv3HostProcessorConfig config;
    config.componentKind = static_cast<AUv3ComponentKind>(*kind);
    if (auto it = o->find("selectedComponent"); it != o->end() && !it->is_null()) {
        auto descriptor = decodeDescriptor(*it);
        if (!descriptor) return descriptor.error();
        config.selectedComponent = *descriptor;
    }
    auto loaded = json::require<bool>(*o, "isLoaded");
    if (!loaded) return loaded.error();
    auto show = json::require<bool>(*o, "showEmbeddedView");
    if (!show) return show.error();
    config.isLoaded = *loaded;
    config.showEmbeddedView = *show;
    return config;
}

}  // namespace qv
