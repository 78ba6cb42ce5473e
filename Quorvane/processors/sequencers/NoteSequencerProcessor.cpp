/*
 * Turns clock ticks into the steps of a looping note pattern. process() routes an event to
 * handleClock or handleTransport, which change the runtime state under runtimeLock_, collect note
 * events in a borrowed buffer, and publish and emit once the lock is released. Sounding notes are
 * kept in activeNotes with the steps they have left, so stopping, disarming, disabling, rewinding
 * or clearing the pattern has to release them. Stored configurations may be out of range, so
 * playback works from a normalized copy that is rebuilt when the stored snapshot changes.
 */
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/PlayheadsSequenceJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/sequencers/StepToolConfigFields.h"
#include "Quorvane/processors/sequencers/StepToolSupport.h"
#include "Quorvane/processors/sequencers/StepToolTransport.h"

namespace qv {
namespace {

using namespace steptools;
using NoteSeqConfig = NoteSequencerProcessorConfig;

const ValuePort kNoteSequencerValuePorts[] = {{"channel", "Channel", {1.0, 16.0}}};
const TriggerPort kNoteSequencerTriggerPorts[] = {
    {"reset", "Reset", MIDILearnTriggerMode::momentary},
    {"run", "Run", MIDILearnTriggerMode::toggle},
};

constexpr const char* kNoteSeqStepKey = "noteSequencer.currentStep";

// Enough for a dense pattern: a tick rarely allocates.
constexpr std::size_t kNoteSeqReservedNotes = 128;
constexpr std::size_t kNoteSeqReservedEvents = 256;

// One source for the loop length, so normalizing, ticking, transport and position all wrap at the
// same step. Callers take remainders by it, so it must be at least 1.
std::int64_t loopLength(const NoteSeqConfig& c) {
    return steptools::loopLength(c.length, NoteSequencerProcessor::kMaxSteps);
}

void publishTransport(ProcessorChain& chain, bool running, std::int64_t step) {
    steptools::publishTransport(chain, running, step, kNoteSeqStepKey);
}

}  // namespace

// --- configuration ------------------------------------------------------------

NoteSeqConfig NoteSeqConfig::normalized(const NoteSeqConfig& config) {
    NoteSeqConfig n = config;
    n.channel = std::min<std::uint8_t>(config.channel, 15);
    // An out-of-range division goes to the nearest end, so 9 becomes 3 here, whereas ticksPerStep
    // given 9 directly falls back to entry 2.
    n.division = std::clamp<std::int64_t>(config.division, 0, 3);
    n.length = loopLength(config);
    n.sequence.lengthBars = 1;
    n.sequence.notes.clear();
    n.sequence.notes.reserve(config.sequence.notes.size());
    for (const auto& note : config.sequence.notes) {
        // Notes outside the loop are dropped, not wrapped: with a length of 16, a note at step 16
        // is lost. Where the result is stored back, as in setSequence, lengthening the loop later
        // does not bring it back.
        if (note.startStep < 0 || note.startStep >= n.length) continue;
        PlayheadsNoteData kept = note;
        kept.pitch = std::min<std::uint8_t>(note.pitch, 127);
        // The floor is 1 because a MIDI note-on with velocity 0 means note-off.
        kept.velocity = std::clamp<std::uint8_t>(note.velocity, 1, 127);
        kept.durationSteps = std::clamp<std::int64_t>(note.durationSteps, 1, NoteSequencerProcessor::kMaxSteps);
        n.sequence.notes.push_back(kept);
    }
    // stepEvents finds its notes by binary search, so this order by start step is a precondition
    // of playback. Notes equal in step and pitch keep their stored order.
    std::stable_sort(n.sequence.notes.begin(), n.sequence.notes.end(), [](const auto& a, const auto& b) {
        return a.startStep != b.startStep ? a.startStep < b.startStep : a.pitch < b.pitch;
    });
    return n;
}

namespace {

std::optional<Error> readNoteSequence(NoteSequencerProcessorConfig& c, const json::Json& value,
                                      const ConfigField<NoteSequencerProcessorConfig>&) {
    auto read = readPlayheadsSequence(value);
    if (!read) return read.error();
    c.sequence = std::move(read).value();
    return std::nullopt;
}

void writeNoteSequence(const NoteSequencerProcessorConfig& c, json::Json& o, std::string_view key) {
    o[std::string(key)] = playheadsSequenceJson(c.sequence);
}

const ConfigCodec<NoteSequencerProcessorConfig>& noteSequencerCodec() {
    using C = NoteSequencerProcessorConfig;
    static const ConfigCodec<C> codec = steptools::stepToolCodec<C>({
        customConfigField<C>("sequence", &readNoteSequence, &writeNoteSequence).required(),
        configField<&C::channel>("channel").required(),
        configField<&C::division>("division").required(),
        configField<&C::length>("length").required(),
    });
    return codec;
}

}  // namespace

Result<ConfigData> NoteSequencerProcessor::encodeConfig(const NoteSeqConfig& stored) const {
    // Encoding goes through encodeNormalized, while decodeConfig returns the codec's result
    // without normalizing it, so code that reads a snapshot must normalize or clamp for itself.
    return encodeNormalized(noteSequencerCodec(), stored);
}

Result<NoteSeqConfig> NoteSequencerProcessor::decodeConfig(const ConfigData& data) const {
    return noteSequencerCodec().decode(data);
}

// --- tool ---------------------------------------------------------------------

NoteSequencerProcessor::NoteSequencerProcessor() : ConfiguredProcessor(ToolType::noteSequencer) {
    runtime_.activeNotes.reserve(kNoteSeqReservedNotes);
    scratch_.reserve(kNoteSeqReservedEvents);
}

std::span<const ValuePort> NoteSequencerProcessor::valuePorts() const {
    return kNoteSequencerValuePorts;
}

std::span<const TriggerPort> NoteSequencerProcessor::triggerPorts() const {
    return kNoteSequencerTriggerPorts;
}

std::int64_t NoteSequencerProcessor::ticksPerStep(std::int64_t division) {
    // An unknown division plays sixteenths, the default.
    return division >= 0 && division <= 3 ? kTicksPerStep[division] : kTicksPerStep[2];
}

void NoteSequencerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues_, value, portID);
}

// A live port value wins over the stored channel. It is looked up on each call, so a change
// reaches the next step without rebuilding the cached playing_ copy.
std::uint8_t NoteSequencerProcessor::liveChannel(std::uint8_t stored) const {
    const auto live = liveValues_.snapshot();
    // Port values are 1-based; a value that is not a finite number keeps the stored channel.
    if (auto v = finiteLiveValue(*live, "channel")) return channelFromPort(*v);
    return std::min<std::uint8_t>(stored, 15);
}

NoteSeqConfig NoteSequencerProcessor::effectiveConfig() const {
    NoteSeqConfig config = NoteSeqConfig::normalized(*configSnapshot());
    config.channel = liveChannel(config.channel);
    return NoteSeqConfig::normalized(config);
}

const NoteSeqConfig& NoteSequencerProcessor::playingConfig() {
    auto stored = configSnapshot();
    // Compares snapshot pointers, not contents, so the copying and sorting happen once per stored
    // change and not on every tick. Holding the snapshot in playingSource_ also keeps its address
    // from being reused by a later one.
    if (stored != playingSource_) {
        playing_ = NoteSeqConfig::normalized(*stored);
        playingSource_ = std::move(stored);
    }
    return playing_;
}

void NoteSequencerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    route(
        event, chain, forwarded_, [&]() -> const NoteSeqConfig& { return playingConfig(); },
        [&](const NoteSeqConfig& config) { handleClock(event, config, liveChannel(config.channel), chain); },
        [&](const NoteSeqConfig& config, Transport transport) { handleTransport(event, transport, config, chain); });
}

void NoteSequencerProcessor::handleClock(const MIDIEvent& event, const NoteSeqConfig& config, std::uint8_t channel,
                                         ProcessorChain& chain) {
    BorrowedEvents lease(scratch_);
    std::vector<MIDIEvent>& events = lease.events();
    std::optional<std::int64_t> step;
    {
        // The lock covers only the tick and the collecting of events. Publishing and emitting wait
        // until it is released, so work further down the chain does not run inside it.
        std::lock_guard lock(runtimeLock_);
        step = runtime_.tick(config.isArmed, ticksPerStep(config.division), loopLength(config));
        if (step) stepEvents(*step, config, channel, event.timeStamp, events);
    }
    if (step && chain.displayBuffer())
        chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), kNoteSeqStepKey, static_cast<double>(*step)});
    // A step with nothing to play still ends the batch it swallowed.
    emitForClock(events, event, config.forwardClock, chain);
}

void NoteSequencerProcessor::stepEvents(std::int64_t s, const NoteSeqConfig& config, std::uint8_t channel,
                                        std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    // The caller must hold runtimeLock_. Counting down comes before new notes are added, so a note
    // starting on step 4 is first counted on step 5. It also puts the release of a repeated pitch
    // ahead of its new note-on.
    auto& active = runtime_.activeNotes;
    countDown<&ActiveNote::remainingSteps>(active, timeStamp, out);
    // The notes are sorted by step: visit only this step's run.
    const auto& notes = config.sequence.notes;
    // For notes starting at 0, 4, 4 and 8 with s = 4, the search lands on the first 4 and the loop
    // plays two notes.
    auto it = std::lower_bound(notes.begin(), notes.end(), s,
                               [](const PlayheadsNoteData& n, std::int64_t step) { return n.startStep < step; });
    for (; it != notes.end() && it->startStep == s; ++it) {
        const std::uint8_t pitch = safe::dataByte(it->pitch);
        out.push_back(noteOn(channel, pitch, it->velocity, timeStamp));
        // The channel is stored with the note, so its release can match the note-on even if the
        // live channel has changed since.
        active.push_back({pitch, channel, std::max<std::int64_t>(it->durationSteps, 1)});
    }
}

void NoteSequencerProcessor::releaseActiveNotes(std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    releaseAll(runtime_.activeNotes, timeStamp, out);
}

void NoteSequencerProcessor::handleTransport(const MIDIEvent& event, Transport transport, const NoteSeqConfig& config,
                                             ProcessorChain& chain) {
    BorrowedEvents lease(scratch_);
    std::vector<MIDIEvent>& offs = lease.events();
    const std::int64_t length = loopLength(config);
    bool running = true;
    std::int64_t shown = 0;
    {
        std::lock_guard lock(runtimeLock_);
        RuntimeState& r = runtime_;
        if (transport == Transport::start) {
            if (config.resetOnStart) {
                releaseActiveNotes(event.timeStamp, offs);
                r.rewind();
                shown = 0;
            } else {
                // The step played last: the one before the step that plays next.
                shown = (r.stepIndex + length - 1) % length;
            }
            r.isRunning = true;
        } else if (transport == Transport::resume) {
            r.isRunning = true;
            shown = r.stepIndex;
        } else {
            r.halt();
            releaseActiveNotes(event.timeStamp, offs);
            shown = r.stepIndex;
            running = false;
        }
    }
    publishTransport(chain, running, shown);
    emitForTransport(offs, event, config.forwardClock, chain);
}

void NoteSequencerProcessor::emitReleased(std::vector<MIDIEvent>& offs) {
    // Callers collect the note-offs under the lock and call this after releasing it. Without a
    // chain the note-offs are dropped.
    if (offs.empty()) return;
    if (auto chain = engineChain()) emitOwnBatch(offs, *chain);
}

void NoteSequencerProcessor::enabledDidChange(bool enabled) {
    if (enabled) return;
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        releaseActiveNotes(0, offs);
    }
    emitReleased(offs);
}

void NoteSequencerProcessor::reset() {
    // Clears the sounding notes without sending note-offs, unlike the other ways of stopping here,
    // and also discards the forwarded_ state.
    forwarded_.clear();
    std::lock_guard lock(runtimeLock_);
    runtime_.activeNotes.clear();
    runtime_.halt();
}

void NoteSequencerProcessor::didImportConfig() {
    runArmed(configSnapshot()->isArmed);
}

void NoteSequencerProcessor::runArmed(bool armed) {
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        // Arming starts from wherever the position stands. Disarming zeroes the tick count, so no
        // partly counted step carries over, but leaves stepIndex alone.
        runtime_.isRunning = armed;
        if (!armed) {
            runtime_.tickCount = 0;
            releaseActiveNotes(0, offs);
        }
    }
    emitReleased(offs);
}

// --- triggers and commands ------------------------------------------------------

void NoteSequencerProcessor::trigger(std::string_view portID) {
    if (portID == "reset")
        resetSequencer();
    else if (portID == "run")
        setArmed(!configSnapshot()->isArmed);
}

void NoteSequencerProcessor::setSequence(const PlayheadsSequenceData& sequence) {
    configRef.modify([&](NoteSeqConfig& c) {
        c.sequence = sequence;
        c = NoteSeqConfig::normalized(c);
    });
}

void NoteSequencerProcessor::setArmed(bool armed) {
    // The configuration is stored before the run state changes, because handleClock passes the
    // stored isArmed into each tick.
    storeArmed(configRef, [&](bool) { return armed; });
    runArmed(armed);
}

void NoteSequencerProcessor::resetSequencer() {
    std::vector<MIDIEvent> offs;
    bool running = false;
    {
        std::lock_guard lock(runtimeLock_);
        releaseActiveNotes(0, offs);
        // The rewind happens even without a chain; only the note-offs and the display update need
        // one. The run flag is copied under the lock so the update can show it unchanged.
        runtime_.rewind();
        running = runtime_.isRunning;
    }
    auto chain = engineChain();
    if (!chain) return;
    emitReleased(offs);
    publishTransport(*chain, running, 0);
}

void NoteSequencerProcessor::clearSequence() {
    configRef.modify([](NoteSeqConfig& c) {
        c = NoteSeqConfig::normalized(c);
        c.sequence.notes.clear();
    });
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        releaseActiveNotes(0, offs);
    }
    emitReleased(offs);
}

void NoteSequencerProcessor::previewNote(const PlayheadsNoteData& note) {
    auto chain = engineChain();
    if (!chain) return;
    // The preview does not enter activeNotes, so releasing the pattern's notes does not touch it.
    sendPreview(*chain, liveChannel(configSnapshot()->channel), safe::dataByte(note.pitch), note.velocity);
}

double NoteSequencerProcessor::currentPosition() const {
    const auto config = configSnapshot();
    const std::int64_t length = loopLength(*config);
    const std::int64_t ticks = ticksPerStep(std::clamp<std::int64_t>(config->division, 0, 3));
    std::int64_t stepIndex = 0, tickCount = 0;
    {
        std::lock_guard lock(runtimeLock_);
        if (!runtime_.isRunning) return -1.0;
        stepIndex = runtime_.stepIndex;
        tickCount = runtime_.tickCount;
    }
    // Once ticks have been counted, stepIndex already names the next step, so the current one is
    // the step before it plus the fraction played. With length 16, 6 ticks to a step, stepIndex 5
    // and tickCount 3, the position is 4 + 3/6 = 4.5; with stepIndex 0 it is 15.5. At tickCount 0
    // the step about to play is returned, clamped in case the loop was shortened.
    if (tickCount > 0)
        return static_cast<double>((stepIndex + length - 1) % length) +
               static_cast<double>(tickCount) / static_cast<double>(ticks);
    return static_cast<double>(std::clamp<std::int64_t>(stepIndex, 0, length - 1));
}

}  // namespace qv
