/*
 * Joins a run of four control changes on one channel (parameter MSB, parameter LSB, controller 6,
 * controller 38) into one six-byte event. Each channel has a slot for the parts received so far;
 * handleControlChange() fills it and emits a placeholder for each part it holds back. A message
 * that breaks the run, or a timer that fires first, releases the held parts as ordinary control
 * changes. lock_ guards the slots, while events are emitted and timers cancelled after it is
 * released.
 */
#include "Quorvane/processors/messages/PNAssemblerCore.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include <vector>

#include "Quorvane/engine/ProcessorChain.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

MIDIEvent controller(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::uint64_t timeStamp,
                     bool isLast) {
    return MIDIEvent::shortMessage(static_cast<std::uint8_t>(0xB0 | channel), number, value, 3, timeStamp, isLast);
}

}  // namespace

PNAssemblerCore::~PNAssemblerCore() {
    clearAll();
}

bool PNAssemblerCore::isPending(std::uint8_t channel) const {
    std::lock_guard lock(lock_);
    return channels_[channel & 0x0F].state.has_value();
}

// Call with lock_ held and a channel of 0 to 15, which is not masked here. Empties the slot into
// out and returns its timer, for the caller to cancel once unlocked, or 0 if nothing was held.
ToolTimers::TimerId PNAssemblerCore::takeHeld(std::uint8_t channel, Output& out, std::uint64_t timeStamp) {
    auto& slot = channels_[channel];
    if (!slot.state) return 0;
    const PNAssemblyState s = *slot.state;
    slot.state.reset();
    ++slot.generation;
    const std::size_t first = out.count;
    if (s.paramMSB) out.add(controller(channel, constants_.paramMSBCC, *s.paramMSB, timeStamp, false));
    if (s.paramLSB) out.add(controller(channel, constants_.paramLSBCC, *s.paramLSB, timeStamp, false));
    if (s.dataMSB) out.add(controller(channel, 6, *s.dataMSB, timeStamp, false));
    // Only the final part ends the batch: with an MSB and an LSB held, the LSB carries isLast.
    if (out.count > first) out.events[out.count - 1].isLast = true;
    return s.workItem;
}

// Needs lock_ held and a filled slot. Each part restarts the wait, and the raised generation makes
// the old timer's callback do nothing if it fires before the caller cancels the returned id.
ToolTimers::TimerId PNAssemblerCore::scheduleFlush(std::uint8_t channel, const std::weak_ptr<ProcessorChain>& chain) {
    auto& slot = channels_[channel];
    const ToolTimers::TimerId old = slot.state->workItem;
    const std::uint64_t generation = ++slot.generation;
    slot.state->workItem =
        timers_.scheduleAfter(kReleaseNanos, onChainEngine(chain, [weak = weak_from_this(), channel, generation, chain] {
                                  if (auto core = weak.lock()) core->flushTimerFired(channel, generation, chain);
                              }));
    return old;
}

void PNAssemblerCore::flushTimerFired(std::uint8_t channel, std::uint64_t generation,
                                      const std::weak_ptr<ProcessorChain>& weakChain) {
    auto chain = weakChain.lock();
    if (!chain) return;
    Output out;
    {
        std::lock_guard lock(lock_);
        // A message handled meanwhile restarted or ended the wait.
        if (channels_[channel].generation != generation) return;
        // The returned id is dropped because it belongs to the timer now firing.
        takeHeld(channel, out, clock::hostTimeNow());
    }
    for (std::size_t i = 0; i < out.count; ++i) chain->emit(out.events[i]);
}

void PNAssemblerCore::handleControlChange(const MIDIEvent& event, ProcessorChain& chain, bool passOriginal) {
    const std::uint8_t ch = event.bytes[0] & 0x0F;
    const std::uint8_t c = event.bytes[1];
    const std::uint8_t v = event.bytes[2];
    const MIDIEvent empty = MIDIEvent::placeholder(event.timeStamp, true);
    Output out;
    // Cancelled after the lock is released: a release that is running waits
    // for this lock, and cancel waits for it.
    std::array<ToolTimers::TimerId, 2> cancelled{};
    {
        std::lock_guard lock(lock_);
        auto& slot = channels_[ch];
        const bool hasMSB = slot.state && slot.state->paramMSB;
        const bool hasLSB = slot.state && slot.state->paramLSB;
        const bool hasData = slot.state && slot.state->dataMSB;
        auto release = [&] { cancelled[0] = takeHeld(ch, out, clock::hostTimeNow()); };
        const auto weakChain = chain.weak_from_this();

        if (c == constants_.paramMSBCC) {
            // A parameter MSB starts a new run, so the parts of an unfinished one go out first.
            release();
            slot.state = PNAssemblyState{v, std::nullopt, std::nullopt, 0};
            cancelled[1] = scheduleFlush(ch, weakChain);
            out.add(empty);
        } else if (c == constants_.paramLSBCC && !hasMSB) {
            release();
            out.add(event);
        } else if (c == constants_.paramLSBCC) {
            slot.state->paramLSB = v;
            cancelled[1] = scheduleFlush(ch, weakChain);
            out.add(empty);
        } else if (c == 38 && hasMSB && hasLSB && hasData) {
            const PNAssemblyState s = *slot.state;
            slot.state.reset();
            ++slot.generation;
            cancelled[0] = s.workItem;
            // On channel 2, the values 1, 8, 64 and then 0 give constants_.status, 2, 1, 8, 64, 0.
            MIDIEvent assembled = MIDIEvent::fromBytes(
                std::span<const std::uint8_t>(std::array<std::uint8_t, 6>{constants_.status, ch, *s.paramMSB,
                                                                          *s.paramLSB, *s.dataMSB, v}),
                event.timeStamp, !passOriginal);
            out.add(std::move(assembled));
            // The originals follow the assembled event, which is then not marked last; the final
            // one takes over the incoming event's flag.
            if (passOriginal) {
                out.add(controller(ch, constants_.paramMSBCC, *s.paramMSB, event.timeStamp, false));
                out.add(controller(ch, constants_.paramLSBCC, *s.paramLSB, event.timeStamp, false));
                out.add(controller(ch, 6, *s.dataMSB, event.timeStamp, false));
                out.add(controller(ch, 38, v, event.timeStamp, event.isLast));
            }
        } else if (c == 6 && hasMSB && hasLSB) {
            slot.state->dataMSB = v;
            cancelled[1] = scheduleFlush(ch, weakChain);
            out.add(empty);
        } else {
            // Any other controller, or one out of turn, ends the run. Held parts are added ahead
            // of it, which keeps the order of arrival.
            release();
            out.add(event);
        }
    }
    for (auto id : cancelled) timers_.cancel(id);
    for (std::size_t i = 0; i < out.count; ++i) chain.emit(out.events[i]);
}

void PNAssemblerCore::clearAll() {
    std::array<ToolTimers::TimerId, 16> cancelled{};
    {
        std::lock_guard lock(lock_);
        for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
            auto& slot = channels_[ch];
            if (!slot.state) continue;
            cancelled[ch] = slot.state->workItem;
            slot.state.reset();
            // Stops a callback already waiting for the lock from releasing anything.
            ++slot.generation;
        }
    }
    // Done unlocked, as in handleControlChange(): cancel may wait for a callback that needs the
    // lock.
    for (auto id : cancelled) timers_.cancel(id);
}

}  // namespace qv
