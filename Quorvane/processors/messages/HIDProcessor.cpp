/*
 * Turns injected element values into MIDI messages on the processor's chain. The last value per
 * cookie is kept under a lock and decides whether a value is new; reset clears it. The channel is
 * read from the configuration at each send, so a change applies from the next value on.
 */
#include "Quorvane/processors/messages/HIDProcessor.h"

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "platform/clock/HostClock.h"

namespace qv {

HIDProcessor::HIDProcessor() : ConfiguredProcessor(ToolType::hid) {}

std::weak_ptr<HIDProcessorConfigBox> HIDProcessor::configBox() {
    return std::shared_ptr<HIDProcessorConfigBox>(shared_from_this(), &configRef);
}

void HIDProcessor::injectHIDValue(std::int64_t cookie, std::uint8_t value, std::uint8_t status,
                                  std::uint8_t dataByte) {
    if (!isEnabled()) return;
    auto chain = engineChain();
    if (!chain) return;
    // Reached only when enabled and in a chain, so a value dropped earlier is not remembered and
    // can still be sent later.
    const bool repeat = lastSentValue_.with([&](auto& last) {
        auto [it, inserted] = last.try_emplace(cookie, value);
        if (!inserted && it->second == value) return true;
        it->second = value;
        return false;
    });
    if (repeat) return;
    const auto channel = configSnapshot()->outputChannel;
    // Cookies of large devices and dead-zone centres beyond 127 are limited
    // to MIDI's data range; the channel to its nibble.
    chain->emit(MIDIEvent::shortMessage(safe::channelStatus(status, channel), safe::dataByte(dataByte),
                                        safe::dataByte(value), 3, clock::hostTimeNow(), true));
}

void HIDProcessor::reset() {
    lastSentValue_.with([](auto& last) { last.clear(); });
}

}  // namespace qv
