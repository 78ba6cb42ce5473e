/*
 * Rewrites messages of one kind as another, keeping channel, time stamp and batch flag. process
 * first decides whether the event matches the input type and, for controllers, the chosen number;
 * a mismatch goes out as it came. A match may first send the original as a duplicate, and then its
 * data bytes are mapped by output type, with a separate table for pitch bend. duplicated_ carries
 * note state from one event to the next, so it must be consulted before the early return for
 * mismatches.
 */
#include "Quorvane/processors/messages/EventConverterProcessor.h"

#include <array>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {

const std::array<ValuePort, 2> kEventConverterPorts{{
    {"inputCC", "Input CC #", {0, 127}},
    {"outputCC", "Output CC #", {0, 127}},
}};

// Note-on and note-off share code 0, so a converter for notes handles both ends of a note. An
// unknown code matches nothing and the event passes through.
bool matches(std::int64_t inputType, std::uint8_t high) {
    switch (inputType) {
        case 0:
            return high == 0x80 || high == 0x90;
        case 1:
            return high == 0xB0;
        case 2:
            return high == 0xA0;
        case 3:
            return high == 0xD0;
        case 4:
            return high == 0xE0;
        case 5:
            return high == 0xC0;
        default:
            return false;
    }
}

// Outside the table a converter makes a note on with zero data.
std::uint8_t outputNibble(std::int64_t outputType) {
    switch (outputType) {
        case 1:
            return 0xB0;
        case 2:
            return 0xA0;
        case 3:
            return 0xD0;
        case 4:
            return 0xE0;
        case 5:
            return 0xC0;
        default:
            return 0x90;
    }
}

}  // namespace

std::span<const ValuePort> EventConverterProcessor::valuePorts() const {
    return kEventConverterPorts;
}

void EventConverterProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues, portID, value);
}

void EventConverterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size < 2) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues.snapshot();
    const EventConverterProcessorConfig& c = *config;
    const std::uint8_t s = event.bytes[0];
    const std::uint8_t high = s & 0xF0;
    // The masks keep both values in seven bits, and a two-byte message counts as having a second
    // byte of 0.
    const std::uint8_t d1 = event.bytes[1] & 0x7F;
    const std::uint8_t d2 = event.size > 2 ? event.bytes[2] & 0x7F : 0;

    bool match = s < 0xF0 && matches(c.inputType, high);
    // Input controller 0 stands for any controller, so 0 cannot be used to pick out controller 0
    // alone. The number set on the port is looked up by name, with the stored one handed in as the
    // fallback.
    if (match && c.inputType == 1) {
        const auto inputCC = live::clampedByte(*live, "inputCC", 127, c.inputCC);
        match = inputCC == 0 || inputCC == d1;
    }
    // A note that left unchanged (not converted, or duplicated) ends
    // unchanged too, whatever the settings say by its note-off.
    const bool unchanged = duplicated_.passes(event, !match || c.duplicate);
    if (!match) {
        chain.emit(event);
        return;
    }
    // The converted event follows and carries the end of the batch; leaving the flag on the copy
    // would end the batch before it.
    if (unchanged) {
        MIDIEvent copy = event;
        copy.isLast = false;
        chain.emit(copy);
    }

    const auto outputCC =
        static_cast<std::uint8_t>(live::clampedByte(*live, "outputCC", 127, safe::dataByte(c.outputCC)));
    // The exchange happens once here, so the tables below can use x and y without asking for it
    // again. Cases that read d1, d2 or v directly are not affected by it.
    const std::uint8_t x = c.exchange ? d2 : d1;
    const std::uint8_t y = c.exchange ? d1 : d2;
    std::uint8_t out1 = 0, out2 = 0;
    std::int64_t size = 3;
    // A bend is one 14-bit number split over two bytes, low part first, so swapping its halves
    // would make no sense as a value. The upper part alone gives the 7-bit outputs: the centre
    // position, 0xE0 0 64, becomes 64.
    if (high == 0xE0) {
        const std::uint8_t v = d2;  // the upper seven bits of the bend
        switch (c.outputType) {
            case 0:
                out1 = v, out2 = v;
                break;
            case 1:
                out1 = outputCC, out2 = v;
                break;
            case 2:
                out1 = x, out2 = v;
                break;
            case 3:
                out1 = v, size = 2;
                break;
            case 4:
                // Bend to bend copies both halves, so the full 14-bit precision is kept.
                out1 = d1, out2 = d2;
                break;
            case 5:
                // A program change is two bytes long; out2 stays 0 and is not part of the message.
                out1 = v, size = 2;
                break;
            default:
                break;
        }
    } else {
        switch (c.outputType) {
            case 0:
                out1 = x, out2 = y;
                break;
            case 1:
                out1 = outputCC, out2 = y;
                break;
            case 2:
                out1 = x, out2 = y;
                break;
            case 3:
                out1 = y, size = 2;
                break;
            case 4: {
                // ×129 spreads a 7-bit value over the full 14-bit range.
                const int source = (high == 0xD0 || high == 0xC0) ? d1 : y;
                // 64 * 129 = 8256, which splits into 64 and 64, and 127 * 129 = 16383 gives 127
                // and 127, the top of the range. Channel pressure and program change hold their
                // value in the first byte, so for them d1 is used whatever the exchange setting.
                const int w = source * 129;
                out1 = static_cast<std::uint8_t>(w & 0x7F);
                out2 = static_cast<std::uint8_t>((w >> 7) & 0x7F);
                break;
            }
            case 5:
                out1 = x, size = 2;
                break;
            default:
                break;
        }
    }
    // Only the kind of message changes; the low four bits keep the channel, so 0xB3 converted to a
    // note becomes 0x93.
    const auto status = static_cast<std::uint8_t>(outputNibble(c.outputType) | (s & 0x0F));
    chain.emit(MIDIEvent::shortMessage(status, out1, out2, size, event.timeStamp, event.isLast));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<EventConverterProcessorConfig>& eventConverterCodec() {
    // One static codec serves both directions, which keeps the written and the expected keys in
    // step. It is built on the first call.
    static const ConfigCodec<EventConverterProcessorConfig> codec{
        configField<&EventConverterProcessorConfig::inputType>("inputType").required(),
        configField<&EventConverterProcessorConfig::outputType>("outputType").required(),
        configField<&EventConverterProcessorConfig::inputCC>("inputCC").required(),
        configField<&EventConverterProcessorConfig::outputCC>("outputCC").required(),
        configField<&EventConverterProcessorConfig::duplicate>("duplicate").required(),
        configField<&EventConverterProcessorConfig::exchange>("exchange").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> EventConverterProcessor::encodeConfig(const EventConverterProcessorConfig& config) const {
    return eventConverterCodec().encode(config);
}

Result<EventConverterProcessorConfig> EventConverterProcessor::decodeConfig(const ConfigData& data) const {
    return eventConverterCodec().decode(data);
}

}  // namespace qv
