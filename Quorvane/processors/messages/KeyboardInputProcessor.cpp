/*
 * Turns computer key presses into notes and remembers, per key, the note and channel that sounded.
 * A press stores them in the key's slot and a release empties the slot and ends what it held, so
 * configuration changes in between cannot leave a note hanging. Slots change under the lock, and
 * events are emitted after it is released.
 */
#include "Quorvane/processors/messages/KeyboardInputProcessor.h"

#include <utility>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

// ANSI virtual key code -> semitone offset: Z S X D C V G B H N J M, then
// Q 2 W 3 E R 5 T 6 Y 7 U.
constexpr std::pair<std::uint16_t, std::uint8_t> kLayout[] = {
    {6, 0},   {1, 1},   {7, 2},   {2, 3},   {8, 4},   {9, 5},   {5, 6},   {11, 7},
    {4, 8},   {45, 9},  {38, 10}, {46, 11}, {12, 12}, {19, 13}, {13, 14}, {20, 15},
    {14, 16}, {15, 17}, {23, 18}, {17, 19}, {22, 20}, {16, 21}, {26, 22}, {32, 23},
};

MIDIEvent keyInputNote(std::uint8_t kind, SoundedNote sounded, std::uint8_t velocity) {
    return MIDIEvent::shortMessage(safe::channelStatus(kind, sounded.channel), sounded.note, velocity, 3,
                                   clock::hostTimeNow(), true);
}

}  // namespace

KeyboardInputProcessor::KeyboardInputProcessor() : ConfiguredProcessor(ToolType::keyboardInput) {}

// Offsets are below 24, so a result can index the held notes directly.
std::optional<std::uint8_t> KeyboardInputProcessor::semitoneOffset(std::uint16_t keyCode) {
    for (const auto& [code, offset] : kLayout)
        if (code == keyCode) return offset;
    return std::nullopt;
}

std::size_t KeyboardInputProcessor::heldCount() const {
    std::size_t n = 0;
    for (const auto& h : held_.get()) n += h.has_value();
    return n;
}

void KeyboardInputProcessor::setKeyboardInputKey(std::uint16_t keyCode, bool down) {
    const auto offset = semitoneOffset(keyCode);
    if (!offset) return;
    auto chain = engineChain();
    if (!chain) return;
    if (!down) {
        // Not gated by isEnabled: a note begun before disabling still ends.
        const auto sounded = held_.with([&](Held& held) { return std::exchange(held[*offset], std::nullopt); });
        if (sounded) chain->emit(keyInputNote(0x80, *sounded, 0));
        return;
    }
    if (!isEnabled()) return;
    const auto config = configSnapshot();
    // With baseOctave 4, offset 0 gives note 48 and offset 23 gives 71. With baseOctave 10, offset
    // 7 gives 127 and offset 8 gives 128, which is rejected.
    const std::int64_t m = safe::add(*offset, safe::multiply(config->baseOctave, 12));
    // Returns before a slot is filled, so the release of such a key finds nothing and stays
    // silent.
    if (m < 0 || m > 127) return;
    const SoundedNote sounded{static_cast<std::uint8_t>(m), safe::channelNibble(config->outputChannel)};
    // The check and the store share one lock. A repeated press keeps the first note, even if the
    // octave has changed since.
    const bool fresh = held_.with([&](Held& held) {
        if (held[*offset]) return false;  // auto-repeat
        held[*offset] = sounded;
        return true;
    });
    if (fresh) chain->emit(keyInputNote(0x90, sounded, config->velocity));
}

void KeyboardInputProcessor::reset() {
    // Empties the slots before looking for the chain, so without one the held notes are forgotten
    // and no note-offs are sent.
    const Held held = held_.exchange({});
    auto chain = engineChain();
    if (!chain) return;
    for (const auto& sounded : held)
        if (sounded) chain->emit(keyInputNote(0x80, *sounded, 0));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<KeyboardInputProcessorConfig>& keyboardInputCodec() {
    // All three keys are required, so a record lacking one fails to decode and does not fall back
    // to the struct's defaults.
    static const ConfigCodec<KeyboardInputProcessorConfig> codec{
        configField<&KeyboardInputProcessorConfig::baseOctave>("baseOctave").required(),
        configField<&KeyboardInputProcessorConfig::velocity>("velocity").required(),
        configField<&KeyboardInputProcessorConfig::outputChannel>("outputChannel").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> KeyboardInputProcessor::encodeConfig(const KeyboardInputProcessorConfig& config) const {
    return keyboardInputCodec().encode(config);
}

Result<KeyboardInputProcessorConfig> KeyboardInputProcessor::decodeConfig(const ConfigData& data) const {
    return keyboardInputCodec().decode(data);
}

}  // namespace qv
