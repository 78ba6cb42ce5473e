#include "Quorvane/engine/ProcessorChain.h"

#include <string>
#include <vector>

#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"

namespace qv {
namespace {

// The chain's counters have one writer, the engine thread: a plain add,
// readable anywhere, without a locked instruction twice per node per event.
void bumpCounter(std::atomic<std::int64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

std::shared_ptr<ProcessorChain> ProcessorChain::create(UUID nodeID, std::shared_ptr<ToolProcessor> processor,
                                                       std::shared_ptr<DisplayBuffer> displayBuffer,
                                                       IsOnEngineThread isOnEngineThread,
                                                       ScheduleOnEngineThread scheduleOnEngineThread) {
    return std::make_shared<ProcessorChain>(nodeID, std::move(processor), std::move(displayBuffer),
                                            std::move(isOnEngineThread), std::move(scheduleOnEngineThread));
}

ProcessorChain::ProcessorChain(UUID nodeID, std::shared_ptr<ToolProcessor> processor,
                               std::shared_ptr<DisplayBuffer> displayBuffer, IsOnEngineThread isOnEngineThread,
                               ScheduleOnEngineThread scheduleOnEngineThread)
    : nodeID_(nodeID),
      processor_(std::move(processor)),
      nodeName_(processor_ ? std::string(displayName(processor_->toolType())) : std::string()),
      displayBuffer_(std::move(displayBuffer)),
      isOnEngineThread_(std::move(isOnEngineThread)),
      scheduleOnEngineThread_(std::move(scheduleOnEngineThread)) {}

void ProcessorChain::scheduleOnEngineThread(std::function<void()> block) {
    if (!block) return;
    if (!scheduleOnEngineThread_) return block();
    scheduleOnEngineThread_(std::move(block));
}

void ProcessorChain::runOnEngineThread(std::function<void()> block) {
    if (!block) return;
    if (onEngineThread()) return block();
    scheduleOnEngineThread(std::move(block));
}

template <typename Op>
void ProcessorChain::hop(const MIDIEvent& event, Op op) {
    // Without a scheduler there is no engine to hop to; the event is lost,
    // as it would be once the engine has gone.
    if (!scheduleOnEngineThread_) return;
    auto block = [weak = weak_from_this(), copy = event, op] {
        if (auto chain = weak.lock()) ((*chain).*op)(copy);
    };
    if (postTask_) {
        static_assert(runtime::Task::fitsInline<decltype(block)>(), "an event hop must not allocate");
        return postTask_(runtime::Task(std::move(block)));
    }
    scheduleOnEngineThread_(std::move(block));
}

void ProcessorChain::receive(const MIDIEvent& event) {
    if (!onEngineThread()) return hop(event, &ProcessorChain::receive);
    bumpCounter(messagesIn_);
    applyMIDILearnBindings(event);
    if (!processor_) return;
    if (processor_->isEnabled())
        processor_->process(event, *this);
    else
        processor_->processBypassed(event, *this);
}

void ProcessorChain::emit(const MIDIEvent& event) {
    if (!onEngineThread()) return hop(event, &ProcessorChain::emit);
    if (event.size <= 0 && !event.isLast) return;
    deliver(event);
}

void ProcessorChain::emitAlways(const MIDIEvent& event) {
    if (!onEngineThread()) return hop(event, &ProcessorChain::emitAlways);
    deliver(event);
}

void ProcessorChain::deliver(const MIDIEvent& event) {
    bumpCounter(messagesOut_);
    if (messageDidExit_) messageDidExit_(event);
}

void ProcessorChain::publish(DisplayEvent event) const {
    if (displayBuffer_) displayBuffer_->push(std::move(event));
}

void ProcessorChain::applyMIDILearnBindings(const MIDIEvent& event) {
    if (event.size < 3 || event.bytes[0] < 0xB0 || event.bytes[0] > 0xBF || !processor_) return;
    const std::uint8_t controller = event.bytes[1];
    const std::uint8_t value = event.bytes[2];

    const std::uint64_t generation = midiLearnBindingsGeneration();
    if (!learnBindingsRead_ || generation != learnGeneration_) {
        learnBindings_ = midiLearnBindingsForNode(nodeID_);
        learnGeneration_ = generation;
        learnBindingsRead_ = true;
    }
    if (static_cast<const MIDILearnBindingMap*>(learnBindings_.get())->empty()) return;
    // An immutable snapshot, kept alive here: what the bindings call may make
    // this chain read the store again. The store's lock is not held while we call out.
    const auto keep = learnBindings_;
    const auto& bindings = *static_cast<const MIDILearnBindingMap*>(keep.get());
    // The map is keyed by port id, so bindings sharing a controller are
    // applied in ascending port-id order.
    for (const auto& [port, binding] : bindings) {
        if (binding.ccNumber != controller) continue;
        const bool isEnabledPort = binding.portID == kMIDILearnEnabledPortID;
        bool fire = false;
        switch (binding.triggerMode) {
            case MIDILearnTriggerMode::continuous: {
                // One lock hold reads the last value and stores this one (the same when unchanged).
                const auto last = exchangeMIDILearnLiveValue(value, nodeID_, binding.portID);
                if (last && *last == value) continue;
                const double scaled =
                    (binding.rangeHigh - binding.rangeLow) * static_cast<double>(value) / 127.0 + binding.rangeLow;
                if (isEnabledPort) {
                    setNodeEnabledFromMIDILearn(scaled >= 0.5);
                    continue;
                }
                processor_->setValue(scaled, binding.portID);
                if (displayBuffer_)
                    publish(DisplayEvent::CCValue{nodeID_, binding.portID, scaled,
                                                  "CC " + std::to_string(binding.ccNumber)});
                continue;
            }
            case MIDILearnTriggerMode::momentary: {
                const auto last = exchangeMIDILearnLiveValue(value, nodeID_, binding.portID);
                const bool released = !last || *last < 64;
                fire = value >= 64 && released;
                break;
            }
            case MIDILearnTriggerMode::toggle: {
                const auto last = exchangeMIDILearnLiveValue(value, nodeID_, binding.portID);
                fire = !last || *last != value;
                break;
            }
        }
        if (!fire) continue;
        if (isEnabledPort) {
            setNodeEnabledFromMIDILearn(!processor_->isEnabled());
        } else {
            processor_->trigger(binding.portID);
            publish(DisplayEvent::RuntimeRefresh{nodeID_});
        }
    }
}

void ProcessorChain::setNodeEnabledFromMIDILearn(bool enabled) {
    if (!processor_ || processor_->isEnabled() == enabled) return;
    processor_->setEnabled(enabled);
    if (enabledDidChange_) enabledDidChange_();
    // Whatever a value producer feeds sees 0 while it is off.
    if (auto* producer = processor_->asValueProducer(); producer && producer->hasOnValueChanged())
        producer->notifyValueChanged(enabled ? producer->currentValue() : 0.0);
    // The next controller value on the node's ports takes effect even if it
    // repeats the last one.
    for (const auto& [port, binding] : *midiLearnBindingsForNode(nodeID_))
        if (binding.portID != kMIDILearnEnabledPortID) forgetMIDILearnLiveValue(nodeID_, binding.portID);
    publish(DisplayEvent::NodeEnabledChanged{nodeID_, processor_->isEnabled()});
}

}  // namespace qv
