/*
 * Replaces the program number of a program change by a table lookup and emits any other event as
 * it came. Status, and with it the channel, time stamp and isLast are kept.
 */
#include "Quorvane/processors/messages/PNMapperProcessor.h"

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {

std::vector<std::uint8_t> PNMapperProcessorConfig::identityTable() {
    std::vector<std::uint8_t> table(128);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
    return table;
}

void PNMapperProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The size test comes first because bytes[1] is read below.
    if (event.size < 2 || (event.bytes[0] & 0xF0) != 0xC0) {
        chain.emit(event);
        return;
    }
    // One snapshot serves both the length check and the lookup, so a configuration change in
    // between cannot swap the table. With mapTable[5] = 12, C2 05 becomes C2 0C; with a four-entry
    // table it stays C2 05.
    const auto config = configSnapshot();
    const std::uint8_t program = event.bytes[1];
    // A hand-edited table may be short: programs beyond it map to themselves.
    const std::uint8_t mapped = program < config->mapTable.size() ? config->mapTable[program] : program;
    chain.emit(MIDIEvent::shortMessage(event.bytes[0], safe::dataByte(mapped), 0, 2, event.timeStamp, event.isLast));
}

namespace {

const ConfigCodec<PNMapperProcessorConfig>& pNMapperCodec() {
    static const ConfigCodec<PNMapperProcessorConfig> codec{
        byteListConfigField<&PNMapperProcessorConfig::mapTable>("mapTable").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> PNMapperProcessor::encodeConfig(const PNMapperProcessorConfig& c) const {
    return pNMapperCodec().encode(c);
}

Result<PNMapperProcessorConfig> PNMapperProcessor::decodeConfig(const ConfigData& data) const {
    return pNMapperCodec().decode(data);
}

}  // namespace qv
