#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/PlayheadsSequenceJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/sequencers/StepToolConfigFields.h"
#include "Quorvane/processors/sequencers/StepToolSupport.h"

namespace qv {
namespace {

using namespace steptools;
using Config = NoteSequencerProcessorConfig;

const ValuePort kValuePorts[] = {{"channel", "Channel", {1.0, 16.0}}};
const TriggerPort kTriggerPorts[] = {
    {"reset", "Reset", MIDILearnTriggerMode::momentary},
    {"run", "Run", MIDILearnTriggerMode::toggle},
};

constexpr const char* kCurrentStepKey = "noteSequencer.currentStep";

// Enough for a dense pattern: a tick rarely allocates.
constexpr std::size_t kReservedNotes = 128;
constexpr std::size_t kReservedEvents = 256;

std::int64_t loopLength(const Config& c) {
    return std::clamp<std::int64_t>(c.length, 1, NoteSequencerProcessor::kMaxSteps);
}

void publishTransport(ProcessorChain& chain, bool running, std::int64_t step) {
    steptools::publishTransport(chain, running, step, kCurrentStepKey);
}

}  // namespace

// --- configuration ------------------------------------------------------------

Config Config::normalized(const Config& config) {
    Config n = config;
    n.channel = std::min<std::uint8_t>(config.channel, 15);
    n.division = std::clamp<std::int64_t>(config.division, 0, 3);
    n.length = loopLength(config);
    n.sequence.lengthBars = 1;
    n.sequence.notes.clear();
    n.sequence.notes.reserve(config.sequence.notes.size());
    for (const auto& note : config.sequence.notes) {
        if (note.startStep < 0 || note.startStep >= n.length) continue;
        PlayheadsNoteData kept = note;
        kept.pitch = std::min<std::uint8_t>(note.pitch, 127);
        kept.velocity = std::clamp<std::uint8_t>(note.velocity, 1, 127);
        kept.durationSteps = std::clamp<std::int64_t>(note.durationSteps, 1, NoteSequencerProcessor::kMaxSteps);
        n.sequence.notes.push_back(kept);
    }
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
    static const ConfigCodec<C> codec{
        joinConfigFields<C>({
            {
                customConfigField<C>("sequence", &readNoteSequence, &writeNoteSequence).required(),
                configField<&C::channel>("channel").required(),
                configField<&C::division>("division").required(),
                configField<&C::length>("length").required(),
            },
            steptools::transportFields<C>(),
        }),
        &steptools::normalizeAfterDecode<C>};
    return codec;
}

}  // namespace

Result<ConfigData> NoteSequencerProcessor::encodeConfig(const Config& stored) const {
    return noteSequencerCodec().encode(Config::normalized(stored));
}

Result<Config> NoteSequencerProcessor::decodeConfig(const ConfigData& data) const {
    return noteSequencerCodec().decode(data);
}

// --- tool ---------------------------------------------------------------------

NoteSequencerProcessor::NoteSequencerProcessor() : ConfiguredProcessor(ToolType::noteSequencer) {
    runtime_.activeNotes.reserve(kReservedNotes);
    scratch_.reserve(kReservedEvents);
}

std::span<const ValuePort> NoteSequencerProcessor::valuePorts() const {
    return kValuePorts;
}

std::span<const TriggerPort> NoteSequencerProcessor::triggerPorts() const {
    return kTriggerPorts;
}

std::int64_t NoteSequencerProcessor::ticksPerStep(std::int64_t division) {
    switch (division) {
        case 0:
            return 24;
        case 1:
            return 12;
        case 3:
            return 3;
        default:
            return 6;
    }
}

void NoteSequencerProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues_, value, portID);
}

std::uint8_t NoteSequencerProcessor::liveChannel(std::uint8_t stored) const {
    const auto live = liveValues_.snapshot();
    // Port values are 1-based; a value that is not a finite number keeps the stored channel.
    if (auto v = finiteLiveValue(*live, "channel")) return channelFromPort(*v);
    return std::min<std::uint8_t>(stored, 15);
}

Config NoteSequencerProcessor::effectiveConfig() const {
    Config config = Config::normalized(*configSnapshot());
    config.channel = liveChannel(config.channel);
    return Config::normalized(config);
}

const Config& NoteSequencerProcessor::playingConfig() {
    auto stored = configSnapshot();
    if (stored != playingSource_) {
        playing_ = Config::normalized(*stored);
        playingSource_ = std::move(stored);
    }
    return playing_;
}

void NoteSequencerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const Config& config = playingConfig();
    switch (event.bytes[0]) {
        case 0xF8:
            handleClock(event, config, liveChannel(config.channel), chain);
            return;
        case 0xFA:
        case 0xFB:
        case 0xFC:
            handleTransport(event, config, chain);
            return;
        default:
            break;
    }
    if (config.forwardInput)
        chain.emit(event);
    else if (event.isLast)
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
}

void NoteSequencerProcessor::handleClock(const MIDIEvent& event, const Config& config, std::uint8_t channel,
                                         ProcessorChain& chain) {
    // Borrow the reusable buffer; a re-entrant delivery finds it empty and
    // simply allocates its own.
    std::vector<MIDIEvent> events = std::move(scratch_);
    events.clear();
    std::optional<std::int64_t> step;
    {
        std::lock_guard lock(runtimeLock_);
        RuntimeState& r = runtime_;
        if (r.isRunning && config.isArmed) {
            if (r.tickCount != 0) {
                r.tickCount = (r.tickCount + 1) % ticksPerStep(config.division);
            } else {
                const std::int64_t length = loopLength(config);
                const std::int64_t s = std::clamp<std::int64_t>(r.stepIndex, 0, length - 1);
                r.stepIndex = (s + 1) % length;
                stepEvents(s, config, channel, event.timeStamp, events);
                r.tickCount = 1;
                step = s;
            }
        }
    }
    if (step) {
        if (chain.displayBuffer())
            chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), kCurrentStepKey, static_cast<double>(*step)});
        emitAfter(events, event, config.forwardClock, chain);
    }
    if (config.forwardClock)
        chain.emit(event);
    else if (!step && event.isLast)
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    else if (step && events.empty() && event.isLast)
        // A step with nothing to play must still end the batch it swallowed.
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    events.clear();
    if (scratch_.capacity() < events.capacity()) scratch_ = std::move(events);
}

void NoteSequencerProcessor::stepEvents(std::int64_t s, const Config& config, std::uint8_t channel,
                                        std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    auto& active = runtime_.activeNotes;
    // Latest first, so a later-started note's note-off leads.
    for (std::size_t i = active.size(); i-- > 0;) {
        ActiveNote& note = active[i];
        note.remainingSteps -= 1;
        if (note.remainingSteps <= 0) {
            out.push_back(noteOff(note.channel, note.pitch, timeStamp));
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // The notes are sorted by step: visit only this step's run.
    const auto& notes = config.sequence.notes;
    auto it = std::lower_bound(notes.begin(), notes.end(), s,
                               [](const PlayheadsNoteData& n, std::int64_t step) { return n.startStep < step; });
    for (; it != notes.end() && it->startStep == s; ++it) {
        const std::uint8_t pitch = safe::dataByte(it->pitch);
        out.push_back(noteOn(channel, pitch, it->velocity, timeStamp));
        active.push_back({pitch, channel, std::max<std::int64_t>(it->durationSteps, 1)});
    }
}

void NoteSequencerProcessor::releaseActiveNotes(std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    for (const auto& note : runtime_.activeNotes) out.push_back(noteOff(note.channel, note.pitch, timeStamp));
    runtime_.activeNotes.clear();
}

void NoteSequencerProcessor::handleTransport(const MIDIEvent& event, const Config& config, ProcessorChain& chain) {
    std::vector<MIDIEvent> offs = std::move(scratch_);
    offs.clear();
    const std::uint8_t status = event.bytes[0];
    const std::int64_t length = loopLength(config);
    bool running = true;
    std::int64_t shown = 0;
    {
        std::lock_guard lock(runtimeLock_);
        RuntimeState& r = runtime_;
        if (status == 0xFA) {
            if (config.resetOnStart) {
                releaseActiveNotes(event.timeStamp, offs);
                r.stepIndex = 0;
                r.tickCount = 0;
                shown = 0;
            } else {
                // The step played last: the one before the step that plays next.
                shown = (r.stepIndex + length - 1) % length;
            }
            r.isRunning = true;
        } else if (status == 0xFB) {
            r.isRunning = true;
            shown = r.stepIndex;
        } else {
            r.isRunning = false;
            r.tickCount = 0;
            releaseActiveNotes(event.timeStamp, offs);
            shown = r.stepIndex;
            running = false;
        }
    }
    publishTransport(chain, running, shown);
    emitAfter(offs, event, config.forwardClock, chain);
    if (config.forwardClock)
        chain.emit(event);
    else if (event.isLast)
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    offs.clear();
    if (scratch_.capacity() < offs.capacity()) scratch_ = std::move(offs);
}

void NoteSequencerProcessor::emitReleased(std::vector<MIDIEvent>& offs) {
    if (offs.empty()) return;
    auto chain = engineChain();
    if (!chain) return;
    // Not the answer to an incoming event: the last note-off ends the batch,
    // so the output sends it at once.
    for (std::size_t i = 0; i < offs.size(); ++i) {
        offs[i].isLast = i + 1 == offs.size();
        chain->emitAlways(offs[i]);
    }
}

void NoteSequencerProcessor::reset() {
    std::lock_guard lock(runtimeLock_);
    runtime_.activeNotes.clear();
    runtime_.isRunning = false;
    runtime_.tickCount = 0;
}

void NoteSequencerProcessor::didImportConfig() {
    const bool armed = configSnapshot()->isArmed;
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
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
    configRef.modify([&](Config& c) {
        c.sequence = sequence;
        c = Config::normalized(c);
    });
}

void NoteSequencerProcessor::setArmed(bool armed) {
    configRef.modify([&](Config& c) {
        c = Config::normalized(c);
        c.isArmed = armed;
    });
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        runtime_.isRunning = armed;
        if (!armed) {
            runtime_.tickCount = 0;
            releaseActiveNotes(0, offs);
        }
    }
    emitReleased(offs);
}

void NoteSequencerProcessor::resetSequencer() {
    std::vector<MIDIEvent> offs;
    bool running = false;
    {
        std::lock_guard lock(runtimeLock_);
        releaseActiveNotes(0, offs);
        runtime_.stepIndex = 0;
        runtime_.tickCount = 0;
        running = runtime_.isRunning;
    }
    auto chain = engineChain();
    if (!chain) return;
    emitReleased(offs);
    publishTransport(*chain, running, 0);
}

void NoteSequencerProcessor::clearSequence() {
    configRef.modify([](Config& c) {
        c = Config::normalized(c);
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
    const std::uint8_t channel = liveChannel(configSnapshot()->channel);
    const std::uint8_t pitch = safe::dataByte(note.pitch);
    chain->emitAlways(noteOn(channel, pitch, note.velocity, 0));
    // A preview is a batch of its own: its note-off sends it at once.
    MIDIEvent off = noteOff(channel, pitch, 0);
    off.isLast = true;
    chain->emitAlways(off);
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
    if (tickCount > 0)
        return static_cast<double>((stepIndex + length - 1) % length) +
               static_cast<double>(tickCount) / static_cast<double>(ticks);
    return static_cast<double>(std::clamp<std::int64_t>(stepIndex, 0, length - 1));
}

}  // namespace qv
