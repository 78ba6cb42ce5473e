#include "Quorvane/processors/notes/DelayProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kDelayPorts[] = {{"delayMs", "Delay ms", {0.0, 5000.0}}};
constexpr std::size_t kDelayReserved = 512;

}  // namespace

DelayProcessor::DelayProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::delay), timers_(timers ? *timers : ToolTimers::shared()) {
    pending_.reserve(kDelayReserved);
    due_.reserve(kDelayReserved);
}

std::span<const ValuePort> DelayProcessor::valuePorts() const {
    return kDelayPorts;
}

void DelayProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "delayMs") liveDelayMs_.set(value);
}

std::size_t DelayProcessor::pendingCount() const {
    std::lock_guard lock(pendingLock_);
    return pending_.size();
}

void DelayProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    if (config->syncToMidiClock)
        processClocked(event, *config, chain);
    else
        processTimed(event, *config, chain);
}

void DelayProcessor::processTimed(const MIDIEvent& event, const DelayProcessorConfig& config, ProcessorChain& chain) {
    const std::int64_t delay = timeToolRounded(liveDelayMs_.get()).value_or(config.delayMs);
    if (delay < 1) {
        chain.emit(event);
        return;
    }
    const auto generation = generation_.current();
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    // The copy keeps every byte, system exclusive included, and the stamp.
    timers_.scheduleAfter(timeToolMillisToNanos(delay),
                          onChainEngine(chain.weak_from_this(), [weak = weak_from_this(), generation, copy = event,
                                                                 weakChain = chain.weak_from_this()] {
                              auto self = weak.lock();
                              if (!self || self->generation_.current() != generation) return;
                              if (auto target = weakChain.lock()) timeToolEmitBatch(*target, copy);
                          }));
}

MIDIEvent DelayProcessor::rebuild(const PendingMessage& m, bool isLast) {
    return MIDIEvent::shortMessage(m.bytes[0], m.bytes[1], m.bytes[2], m.size, m.timeStamp, isLast);
}

void DelayProcessor::processClocked(const MIDIEvent& event, const DelayProcessorConfig& config, ProcessorChain& chain) {
    const std::uint8_t status = event.bytes[0];
    if (status == 0xF8) {
        due_.clear();
        {
            std::lock_guard lock(pendingLock_);
            std::size_t kept = 0;
            for (auto& m : pending_) {
                if (m.remainingTicks <= 1) {
                    due_.push_back(m);
                } else {
                    --m.remainingTicks;
                    pending_[kept++] = m;
                }
            }
            pending_.resize(kept);
        }
        for (std::size_t i = 0; i < due_.size(); ++i)
            chain.emit(rebuild(due_[i], !config.forwardClock && i + 1 == due_.size()));
        if (config.forwardClock)
            chain.emit(event);
        else if (due_.empty())
            chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    if (status == 0xFC) {
        due_.clear();
        {
            std::lock_guard lock(pendingLock_);
            due_.swap(pending_);
        }
        for (std::size_t i = 0; i < due_.size(); ++i) chain.emit(rebuild(due_[i], i + 1 == due_.size()));
        due_.clear();
        chain.emit(event);
        return;
    }
    if (status > 0xEF) {
        chain.emit(event);
        return;
    }
    PendingMessage m;
    m.size = static_cast<std::uint8_t>(event.size >= 3 ? 3 : event.size);
    for (std::size_t i = 0; i < m.size; ++i) m.bytes[i] = event.bytes[i];
    m.timeStamp = event.timeStamp;
    m.remainingTicks = config.clockInterval;
    {
        std::lock_guard lock(pendingLock_);
        pending_.push_back(m);
    }
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
}

void DelayProcessor::dropEverything() {
    generation_.advance();
    std::lock_guard lock(pendingLock_);
    pending_.clear();
}

void DelayProcessor::reset() {
    dropEverything();
}

void DelayProcessor::enabledDidChange(bool enabled) {
    if (wasEnabled_ && !enabled) dropEverything();
    wasEnabled_ = enabled;
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<DelayProcessorConfig>& delayCodec() {
    static const ConfigCodec<DelayProcessorConfig> codec{
        configField<&DelayProcessorConfig::delayMs>("delayMs").required(),
        configField<&DelayProcessorConfig::syncToMidiClock>("syncToMidiClock").required(),
        configField<&DelayProcessorConfig::clockInterval>("clockInterval").required(),
        configField<&DelayProcessorConfig::forwardClock>("forwardClock").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> DelayProcessor::encodeConfig(const DelayProcessorConfig& config) const {
    return delayCodec().encode(config);
}

Result<DelayProcessorConfig> DelayProcessor::decodeConfig(const ConfigData& data) const {
    return delayCodec().decode(data);
}

}  // namespace qv
