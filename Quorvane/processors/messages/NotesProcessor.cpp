/*
 * Converts the note's configuration to and from its saved record, using one codec for both
 * directions so that they agree on the key; its single field, text, is marked required.
 */
#include "Quorvane/processors/messages/NotesProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<NotesProcessorConfig>& notesCodec() {
    static const ConfigCodec<NotesProcessorConfig> codec{
        configField<&NotesProcessorConfig::text>("text").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> NotesProcessor::encodeConfig(const NotesProcessorConfig& config) const {
    return notesCodec().encode(config);
}

Result<NotesProcessorConfig> NotesProcessor::decodeConfig(const ConfigData& data) const {
    return notesCodec().decode(data);
}

}  // namespace qv
