/*
 * Replaces data bytes of passing MIDI messages with random draws while status, time stamp and
 * length stay as they came. Every event works from one snapshot of the settings; live values may
 * override the ends of the note and velocity ranges, while the controller and pressure ranges come
 * from the settings alone. A sounding note-on is filed in held_ under its incoming channel and
 * note before it is sent, and the matching note-off looks up there which note to end. Normal and
 * bypassed processing share that memory, so switching between them, or changing the settings,
 * leaves no random note hanging; reset empties it.
 */
#include "Quorvane/processors/notes/RandomizerProcessor.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

// The velocity ports offer 0, but process limits live velocity ends to 1..127, so an override of 0
// acts as 1.
const std::array<ValuePort, 4> kRandomizerPorts{
    ValuePort{"noteMin", "Note Min", {0.0, 127.0}},
    ValuePort{"noteMax", "Note Max", {0.0, 127.0}},
    ValuePort{"velocityMin", "Vel Min", {0.0, 127.0}},
    ValuePort{"velocityMax", "Vel Max", {0.0, 127.0}},
};

// A live override limited to lo..hi and cut to an integer; the configured end otherwise.
int end(const LiveValueMap& live, std::string_view port, int configured, double lo, double hi) {
    const auto value = finiteLiveValue(live, port);
    // An absent, NaN or infinite override lands here, so the configured end applies.
    if (!value) return configured;
    // Limiting comes before the cast because converting a double outside int's range is undefined.
    // 300 becomes 127 and 64.9 becomes 64, not 65.
    return static_cast<int>(std::trunc(safe::clamp(*value, lo, hi)));
}

}  // namespace

RandomizerProcessor::RandomizerProcessor(RandomSource random)
    : ConfiguredProcessor(ToolType::randomizer), random_(std::move(random)) {}

std::span<const ValuePort> RandomizerProcessor::valuePorts() const {
    return kRandomizerPorts;
}

void RandomizerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues_, value, portID);
}

// After this, a note-off for a note still sounding finds no record and passes with its own note
// number. Live overrides are kept.
void RandomizerProcessor::reset() {
    held_.clear();
}

// Works on the same memory as process, so a note randomised before the bypass still ends on the
// note that was sent.
void RandomizerProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    notetools::bypassThroughMemory(held_, event, chain);
}

// Limits both ends to 127 first, then sorts them: 72 and 48 draw from 48..72, while 255 and 200
// both become 127 and give 127.
int RandomizerProcessor::drawUnordered(int a, int b) {
    a = std::min(a, 127);
    b = std::min(b, 127);
    return random_.between(std::min(a, b), std::max(a, b));
}

// Limits the ends before comparing them, so 255 and 130 both become 127 and give 127. A maximum
// below the minimum is not swapped: 100 and 20 give 100.
int RandomizerProcessor::drawOrdered(int lo, int hi) {
    lo = std::min(lo, 127);
    hi = std::min(hi, 127);
    return hi < lo ? lo : random_.between(lo, hi);
}

void RandomizerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The branches below read bytes[1], so one-byte messages such as clock must leave here.
    if (event.size < 2) return chain.emit(event);
    // One snapshot serves the whole event, so both ends of a range come from the same settings
    // even if new ones are imported meanwhile.
    const auto config = configSnapshot();
    const auto live = liveValues_.snapshot();
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t kind = status & 0xF0;
    const auto emit3 = [&](std::uint8_t d1, std::uint8_t d2) {
        chain.emit(threeByteEvent(status, d1, d2, event.timeStamp, event.isLast));
    };

    // A note-on with velocity 0 is a note-off in MIDI; it falls through to the release branch
    // below and must not draw a note.
    if (event.size == 3 && kind == 0x90 && event.bytes[2] != 0) {
        std::uint8_t note = event.bytes[1];
        std::uint8_t velocity = event.bytes[2];
        if (config->randomizeNote) {
            const int lo = end(*live, "noteMin", config->noteMin, 0, 127);
            const int hi = end(*live, "noteMax", config->noteMax, 0, 127);
            note = safe::dataByte(drawUnordered(lo, hi));
        }
        notetools::StartedNotes<1> press;
        press.add(status & 0x0F, note);
        // Filed under the incoming note, since that is what the note-off will carry: if 60 was
        // sent as 72, the record for 60 holds 72. Note-offs for an older press handed back by the
        // memory go out here, ahead of the new note-on.
        held_.pressed(notetools::noteKey(status, event.bytes[1]), press,
                      [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
        if (config->randomizeVelocity) {
            // The lower limit is 1 for live ends because a note-on sent with velocity 0 would end
            // the note instead of starting it.
            const int lo = end(*live, "velocityMin", config->velocityMin, 1, 127);
            const int hi = end(*live, "velocityMax", config->velocityMax, 1, 127);
            velocity = safe::dataByte(drawUnordered(lo, hi));
        }
        return emit3(note, velocity);
    }
    // A three-byte 0x90 that gets this far has velocity 0. Presses of one key are released newest
    // first; without a record, or with only two bytes, the message passes unchanged.
    if (kind == 0x80 || (event.size == 3 && kind == 0x90)) {
        if (event.size == 3)
            if (auto press = held_.releasedNewest(notetools::noteKey(status, event.bytes[1])))
                return notetools::emitNoteOffs(*press, event, chain);
        return chain.emit(event);
    }
    if (event.size == 3 && kind == 0xA0 && config->randomizePressure)
        return emit3(event.bytes[1], safe::dataByte(drawOrdered(config->pressureMin, config->pressureMax)));
    // Channel pressure carries one data byte, so the message is built with length 2 and the 0 is
    // mere filler.
    if (kind == 0xD0 && config->randomizePressure)
        return chain.emit(MIDIEvent::shortMessage(status,
                                                  safe::dataByte(drawOrdered(config->pressureMin, config->pressureMax)),
                                                  0, 2, event.timeStamp, event.isLast));
    // Applies to every controller number, the channel-mode ones from 120 up included; the
    // controller number itself is kept.
    if (event.size == 3 && kind == 0xB0 && config->randomizeCCValue)
        return emit3(event.bytes[1], safe::dataByte(drawOrdered(config->ccValueMin, config->ccValueMax)));
    // Program changes, pitch bend, system messages and the kinds whose switch is off arrive here
    // and pass as they are.
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written; every one required.
const ConfigCodec<RandomizerProcessorConfig>& randomizerCodec() {
    using C = RandomizerProcessorConfig;
    // Built once, on first use, and shared by encoding and decoding, so the two cannot disagree on
    // a key. A record that lacks one of the keys is refused, not filled with defaults.
    static const ConfigCodec<C> codec{
        configField<&C::randomizeNote>("randomizeNote").required(),
        configField<&C::noteMin>("noteMin").required(),
        configField<&C::noteMax>("noteMax").required(),
        configField<&C::randomizeVelocity>("randomizeVelocity").required(),
        configField<&C::velocityMin>("velocityMin").required(),
        configField<&C::velocityMax>("velocityMax").required(),
        configField<&C::randomizeCCValue>("randomizeCCValue").required(),
        configField<&C::ccValueMin>("ccValueMin").required(),
        configField<&C::ccValueMax>("ccValueMax").required(),
        configField<&C::randomizePressure>("randomizePressure").required(),
        configField<&C::pressureMin>("pressureMin").required(),
        configField<&C::pressureMax>("pressureMax").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> RandomizerProcessor::encodeConfig(const RandomizerProcessorConfig& config) const {
    return randomizerCodec().encode(config);
}

Result<RandomizerProcessorConfig> RandomizerProcessor::decodeConfig(const ConfigData& data) const {
    return randomizerCodec().decode(data);
}

}  // namespace qv
