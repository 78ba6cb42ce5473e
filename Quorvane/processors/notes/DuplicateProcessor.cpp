/*
 * Sends each three-byte message on, followed by a copy that may be moved to another channel,
 * transposed, scaled and delayed. Notes go through processNote(), which records in held_ what copy
 * a note-on made, so that its note-off ends that same copy after settings change. A late copy goes
 * from sendCopyLater() to the timers and comes back through the chain's engine into
 * delayedCopyDue(), which decides whether it may still leave. generation_ marks copies scheduled
 * before a reset as stale, and waiting_ keeps a delayed note-off behind its note-on.
 */
#include "Quorvane/processors/notes/DuplicateProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/sequencers/SequencingTime.h"

namespace qv {
namespace {

// These ranges are only declared here. setValue() stores what it gets without clamping, so the
// code that reads a value has to cope with one outside them.
const ValuePort kDuplicatePorts[] = {
    {"transposeSteps", "Transpose", {-127.0, 127.0}},
    {"velocityScale", "Velocity Scale %", {0.0, 200.0}},
    {"delayMs", "Delay (ms)", {0.0, 5000.0}},
};

// The override rounded half away from zero when present; NaN counts as none.
std::int64_t overridden(const std::optional<double>& live, std::int64_t configured) {
    if (!live) return configured;
    return safe::roundToInt(*live).value_or(configured);
}

}  // namespace

// timers_ is a reference, so a ToolTimers passed in has to outlive this processor.
DuplicateProcessor::DuplicateProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::duplicate), timers_(timers ? *timers : ToolTimers::shared()) {}

std::span<const ValuePort> DuplicateProcessor::valuePorts() const {
    return kDuplicatePorts;
}

// An empty value removes the override and the configuration applies again. "transpose" is accepted
// as a second name for "transposeSteps", and unknown ports are ignored.
void DuplicateProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "transposeSteps" || portID == "transpose")
        liveTranspose_.set(value);
    else if (portID == "velocityScale")
        liveVelocityScale_.set(value);
    else if (portID == "delayMs")
        liveDelayMs_.set(value);
}

void DuplicateProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    // True for 0x80 to 0x8F with any velocity and for 0x90 to 0x9F with velocity 0. A note-on that
    // passes here is not entered in held_ and gets no copy.
    const bool isNoteOff = event.size == 3 && event.bytes[0] >= 0x80 && event.bytes[0] <= 0x9F &&
                           !(event.bytes[0] >= 0x90 && event.bytes[2] != 0);
    if (isNoteOff && held_.isHeld(notetools::noteKey(event.bytes[0], event.bytes[1]))) return processNote(event, chain);
    chain.emit(event);
}

void DuplicateProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3) {
        chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    if (status >= 0x80 && status <= 0x9F) return processNote(event, chain);
    const auto config = configSnapshot();
    const std::int64_t delayMs = overridden(liveDelayMs_.get(), config->delayMs);
    // Statuses from 0xF0 up have no channel in their low four bits, so they stay as they are. With
    // outputChannel 5, 0xE0 becomes 0xE4 but 0xF2 remains 0xF2.
    std::uint8_t copyStatus = status;
    // Channels above 16 name no channel: the copy keeps the incoming one.
    if (config->outputChannel >= 1 && config->outputChannel <= 16 && status < 0xF0)
        copyStatus = static_cast<std::uint8_t>((status & 0xF0) | (config->outputChannel - 1));

    // The last flag closes a batch. If the copy comes later, the original closes it now; otherwise
    // the copy follows at once and carries the event's own flag.
    chain.emit(MIDIEvent::shortMessage(status, event.bytes[1], event.bytes[2], 3, event.timeStamp, delayMs > 0));
    const MIDIEvent copy =
        MIDIEvent::shortMessage(copyStatus, event.bytes[1], event.bytes[2], 3, event.timeStamp, event.isLast);
    if (delayMs <= 0) {
        chain.emit(copy);
        return;
    }
    // Ticket 0 means that no note-on is being tracked for this copy.
    sendCopyLater(copy, delayMs, 0, chain);
}

// The copy a note-on makes now, or none when its note leaves 0..127.
DuplicateProcessor::CopyPress DuplicateProcessor::copyFor(const MIDIEvent& event) const {
    const auto config = configSnapshot();
    // The sum is formed in 64 bits with safe::add, since the transposition can be any integer, and
    // is checked before it is narrowed to a byte: 120 + 12 = 132 gives no copy.
    const std::int64_t note = safe::add(event.bytes[1], overridden(liveTranspose_.get(), config->transposeSteps));
    if (note < 0 || note > 127) return {};
    CopyPress press{true, static_cast<std::uint8_t>(event.bytes[0] & 0x0F), static_cast<std::uint8_t>(note),
                    overridden(liveDelayMs_.get(), config->delayMs), event.bytes[2]};
    // Channels above 16 name no channel: the copy keeps the incoming one.
    if (config->outputChannel >= 1 && config->outputChannel <= 16)
        press.channel = static_cast<std::uint8_t>(config->outputChannel - 1);
    // Only true note-ons are scaled; a release velocity is kept. The division truncates, so 99 at
    // 50 percent gives 4950 / 100 = 49. The lower bound is 1 because a note-on with velocity 0
    // would act as a note-off.
    if ((event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0)
        press.velocity = static_cast<std::uint8_t>(std::clamp<std::int64_t>(
            safe::multiply(event.bytes[2], overridden(liveVelocityScale_.get(), config->velocityScale)) / 100, 1, 127));
    return press;
}

// Note messages: the note-off of a held note copies what its note-on's copy
// was, wherever and however late that went.
void DuplicateProcessor::processNote(const MIDIEvent& event, ProcessorChain& chain) {
    const std::uint8_t status = event.bytes[0];
    const auto key = notetools::noteKey(status, event.bytes[1]);
    const bool isOn = status >= 0x90 && event.bytes[2] != 0;
    CopyPress press;
    if (isOn) {
        press = copyFor(event);
        // An old press that held_ hands over here gets its copy ended on the channel, note and
        // delay it started with, unflagged because the new note-on follows. Pressing a held key
        // again does not by itself cause this: the tests press 60 twice and expect no extra
        // note-off.
        held_.pressed(key, press, [&](const CopyPress& old) {
            if (!old.hasCopy) return;
            const auto off = MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | old.channel), old.note, 0, 3,
                                                     event.timeStamp, false);
            if (old.delayMs > 0) return sendCopyLater(off, old.delayMs, 0, chain);
            chain.emit(off);
        });
    } else if (auto held = held_.released(key)) {
        // Channel, note and delay come from the note-on's copy, but the release velocity is the
        // one that just arrived.
        press = *held;
        press.velocity = event.bytes[2];
    } else {
        press = copyFor(event);  // a note never seen starting: copied as things stand
    }
    // Without a copy nothing follows, so the event goes out with its own last flag.
    if (!press.hasCopy) return chain.emit(event);
    chain.emit(MIDIEvent::shortMessage(status, event.bytes[1], event.bytes[2], 3, event.timeStamp, press.delayMs > 0));
    const MIDIEvent copy = MIDIEvent::shortMessage(static_cast<std::uint8_t>((status & 0xF0) | press.channel),
                                                   press.note, press.velocity, 3, event.timeStamp, event.isLast);
    if (press.delayMs <= 0) return chain.emit(copy);
    // Only a delayed note-on is registered with waiting_. The ticket lets delayedCopyDue() report
    // exactly this one as sent.
    sendCopyLater(copy, press.delayMs, isOn ? waiting_.noteHeld(noteKey(press.channel, press.note)) : 0, chain);
}

void DuplicateProcessor::sendCopyLater(const MIDIEvent& copy, std::int64_t delayMs, std::uint64_t ticket,
                                       ProcessorChain& chain) {
    // Callers pass only delays above 0, so the cast to unsigned cannot turn a negative delay into
    // a huge one.
    const auto deadline = sequencing::deadlineAfter(sequencing::millisToNanos(static_cast<std::uint64_t>(delayMs)));
    const std::uint64_t generation = generation_.get();
    // The callback holds weak references, so a waiting copy keeps neither the processor nor the
    // chain alive. The event and the generation are captured by value as they are now.
    timers_.schedule(deadline, 0,
                     onChainEngine(chain.weak_from_this(), [weak = weak_from_this(), copy, generation, ticket,
                                                            chainRef = chain.weak_from_this()] {
                         if (auto self = weak.lock()) self->delayedCopyDue(copy, generation, ticket, chainRef);
                     }));
}

void DuplicateProcessor::delayedCopyDue(const MIDIEvent& copy, std::uint64_t generation, std::uint64_t ticket,
                                        const std::weak_ptr<ProcessorChain>& chain) {
    // Checked first, so that a copy from before a reset does not touch the cleared waiting_.
    if (generation_.get() != generation) return;
    const auto copyKey = noteKey(copy);
    // The mask keeps the top three bits, so exactly 0x80 to 0x9F match.
    const bool isNote = (copy.bytes[0] & 0xE0) == 0x80;
    const bool isOn = isNote && (copy.bytes[0] & 0xF0) == 0x90 && copy.bytes[2] != 0;
    std::optional<MIDIEvent> heldOff;
    // Settled before the enabled check, so the ticket is used up even if the node is off. In that
    // case a note-off taken here is dropped with its note-on, having nothing to end.
    if (isOn && ticket != 0)
        heldOff = waiting_.noteSent(copyKey, ticket);
    else if (isNote && !isOn && waiting_.holdNoteOff(copyKey, copy))
        return;  // its copy's note-on has not left yet: it leaves right after that
    // A disabled node sends no delayed copy, except note-offs, which end
    // copies that already sound.
    if (!isEnabled() && !(isNote && !isOn)) return;
    auto target = chain.lock();
    if (!target) return;
    MIDIEvent out = copy;
    // If a note-off follows, it closes the batch instead of the note-on.
    out.isLast = !heldOff;
    target->emit(out);
    if (heldOff) {
        heldOff->isLast = true;
        target->emit(*heldOff);
    }
}

// Timers are not cancelled: their callbacks still run, find an older generation and return. With
// held_ empty, a later note-off is copied by the settings of that moment.
void DuplicateProcessor::reset() {
    generation_.with([](std::uint64_t& g) { ++g; });
    held_.clear();
    waiting_.clear();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<DuplicateProcessorConfig>& duplicateCodec() {
    // Built once on first use and shared by encoding and decoding, so both use the same keys.
    static const ConfigCodec<DuplicateProcessorConfig> codec{
        configField<&DuplicateProcessorConfig::outputChannel>("outputChannel").required(),
        configField<&DuplicateProcessorConfig::transposeSteps>("transposeSteps").required(),
        configField<&DuplicateProcessorConfig::velocityScale>("velocityScale").required(),
        configField<&DuplicateProcessorConfig::delayMs>("delayMs").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> DuplicateProcessor::encodeConfig(const DuplicateProcessorConfig& config) const {
    return duplicateCodec().encode(config);
}

// A missing key, a fraction or a boolean makes the import fail, and the tests expect the current
// configuration to stay unchanged.
Result<DuplicateProcessorConfig> DuplicateProcessor::decodeConfig(const ConfigData& data) const {
    return duplicateCodec().decode(data);
}

}  // namespace qv
