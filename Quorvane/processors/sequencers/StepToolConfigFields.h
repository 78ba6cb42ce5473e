// The transport switches every clock-stepped tool (note sequencer, CC
// sequencer, bounce arp) keeps, as fields of its configuration table, in the
// order they are written. Include only from .cpp files: it pulls in the JSON
// library.
#pragma once

#include <vector>

#include "Quorvane/processors/ConfigCodec.h"

namespace qv::steptools {

template <typename Config>
std::vector<ConfigField<Config>> transportFields() {
    return {
        configField<&Config::isArmed>("isArmed").required(),
        configField<&Config::resetOnStart>("resetOnStart").required(),
        configField<&Config::forwardClock>("forwardClock").required(),
        configField<&Config::forwardInput>("forwardInput").required(),
    };
}

// Records are stored normalised, so every reader sees them in range.
template <typename Config>
std::optional<Error> normalizeAfterDecode(const json::Json&, Config& config) {
    config = Config::normalized(config);
    return std::nullopt;
}

// A clock-stepped tool's codec: its own fields, the transport switches, then
// any fields written after them; records are normalized once decoded.
template <typename Config>
ConfigCodec<Config> stepToolCodec(std::vector<ConfigField<Config>> own, std::vector<ConfigField<Config>> after = {}) {
    return ConfigCodec<Config>{joinConfigFields<Config>({std::move(own), transportFields<Config>(), std::move(after)}),
                               &normalizeAfterDecode<Config>};
}

// Records are written normalized, so a stored value out of range never
// reaches a document.
template <typename Config>
Result<ConfigData> encodeNormalized(const ConfigCodec<Config>& codec, const Config& stored) {
    return codec.encode(Config::normalized(stored));
}

}  // namespace qv::steptools
