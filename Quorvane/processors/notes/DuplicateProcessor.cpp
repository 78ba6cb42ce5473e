#include "Quorvane/processors/notes/DuplicateProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/sequencers/SequencingTime.h"

namespace qv {
namespace {

const ValuePort kDuplicatePorts[] = {
    {"transposeSteps", "Transpose", {-127.0, 127.0}},
    {"velocityScale", "Velocity Scale %", {0.0, 200.0}},
    {"delayMs", "Delay (ms)", {0.0, 5000.0}},
};

// The override rounded half away from zero when present; NaN counts as none.
std::int64_t overridden(const std::optional<double>& live, std::int64_t configured) {
    if (!live) return configured;
    return safe::roundToInt(*live).value_or(configured);
}

}  // namespace

DuplicateProcessor::DuplicateProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::duplicate), timers_(timers ? *timers : ToolTimers::shared()) {}

std::span<const ValuePort> DuplicateProcessor::valuePorts() const {
    return kDuplicatePorts;
}

void DuplicateProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "transposeSteps" || portID == "transpose")
        liveTranspose_.set(value);
    else if (portID == "velocityScale")
        liveVelocityScale_.set(value);
    else if (portID == "delayMs")
        liveDelayMs_.set(value);
}

void DuplicateProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::int64_t transpose = overridden(liveTranspose_.get(), config->transposeSteps);
    const std::int64_t scale = overridden(liveVelocityScale_.get(), config->velocityScale);
    const std::int64_t delayMs = overridden(liveDelayMs_.get(), config->delayMs);

    const std::uint8_t status = event.bytes[0];
    std::uint8_t copyStatus = status;
    std::uint8_t copyData1 = event.bytes[1];
    std::uint8_t copyData2 = event.bytes[2];
    // Channels above 16 name no channel: the copy keeps the incoming one.
    if (config->outputChannel >= 1 && config->outputChannel <= 16 && status < 0xF0)
        copyStatus = static_cast<std::uint8_t>((status & 0xF0) | (config->outputChannel - 1));
    if (status >= 0x80 && status <= 0x9F) {
        const std::int64_t note = safe::add(event.bytes[1], transpose);
        if (note < 0 || note > 127) {
            chain.emit(event);
            return;
        }
        copyData1 = static_cast<std::uint8_t>(note);
        if (status >= 0x90 && event.bytes[2] != 0)
            copyData2 = static_cast<std::uint8_t>(
                std::clamp<std::int64_t>(safe::multiply(event.bytes[2], scale) / 100, 1, 127));
    }

    chain.emit(MIDIEvent::shortMessage(status, event.bytes[1], event.bytes[2], 3, event.timeStamp, delayMs > 0));
    const MIDIEvent copy = MIDIEvent::shortMessage(copyStatus, copyData1, copyData2, 3, event.timeStamp, event.isLast);
    if (delayMs <= 0) {
        chain.emit(copy);
        return;
    }

    const auto deadline = sequencing::deadlineAfter(sequencing::millisToNanos(static_cast<std::uint64_t>(delayMs)));
    const std::uint64_t generation = generation_.get();
    timers_.schedule(deadline, 0,
                     onChainEngine(chain.weak_from_this(),
                                   [weak = weak_from_this(), copy, generation, chainRef = chain.weak_from_this()] {
                                       if (auto self = weak.lock()) self->delayedCopyDue(copy, generation, chainRef);
                                   }));
}

// Engine thread, from the timer. The copy is sent on its own, so it ends its batch and MIDI
// out sends it at once.
void DuplicateProcessor::delayedCopyDue(const MIDIEvent& copy, std::uint64_t generation,
                                        const std::weak_ptr<ProcessorChain>& chain) {
    if (generation_.get() != generation || !isEnabled()) return;
    auto target = chain.lock();
    if (!target) return;
    MIDIEvent out = copy;
    out.isLast = true;
    target->emit(out);
}

void DuplicateProcessor::reset() {
    generation_.with([](std::uint64_t& g) { ++g; });
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<DuplicateProcessorConfig>& duplicateCodec() {
    static const ConfigCodec<DuplicateProcessorConfig> codec{
        configField<&DuplicateProcessorConfig::outputChannel>("outputChannel").required(),
        configField<&DuplicateProcessorConfig::transposeSteps>("transposeSteps").required(),
        configField<&DuplicateProcessorConfig::velocityScale>("velocityScale").required(),
        configField<&DuplicateProcessorConfig::delayMs>("delayMs").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> DuplicateProcessor::encodeConfig(const DuplicateProcessorConfig& config) const {
    return duplicateCodec().encode(config);
}

Result<DuplicateProcessorConfig> DuplicateProcessor::decodeConfig(const ConfigData& data) const {
    return duplicateCodec().decode(data);
}

}  // namespace qv
