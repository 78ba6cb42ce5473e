/*
 * Reduces held notes to one sounding voice. process() keeps a list of held keys, lets select()
 * choose one by mode, and sends a note-off for the old voice before the note-on for the new one.
 * While the node is disabled, processBypassed() lets notes through but keeps the same records up
 * to date, so voices begun in one state can end in the other.
 */
#include "Quorvane/processors/notes/MonophonicProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

MonophonicProcessor::MonophonicProcessor() : ConfiguredProcessor(ToolType::monophonic) {}

// Clears the records without sending note-offs, so the voice that was sounding is simply
// forgotten.
void MonophonicProcessor::reset() {
    activeCount_ = 0;
    current_.reset();
    passed_.clear();
}

// New presses are noted in passed_ and not in the held list, so they do not compete for the voice.
// The release of the sounding voice goes through process(), which can bring back another held key.
void MonophonicProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (noteRole(event) != NoteRole::other) {
        const auto key = static_cast<std::size_t>(noteKey(event));
        if (isNoteOnEvent(event)) {
            passed_.started(key);
        } else if (current_ && current_->channel * 128u + current_->note == key) {
            // The sounding voice ends where it sounds, as if enabled.
            return process(event, chain);
        } else {
            (void)passed_.ended(key);
            // A held but silent key is released while disabled; left in the list, it could be
            // chosen later with nobody holding it.
            removeNote(
                {static_cast<std::uint8_t>(event.bytes[0] & 0x0F), static_cast<std::uint8_t>(event.bytes[1] & 0x7F)});
        }
    }
    chain.emit(event);
}

// Needs at least one held note, since it starts from the newest entry. The strict comparisons let
// that newest press win when it ties with the same note on another channel.
MonophonicProcessor::HeldNote MonophonicProcessor::select(std::int64_t mode) const {
    HeldNote chosen = activeNotes_[activeCount_ - 1];
    if (mode != 1 && mode != 2) return chosen;
    for (std::size_t i = 0; i < activeCount_; ++i) {
        const auto& n = activeNotes_[i];
        if (mode == 1 ? n.note < chosen.note : n.note > chosen.note) chosen = n;
    }
    return chosen;
}

// Compacts the list in place, which keeps the order of presses; a key that is not held changes
// nothing. The velocity plays no part in the match.
void MonophonicProcessor::removeNote(const HeldNote& key) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < activeCount_; ++i)
        if (!(activeNotes_[i] == key)) activeNotes_[kept++] = activeNotes_[i];
    activeCount_ = kept;
}

void MonophonicProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (noteRole(event) == NoteRole::other) return chain.emit(event);
    const std::int64_t mode = configSnapshot()->mode;
    const HeldNote key{static_cast<std::uint8_t>(event.bytes[0] & 0x0F),
                       static_cast<std::uint8_t>(event.bytes[1] & 0x7F), event.bytes[2]};
    const auto ts = event.timeStamp;
    const auto offOf = [&](const HeldNote& n, bool isLast) {
        return threeByteEvent(static_cast<std::uint8_t>(0x80 | n.channel), n.note, 0, ts, isLast);
    };
    const auto onOf = [&](const HeldNote& n, bool isLast) {
        return threeByteEvent(static_cast<std::uint8_t>(0x90 | n.channel), n.note, n.velocity, ts, isLast);
    };
    if (isNoteOnEvent(event)) {
        // Pressing a held key again moves it to the end with its new velocity instead of listing
        // it twice.
        removeNote(key);
        activeNotes_[activeCount_++] = key;
        const HeldNote target = select(mode);
        if (current_ && *current_ == target && !(target == key)) {
            // The sounding voice stays chosen: nothing changes.
            return chain.emit(MIDIEvent::placeholder(ts, true));
        }
        // A new voice, or the sounding one struck again: the old one ends first.
        if (current_) chain.emit(offOf(*current_, false));
        current_ = target;
        chain.emit(onOf(target, event.isLast));
        return;
    }
    // This comes before the held list is touched, so a note that passed while disabled ends
    // without disturbing the voice chosen here.
    if (passed_.ended(key.channel * 128u + key.note)) {
        // A note-on of this key passed the disabled node unchanged: so does a note-off.
        return chain.emit(event);
    }
    removeNote(key);
    if (!current_ || !(*current_ == key)) return chain.emit(MIDIEvent::placeholder(ts, true));
    // The copy is needed because current_ is cleared or replaced before the old voice is last
    // used.
    const HeldNote ending = *current_;
    if (activeCount_ == 0) {
        current_.reset();
        return chain.emit(offOf(ending, event.isLast));
    }
    const HeldNote target = select(mode);
    // With 60 and then 64 held in mode 0, releasing 64 sends its note-off and then strikes 60
    // again with the velocity of its own press.
    chain.emit(offOf(ending, false));
    current_ = target;
    chain.emit(onOf(target, event.isLast));
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MonophonicProcessorConfig>& monophonicCodec() {
    static const ConfigCodec<MonophonicProcessorConfig> codec{
        configField<&MonophonicProcessorConfig::mode>("mode").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MonophonicProcessor::encodeConfig(const MonophonicProcessorConfig& config) const {
    return monophonicCodec().encode(config);
}

Result<MonophonicProcessorConfig> MonophonicProcessor::decodeConfig(const ConfigData& data) const {
    return monophonicCodec().decode(data);
}

}  // namespace qv
