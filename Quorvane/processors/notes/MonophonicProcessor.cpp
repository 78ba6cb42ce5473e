#include "Quorvane/processors/notes/MonophonicProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

MonophonicProcessor::MonophonicProcessor() : ConfiguredProcessor(ToolType::monophonic) {}

void MonophonicProcessor::reset() {
    activeCount_ = 0;
    currentNote_.reset();
}

std::uint8_t MonophonicProcessor::select(std::int64_t mode) const {
    std::uint8_t chosen = activeNotes_[activeCount_ - 1].note;
    if (mode != 1 && mode != 2) return chosen;
    for (std::size_t i = 0; i < activeCount_; ++i) {
        const std::uint8_t n = activeNotes_[i].note;
        if (mode == 1 ? n < chosen : n > chosen) chosen = n;
    }
    return chosen;
}

std::optional<std::uint8_t> MonophonicProcessor::velocityOf(std::uint8_t note) const {
    for (std::size_t i = activeCount_; i-- > 0;)
        if (activeNotes_[i].note == note) return activeNotes_[i].velocity;
    return std::nullopt;
}

void MonophonicProcessor::removeNote(std::uint8_t note) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < activeCount_; ++i)
        if (activeNotes_[i].note != note) activeNotes_[kept++] = activeNotes_[i];
    activeCount_ = kept;
}

void MonophonicProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    const std::uint8_t kind = event.bytes[0] & 0xF0;
    if (event.size != 3 || (kind != 0x80 && kind != 0x90)) return chain.emit(event);
    const std::int64_t mode = configSnapshot()->mode;
    const std::uint8_t channel = event.bytes[0] & 0x0F;
    const std::uint8_t note = event.bytes[1] & 0x7F;
    const std::uint8_t velocity = event.bytes[2];
    const auto ts = event.timeStamp;
    const auto noteOff = static_cast<std::uint8_t>(0x80 | channel);

    if (isNoteOnEvent(event)) {
        removeNote(note);
        activeNotes_[activeCount_++] = {note, velocity};
        const std::uint8_t target = select(mode);
        if (currentNote_ && *currentNote_ != target) chain.emit(threeByteEvent(noteOff, *currentNote_, 0, ts, false));
        currentNote_ = target;
        chain.emit(threeByteEvent(event.bytes[0], target, velocityOf(target).value_or(velocity), ts, event.isLast));
        return;
    }

    removeNote(note);
    if (!currentNote_ || *currentNote_ != note) return chain.emit(MIDIEvent::placeholder(ts, true));
    if (activeCount_ == 0) {
        currentNote_.reset();
        return chain.emit(threeByteEvent(noteOff, note, 0, ts, event.isLast));
    }
    const std::uint8_t target = select(mode);
    chain.emit(threeByteEvent(noteOff, note, 0, ts, false));
    currentNote_ = target;
    chain.emit(threeByteEvent(static_cast<std::uint8_t>(0x90 | channel), target, velocityOf(target).value_or(100), ts,
                              event.isLast));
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
