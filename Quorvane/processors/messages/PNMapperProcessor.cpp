#include "Quorvane/processors/messages/PNMapperProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv {

std::vector<std::uint8_t> PNMapperProcessorConfig::identityTable() {
    std::vector<std::uint8_t> table(128);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
    return table;
}

void PNMapperProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size < 2 || (event.bytes[0] & 0xF0) != 0xC0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t program = event.bytes[1];
    // A hand-edited table may be short: programs beyond it map to themselves.
    const std::uint8_t mapped = program < config->mapTable.size() ? config->mapTable[program] : program;
    chain.emit(MIDIEvent::shortMessage(event.bytes[0], safe::dataByte(mapped), 0, 2, event.timeStamp, event.isLast));
}

Result<ConfigData> PNMapperProcessor::encodeConfig(const PNMapperProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["mapTable"] = c.mapTable;
    return encodeConfigJson(j);
}

Result<PNMapperProcessorConfig> PNMapperProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto table = json::require<json::Json>(*j, "mapTable");
    if (!table) return table.error();
    if (!table->is_array()) return Result<PNMapperProcessorConfig>::failure("mapTable is not an array");
    PNMapperProcessorConfig c;
    c.mapTable.clear();
    for (const auto& entry : *table) {
        auto v = json::as<std::uint8_t>(entry);
        if (!v) return Result<PNMapperProcessorConfig>::failure("mapTable entry is not a byte");
        c.mapTable.push_back(*v);
    }
    return c;
}

}  // namespace qv
