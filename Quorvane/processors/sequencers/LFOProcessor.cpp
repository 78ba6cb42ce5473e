/*
 * Turns MIDI timing clock into control changes. While syncing is on, a clock advances a tick
 * count, the count gives a phase within the cycle, and emitControlChange shapes that phase into a
 * value between the two depths, sent on the channel of the last note message. Phase, count,
 * channel and the held random level share stateLock_, while live depths and a live controller are
 * read separately and win over the stored ones. Other events pass unchanged, though notes can set
 * the channel or restart the cycle on their way. The codec at the end converts the configuration
 * to and from its stored record.
 */
#include "Quorvane/processors/sequencers/LFOProcessor.h"

#include <cmath>
#include <numbers>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kLFOPorts[] = {
    {"rateHz", "Rate (Hz)", {0.1, 20.0}},
    {"depthMin", "Depth Min", {0.0, 127.0}},
    {"depthMax", "Depth Max", {0.0, 127.0}},
    {"targetCC", "Target CC", {0.0, 127.0}},
};

RandomSource makeLFORandom(std::optional<std::uint64_t> seed) {
    return seed ? RandomSource(*seed) : RandomSource();
}

// A live depth that is not a finite number counts as none, so the result
// stays a number.
double depth(const std::optional<double>& live, std::int64_t configured) {
    return live && std::isfinite(*live) ? *live : static_cast<double>(configured);
}

}  // namespace

LFOProcessor::LFOProcessor(std::optional<std::uint64_t> randomSeed)
    : ConfiguredProcessor(ToolType::lfo), random_(makeLFORandom(randomSeed)) {}

std::span<const ValuePort> LFOProcessor::valuePorts() const {
    return kLFOPorts;
}

// Values are stored as given and limited only when a clock uses them. An empty value removes the
// override, so the stored configuration applies again. An unknown port id changes nothing.
void LFOProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "rateHz")
        liveRateHz_.set(value);
    else if (portID == "depthMin")
        liveDepthMin_.set(value);
    else if (portID == "depthMax")
        liveDepthMax_.set(value);
    else if (portID == "targetCC")
        liveTargetCC_.set(value);
}

void LFOProcessor::reset() {
    std::lock_guard lock(stateLock_);
    state_.phase = 0;
    state_.clockTickCount = 0;
    state_.randomValue = 0;
    state_.lastTimeStamp = 0;
    state_.lastEmitTime = 0;
}

void LFOProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size > 0 && event.bytes[0] == 0xF8) {
        const auto config = configSnapshot();
        if (config->syncToMidiClock && !config->forwardClock) {
            // The placeholder stands in for the withheld clock and is marked as the end of the
            // batch, whatever mark the clock itself had.
            chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
            return;
        }
    }
    chain.emit(event);
}

void LFOProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t kind = status & 0xF0;
    // Note-offs count as well, and neither syncing nor triggered mode matters here. A status of
    // 0x92 stores channel 2, so the next control change goes out as 0xB2.
    if (kind == 0x80 || kind == 0x90) {
        std::lock_guard lock(stateLock_);
        state_.lastChannel = status & 0x0F;
    }
    if (status == 0xF8 && config->syncToMidiClock) {
        {
            std::lock_guard lock(stateLock_);
            state_.clockTickCount += 1;
            // MIDI clock has 24 ticks a quarter note: division 2 gives a period of 48, and tick 50
            // has phase 2/48. A zero or negative division falls back to a period of 1, which holds
            // the phase at 0 and keeps the divisor from being zero.
            std::int64_t period = safe::multiply(config->clockDivision, 24);
            if (period < 2) period = 1;
            state_.phase = static_cast<double>(state_.clockTickCount % period) / static_cast<double>(period);
        }
        // Must stay outside the block above: emitControlChange takes stateLock_ itself, and a
        // std::mutex cannot be locked twice by one thread.
        emitControlChange(*config, event, chain);
        if (config->forwardClock)
            chain.emit(event);
        else
            chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    // A note-on with velocity 0 means note-off in MIDI, so it restarts nothing. After a restart
    // the next clock is tick 1, not phase 0.
    if (event.size == 3 && kind == 0x90 && config->triggeredMode && event.bytes[2] != 0) {
        std::lock_guard lock(stateLock_);
        state_.phase = 0;
        state_.clockTickCount = 0;
    }
    {
        std::lock_guard lock(stateLock_);
        state_.lastTimeStamp = event.timeStamp;
    }
    chain.emit(event);
}

// At p = 0.25 the sine gives 1, the triangle 0.5, the square 1, the rising ramp 0.25 and the
// falling ramp 0.75. The random shape ignores p and returns the level it is handed.
double LFOProcessor::level(std::int64_t waveform, double p, double randomValue) {
    switch (waveform) {
        case 0:
            return (std::sin(2.0 * std::numbers::pi * p) + 1.0) / 2.0;
        case 1:
            return p < 0.5 ? 2.0 * p : 2.0 - 2.0 * p;
        case 2:
            return p < 0.5 ? 1.0 : 0.0;
        case 3:
            return p;
        case 4:
            return 1.0 - p;
        case 5:
            return randomValue;
        default:
            return 0.0;
    }
}

// Uniform over 0 ... 1 inclusive: an integer 0 ... 2^53 over 2^53, drawn from
// 54 random bits by rejection.
double LFOProcessor::drawUnit() {
    constexpr std::uint64_t kTop = std::uint64_t{1} << 53;
    for (;;) {
        // Two 27-bit halves make a number up to 2^54 - 1. Anything above 2^53 is drawn again
        // instead of folded back, which would favour some levels; slightly more than half of the
        // tries succeed.
        const std::uint64_t bits =
            (static_cast<std::uint64_t>(random_.below(1u << 27)) << 27) | random_.below(1u << 27);
        if (bits <= kTop) return static_cast<double>(bits) / static_cast<double>(kTop);
    }
}

void LFOProcessor::emitControlChange(const LFOProcessorConfig& config, const MIDIEvent& clock, ProcessorChain& chain) {
    const double low = depth(liveDepthMin_.get(), config.depthMin);
    const double high = depth(liveDepthMax_.get(), config.depthMax);
    // A stored controller above 127 is no data byte; it is limited like a live one.
    std::uint8_t controller = safe::dataByte(config.targetCC);
    // The fraction is cut off after limiting: 12.9 gives 12, 200 gives 127 and -5 gives 0. NaN is
    // caught first, because converting it to an integer is undefined.
    if (const auto live = liveTargetCC_.get())
        controller = std::isnan(*live) ? 127 : static_cast<std::uint8_t>(std::trunc(safe::clamp(*live, 0.0, 127.0)));

    double w = 0.0;
    std::uint8_t channel = 0;
    {
        std::lock_guard lock(stateLock_);
        channel = state_.lastChannel;
        // An unknown waveform leaves w at 0 and so sends the low depth.
        if (config.waveform >= 0 && config.waveform <= 5) {
            double p = state_.phase + config.phaseOffset;
            // Whole cycles are removed when the offset carries the phase past the end: 0.75 + 0.5
            // becomes 0.25.
            if (p >= 1.0) p -= std::floor(p);
            // A level is drawn in the first hundredth of the cycle and held until the next draw.
            // Without an offset, 24 ticks a cycle draw at phase 0 only, while 120 ticks also draw
            // at 1/120, about 0.0083.
            if (config.waveform == 5 && p < 0.01) state_.randomValue = drawUnit();
            w = level(config.waveform, p, state_.randomValue);
        }
    }
    // NaN (from a stored offset that is no number) gives 0.
    const auto rounded = safe::roundToInt(low + (high - low) * w);
    // Values outside the data range are cut off, not rescaled: depths -50 and 500 at level 1/24
    // give about -27, sent as 0.
    const std::uint8_t value = rounded ? safe::dataByte(*rounded) : 0;
    chain.emit(MIDIEvent::shortMessage(static_cast<std::uint8_t>(0xB0 | channel), controller, value, 3, clock.timeStamp,
                                       true));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<LFOProcessorConfig>& lFOCodec() {
    // Built on the first call and then shared. Each key is required, so a record that lacks one is
    // refused and no default fills the gap.
    static const ConfigCodec<LFOProcessorConfig> codec{
        configField<&LFOProcessorConfig::waveform>("waveform").required(),
        configField<&LFOProcessorConfig::rateHz>("rateHz").required(),
        configField<&LFOProcessorConfig::syncToMidiClock>("syncToMidiClock").required(),
        configField<&LFOProcessorConfig::clockDivision>("clockDivision").required(),
        configField<&LFOProcessorConfig::depthMin>("depthMin").required(),
        configField<&LFOProcessorConfig::depthMax>("depthMax").required(),
        configField<&LFOProcessorConfig::targetCC>("targetCC").required(),
        configField<&LFOProcessorConfig::phaseOffset>("phaseOffset").required(),
        configField<&LFOProcessorConfig::triggeredMode>("triggeredMode").required(),
        configField<&LFOProcessorConfig::forwardClock>("forwardClock").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> LFOProcessor::encodeConfig(const LFOProcessorConfig& config) const {
    return lFOCodec().encode(config);
}

Result<LFOProcessorConfig> LFOProcessor::decodeConfig(const ConfigData& data) const {
    return lFOCodec().decode(data);
}

}  // namespace qv
