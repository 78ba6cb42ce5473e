/*
 * Picks one number out of the events that match a filter and publishes it, while the events
 * themselves travel on untouched. process checks each event of two or more bytes against one
 * config snapshot, stores the field in reading_, notifies listeners and then emits the event, so
 * listeners hear of the value first. An event that does not match leaves the last reading in
 * place.
 */
#include "Quorvane/processors/messages/DataReaderProcessor.h"

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {

namespace {

// Filter 4 reads byte 1, so the caller must have checked for at least two bytes, as process does.
bool matches(const DataReaderProcessorConfig& c, const MIDIEvent& e) {
    const std::uint8_t high = e.bytes[0] & 0xF0;
    switch (c.filter) {
        case 0:
            return true;
        case 1:
            return high == 0x90 && e.size == 3 && e.bytes[2] > 0;
        case 2:
            // A note-on with velocity 0 is a release: 0x90 60 0 matches here and fails filter 1.
            return high == 0x80 || (high == 0x90 && e.size == 3 && e.bytes[2] == 0);
        case 3:
            return high == 0xB0;
        case 4:
            return high == 0xB0 && e.bytes[1] == c.specificCC;
        default:
            return false;
    }
}

}  // namespace

void DataReaderProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size >= 2) {
        const auto config = configSnapshot();
        if (matches(*config, event)) {
            double value = 0;
            switch (config->field) {
                case 0:
                    value = event.bytes[1];
                    break;
                case 1:
                    // A two-byte message, such as a program change, reads as 0 and is still
                    // announced.
                    value = event.size > 2 ? event.bytes[2] : 0;
                    break;
                case 2:
                    value = event.bytes[0] & 0x0F;
                    break;
                default:
                    break;
            }
            // Stored before the notification, so a listener that calls currentValue from its
            // callback does not get the previous reading.
            reading_.store(value, std::memory_order_release);
            notifyValueChanged(value);
        }
    }
    chain.emit(event);
}

namespace {

// Older documents name the field and the filter; anything unreadable means the first.
constexpr std::string_view kDataReaderFieldNames[] = {"dataByte1", "dataByte2", "channel"};
// The position of a name is its code, so "noteOff" is 2; reordering the list would change what
// stored names mean.
constexpr std::string_view kDataReaderFilterNames[] = {"any", "noteOn", "noteOff", "cc", "specificCC"};

const ConfigCodec<DataReaderProcessorConfig>& dataReaderCodec() {
    using C = DataReaderProcessorConfig;
    static const ConfigCodec<C> codec{
        codeConfigField<&C::field, kDataReaderFieldNames, std::int64_t{0}>("field"),
        codeConfigField<&C::filter, kDataReaderFilterNames, std::int64_t{0}>("filter"),
        configField<&C::specificCC>("specificCC"),
    };
    return codec;
}

}  // namespace

Result<ConfigData> DataReaderProcessor::encodeConfig(const DataReaderProcessorConfig& c) const {
    return dataReaderCodec().encode(c);
}

Result<DataReaderProcessorConfig> DataReaderProcessor::decodeConfig(const ConfigData& data) const {
    return dataReaderCodec().decode(data);
}

}  // namespace qv
