/*
 * Stores the text of a note as a JSON object under the single key "text" and reads it back,
 * returning the error of whichever decoding step fails first.
 */
#include "Quorvane/processors/NotesProcessor.h"

#include "Quorvane/engine/ConfigJson.h"

namespace qv {

Result<ConfigData> NotesProcessor::encodeConfig(const NotesProcessorConfig& config) const {
    json::Json o = json::Json::object();
    o["text"] = config.text;
    return encodeConfigJson(o);
}

Result<NotesProcessorConfig> NotesProcessor::decodeConfig(const ConfigData& data) const {
    auto o = decodeConfigJson(data);
    if (!o) return o.error();
    auto text = json::require<std::string>(*o, "text");
    if (!text) return text.error();
    return NotesProcessorConfig{*text};
}

}  // namespace qv
