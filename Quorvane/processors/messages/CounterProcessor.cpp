/*
 * Classifies each event of at least two bytes as counting, resetting or neither, updates the count
 * and then forwards the event unchanged. The count is shared with readers, so every access holds
 * countLock_. Listeners are notified after the lock is released, because one that calls
 * currentValue() takes the same lock.
 */
#include "Quorvane/processors/messages/CounterProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {

namespace {

enum class Action { none, count, reset };

// The reset note works with every trigger type and wins over counting when one event could do
// both.
Action actionFor(const CounterProcessorConfig& c, const MIDIEvent& e) {
    const std::uint8_t high = e.bytes[0] & 0xF0;
    const bool noteOn = high == 0x90 && e.size == 3 && e.bytes[2] > 0;
    const bool resetNoteOn = noteOn && c.resetEnabled && e.bytes[1] == c.resetNote;
    switch (c.triggerType) {
        // Counts whatever gets here, including system messages of two or more bytes.
        case 0:
            return resetNoteOn ? Action::reset : Action::count;
        case 1:
            if (!noteOn) return Action::none;
            return resetNoteOn ? Action::reset : Action::count;
        case 2:
            if (high == 0x80) return Action::count;
            // A note-on with velocity 0 is a note-off in MIDI, so it counts here and is excluded
            // from noteOn above.
            if (high == 0x90 && e.size == 3 && e.bytes[2] == 0) return Action::count;
            return resetNoteOn ? Action::reset : Action::none;
        case 3:
            if (high == 0xB0 && e.size == 3 && e.bytes[1] == c.triggerCC)
                return e.bytes[2] >= c.triggerThreshold ? Action::count : Action::none;
            return resetNoteOn ? Action::reset : Action::none;
        default:
            return resetNoteOn ? Action::reset : Action::none;
    }
}

}  // namespace

void CounterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size < 2) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const Action action = actionFor(*config, event);
    if (action != Action::none) {
        double value;
        {
            std::lock_guard lock(countLock_);
            if (action == Action::reset) {
                count_ = config->minValue;
            } else {
                const double n = count_ + config->step;
                // Wrapping jumps to the opposite bound and discards the overshoot. With range 0 to
                // 10 and step 4, a count of 8 goes to 0, not 2; without wrapping it stops at 10. A
                // negative step wraps from the minimum to the maximum.
                if (config->wrapMode)
                    count_ = n > config->maxValue ? config->minValue : (n < config->minValue ? config->maxValue : n);
                else
                    count_ = std::max(config->minValue, std::min(n, config->maxValue));
            }
            value = count_;
        }
        notifyValueChanged(value);
    }
    chain.emit(event);
}

double CounterProcessor::currentValue() const {
    std::lock_guard lock(countLock_);
    return count_;
}

// Notifies even if the count already stood at the minimum.
void CounterProcessor::reset() {
    const auto config = configSnapshot();
    {
        std::lock_guard lock(countLock_);
        count_ = config->minValue;
    }
    notifyValueChanged(config->minValue);
}

void CounterProcessor::didImportConfig() {
    const auto config = configSnapshot();
    {
        std::lock_guard lock(countLock_);
        // A count that fits the new range survives the import without a notification. Otherwise it
        // restarts at the minimum rather than the nearest bound: 50 under a new range of 0 to 10
        // becomes 0.
        if (count_ >= config->minValue && count_ <= config->maxValue) return;
        count_ = config->minValue;
    }
    notifyValueChanged(config->minValue);
}

namespace {

// Older documents name the trigger type; anything unreadable means note on.
constexpr std::string_view kCounterTriggerNames[] = {"any", "noteOn", "noteOff", "cc"};

const ConfigCodec<CounterProcessorConfig>& counterCodec() {
    using C = CounterProcessorConfig;
    static const ConfigCodec<C> codec{
        configField<&C::minValue>("minValue"),
        configField<&C::maxValue>("maxValue"),
        configField<&C::step>("step"),
        configField<&C::wrapMode>("wrapMode"),
        codeConfigField<&C::triggerType, kCounterTriggerNames, std::int64_t{1}>("triggerType"),
        configField<&C::triggerCC>("triggerCC"),
        configField<&C::triggerThreshold>("triggerThreshold"),
        configField<&C::resetEnabled>("resetEnabled"),
        configField<&C::resetNote>("resetNote"),
    };
    return codec;
}

}  // namespace

Result<ConfigData> CounterProcessor::encodeConfig(const CounterProcessorConfig& c) const {
    return counterCodec().encode(c);
}

Result<CounterProcessorConfig> CounterProcessor::decodeConfig(const ConfigData& data) const {
    return counterCodec().decode(data);
}

}  // namespace qv
