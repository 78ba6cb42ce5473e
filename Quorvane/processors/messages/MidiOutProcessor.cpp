/*
 * Collects outgoing messages in pending_ and pendingBytes_ and hands them to sender_ as packet
 * lists. process() copies an event's bytes unless sounding_ refuses it, then calls flush() at a
 * batch end or a release. sounding_ tracks the note-ons that went, or wait to go, to the
 * destination, so whatever cuts that path (a reset, switching off, a new destination, unbinding)
 * can end them through endSoundingNotes(). Except in reset(), the cut flushes first, so pending
 * note-ons go out before their note-offs.
 */
#include "Quorvane/processors/messages/MidiOutProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

MidiOutProcessor::MidiOutProcessor(DiagnosticLog* log)
    : ConfiguredProcessor(ToolType::midiOut), log_(log ? log : &DiagnosticLog::shared()) {
    // Clearing a vector keeps its capacity, so this room for 256 messages and 4,096 bytes is
    // reused from one flush to the next.
    pending_.reserve(256);
    pendingBytes_.reserve(kBatchBufferSize);
}

void MidiOutProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        // An event without bytes is a placeholder: it sends what is pending, even when not marked
        // last, and goes on downstream whatever passThrough says.
        flush();
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const bool noteOffVelocity = config->noteOffVelocity;
    const bool passThrough = config->passThrough;
    // A note-off for a note the destination does not play (ended already
    // when its path was cut) is not sent again.
    if (sender_ && !sounding_.pass(event)) {
        // The refused event may still be the batch's last, and the messages collected before it
        // must not wait for another batch.
        if (event.isLast) flush();
        if (passThrough) chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t velocity = event.size > 2 ? event.bytes[2] : 0;

    const auto size = static_cast<std::size_t>(event.size);
    // Messages are found by offset, not by pointer, since later inserts may move the buffer.
    const std::size_t offset = pendingBytes_.size();
    pendingBytes_.insert(pendingBytes_.end(), event.bytes.begin(),
                         event.bytes.begin() + std::min<std::size_t>(size, 3));
    if (size > 3) {
        const std::size_t extra = std::min(event.extraBytes.size(), size - 3);
        pendingBytes_.insert(pendingBytes_.end(), event.extraBytes.begin(), event.extraBytes.begin() + extra);
        // Pads with zeros if extraBytes holds fewer than size - 3 bytes, so the stored length
        // matches what is in the buffer.
        pendingBytes_.resize(offset + size, 0);
    }
    // Taken only now, as the inserts above may reallocate. Edits go to this copy, so pass-through
    // still emits the event as it came.
    std::uint8_t* copy = pendingBytes_.data() + offset;
    const bool isNoteOff = (status & 0xF0) == 0x80;
    if (isNoteOff && !noteOffVelocity) {
        // 0x83 0x3C 0x40 becomes 0x93 0x3C 0x00: the channel stays, the release velocity is
        // dropped.
        copy[0] = static_cast<std::uint8_t>(0x90 | (status & 0x0F));
        if (size >= 3) copy[2] = 0;
    }
    pending_.push_back({offset, size, event.timeStamp});

    const bool isNoteOn = (status & 0xF0) == 0x90;
    const bool isRelease = isNoteOff || (isNoteOn && velocity == 0);
    const bool flushNow = event.isLast || isRelease;
    // 2 for a release that also ends the batch, 1 for a release within it, 0 for a batch end
    // alone.
    const std::uint8_t flushCode = isRelease ? (event.isLast ? 2 : 1) : 0;

    const std::uint8_t node = diagnosticNodeIndex();
    log_->logMidiOutMessage(copy[0], node, event.isLast, isRelease, flushNow, size > 1 ? copy[1] : 0,
                            size > 2 ? copy[2] : 0);
    if (copy[0] == 0xF0)
        log_->logMidiOutSysEx(node, static_cast<std::int64_t>(size), size > 1 ? copy[1] : 0, size > 2 ? copy[2] : 0);
    if (flushNow) {
        log_->logMidiOutFlush(node, flushCode, static_cast<std::int64_t>(pending_.size()));
        flush();
    }
    if (passThrough) chain.emit(event);
}

void MidiOutProcessor::flush() {
    if (pending_.empty()) return;
    if (sender_) {
        // Messages that do not fit go in further lists; one larger than a
        // whole list goes alone in a list made large enough for it.
        batch_.clear();
        for (const auto& m : pending_) {
            const std::span<const std::uint8_t> bytes(pendingBytes_.data() + m.offset, m.length);
            if (batch_.add(m.timeStamp, bytes)) continue;
            // The list so far goes first, to keep the order. A 5,000-byte message after short ones
            // is refused twice, by the part-filled list and by the emptied one, and then goes
            // alone.
            if (batch_.packetCount() > 0) {
                sender_(batch_);
                batch_.clear();
                if (batch_.add(m.timeStamp, bytes)) continue;
            }
            MIDIPacketList large(MIDIPacketList::requiredSize(m.length));
            large.add(m.timeStamp, bytes);
            sender_(large);
        }
        if (batch_.packetCount() > 0) sender_(batch_);
    }
    pending_.clear();
    pendingBytes_.clear();
}

void MidiOutProcessor::noteUndelivered(std::uint64_t total) {
    undelivered_.note(total);
}

void MidiOutProcessor::setUndeliveredObserver(std::function<void()> observer) {
    undelivered_.setObserver(std::move(observer));
}

void MidiOutProcessor::reset() {
    // Must come before the clear: these note-ons are counted in sounding_ but never went out, and
    // would otherwise get note-offs from endSoundingNotes().
    forEachPendingNoteOn([this](std::uint8_t status, std::uint8_t key) { sounding_.forgetNoteOn(status, key); });
    pending_.clear();
    pendingBytes_.clear();
    endSoundingNotes();
}

void MidiOutProcessor::enabledDidChange(bool enabled) {
    // Switched off, the node sends nothing more. What its batch holds goes
    // now: a note-on kept for a batch end that comes after the switch would
    // otherwise sound without the note-off that passes the switched-off node.
    // Then everything it sent ends.
    if (enabled) return;
    flush();
    endSoundingNotes();
}

void MidiOutProcessor::setSender(PacketListSender sender, std::uint64_t destination) {
    // A new sender for the same destination leaves pending messages and sounding notes as they
    // are. For another destination, both steps must run while sender_ is still the old one.
    if (sender_ && destination != destination_) {
        flush();
        endSoundingNotes();
    }
    sender_ = std::move(sender);
    destination_ = destination;
}

void MidiOutProcessor::unbindEndpoint() {
    if (sender_) {
        flush();
        endSoundingNotes();
    }
    // destination_ keeps its old value, but setSender() compares it only while a sender is set and
    // then overwrites it.
    sender_ = nullptr;
}

template <typename F>
void MidiOutProcessor::forEachPendingNoteOn(F&& f) const {
    // One message each: a note-on is three bytes.
    for (const auto& m : pending_) {
        const std::uint8_t* b = pendingBytes_.data() + m.offset;
        // The length is tested first because b[2] exists only from three bytes up.
        if (m.length == 3 && noteRole(b[0], b[2]) == NoteRole::noteOn) f(b[0], b[1]);
    }
}

void MidiOutProcessor::endSoundingNotes() {
    // Pending note-ons have not gone out: they stay pending, and counted.
    forEachPendingNoteOn([this](std::uint8_t status, std::uint8_t key) { sounding_.forgetNoteOn(status, key); });
    if (!sounding_.empty()) {
        const bool noteOffVelocity = configSnapshot()->noteOffVelocity;
        batch_.clear();
        // Channel 3, key 0x40 ends as 0x93 0x40 0x00, or as 0x83 0x40 0x00 with noteOffVelocity. A
        // full list is sent, and the note-off it refused starts the next one.
        sounding_.endAll([&](std::uint8_t channel, std::uint8_t key) {
            const std::uint8_t off[] = {static_cast<std::uint8_t>((noteOffVelocity ? 0x80 : 0x90) | channel), key, 0};
            if (!sender_ || batch_.add(0, off)) return;
            sender_(batch_);
            batch_.clear();
            batch_.add(0, off);
        });
        if (sender_ && batch_.packetCount() > 0) sender_(batch_);
    }
    // Counts the pending note-ons again. Velocity 1 stands for any non-zero one, as 0 would make
    // the message a release.
    forEachPendingNoteOn([this](std::uint8_t status, std::uint8_t key) { (void)sounding_.pass(status, key, 1); });
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MidiOutProcessorConfig>& midiOutCodec() {
    // Built once, on first use, for both encoding and decoding. Only selectedVirtualOutputID is
    // not marked required, so a record may leave it out.
    static const ConfigCodec<MidiOutProcessorConfig> codec{
        configField<&MidiOutProcessorConfig::endpointUniqueID>("endpointUniqueID").required(),
        configField<&MidiOutProcessorConfig::endpointName>("endpointName").required(),
        configField<&MidiOutProcessorConfig::noteOffVelocity>("noteOffVelocity").required(),
        configField<&MidiOutProcessorConfig::passThrough>("passThrough").required(),
        configField<&MidiOutProcessorConfig::selectedVirtualOutputID>("selectedVirtualOutputID"),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MidiOutProcessor::encodeConfig(const MidiOutProcessorConfig& config) const {
    return midiOutCodec().encode(config);
}

Result<MidiOutProcessorConfig> MidiOutProcessor::decodeConfig(const ConfigData& data) const {
    return midiOutCodec().decode(data);
}

}  // namespace qv
