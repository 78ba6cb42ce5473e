#include "Quorvane/processors/messages/KeyboardProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

MIDIEvent note(std::uint8_t kind, SoundedNote sounded, std::uint8_t velocity) {
    return MIDIEvent::shortMessage(safe::channelStatus(kind, sounded.channel), sounded.note, velocity, 3,
                                   clock::hostTimeNow(), true);
}

}  // namespace

KeyboardProcessor::KeyboardProcessor() : ConfiguredProcessor(ToolType::keyboard) {}

void KeyboardProcessor::setKeyboardNote(std::uint8_t key, bool on) {
    auto chain = engineChain();
    if (!chain || key > 127) return;
    if (!on) {
        // The release ends what the press sounded: an octave or channel
        // change while the key is held must not leave a stuck note.
        const auto sounded = held_.with([&](auto& held) { return std::exchange(held[key], std::nullopt); });
        if (sounded) chain->emit(note(0x80, *sounded, 0));
        return;
    }
    const auto config = configSnapshot();
    const std::int64_t m = safe::add(safe::multiply(config->octaveOffset, 12), key);
    if (m < 0 || m > 127) return;
    const SoundedNote sounded{static_cast<std::uint8_t>(m), safe::channelNibble(config->outputChannel)};
    const auto previous = held_.with([&](auto& held) { return std::exchange(held[key], sounded); });
    // A second press without a release (a lost release) ends the first note.
    if (previous && *previous != sounded) chain->emit(note(0x80, *previous, 0));
    chain->emit(note(0x90, sounded, config->velocity));
}

void KeyboardProcessor::reset() {
    const auto held = held_.exchange({});
    auto chain = engineChain();
    if (!chain) return;
    for (const auto& sounded : held)
        if (sounded) chain->emit(note(0x80, *sounded, 0));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<KeyboardProcessorConfig>& keyboardCodec() {
    static const ConfigCodec<KeyboardProcessorConfig> codec{
        configField<&KeyboardProcessorConfig::outputChannel>("outputChannel").required(),
        configField<&KeyboardProcessorConfig::velocity>("velocity").required(),
        configField<&KeyboardProcessorConfig::octaveOffset>("octaveOffset").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> KeyboardProcessor::encodeConfig(const KeyboardProcessorConfig& config) const {
    return keyboardCodec().encode(config);
}

Result<KeyboardProcessorConfig> KeyboardProcessor::decodeConfig(const ConfigData& data) const {
    return keyboardCodec().decode(data);
}

}  // namespace qv
