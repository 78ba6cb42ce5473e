/*
 * Steps through the held notes on MIDI clock and sounds them one at a time. In process, note
 * messages edit the held list and rebuild the step list from it, while clock ticks are counted
 * until advanceStep ends the previous note, sends the next and schedules a gate timer. That timer
 * leads to gateExpired, which sends the note-off if the note is still the one playing. seqLock_
 * guards the lists and counters; the playing note, the generation and the timer id have locks of
 * their own. Events are emitted and timers cancelled with none of these held.
 */
#include "Quorvane/processors/sequencers/ArpProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/sequencers/SequencingTime.h"

namespace qv {
namespace {

// The range is not enforced by setValue, which stores what it is given; advanceStep copes with
// values outside it.
const ValuePort kArpPorts[] = {{"gatePercent", "Gate %", {0.0, 100.0}}};

// Octave copies above this many octaves are all above note 127.
constexpr std::int64_t kMaxUsefulOctaves = 11;
constexpr std::size_t kReservedHeld = 128;
// Up to 11 octave copies of 128 notes, doubled because the up-down patterns append the way back:
// 128 * 11 * 2 = 2816 entries. More held notes than that still work, but the vectors then
// allocate.
constexpr std::size_t kReservedSteps = kReservedHeld * kMaxUsefulOctaves * 2;

RandomSource makeRandom(std::optional<std::uint64_t> seed) {
    return seed ? RandomSource(*seed) : RandomSource();
}

// The channel must already be 0..15, or the OR would spill into the status bits; advanceStep masks
// it before storing a PlayingNote. isLast is false when a note-on follows in the same batch.
MIDIEvent noteOff(ArpProcessor::PlayingNote n, std::uint64_t timeStamp, bool isLast) {
    return MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | n.channel), n.note, 0, 3, timeStamp, isLast);
}

// Stable merge sort by key through preallocated scratch space (std::stable_sort
// would allocate its own buffer on every rebuild).
template <typename Entry>
void stableSortByKey(std::vector<Entry>& v, std::vector<Entry>& scratch) {
    const std::size_t n = v.size();
    scratch.resize(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            // On equal keys the left run wins, because the right one is taken only when strictly
            // smaller. That is what keeps notes with the same key in the order they were built.
            std::size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) scratch[out++] = v[b].key < v[a].key ? v[b++] : v[a++];
            while (a < mid) scratch[out++] = v[a++];
            while (b < hi) scratch[out++] = v[b++];
        }
        // The two vectors trade buffers after every pass, so the sorted runs are back in v and
        // both need the full reserve.
        v.swap(scratch);
    }
}

}  // namespace

ArpProcessor::ArpProcessor(ToolTimers* timers, std::optional<std::uint64_t> randomSeed)
    : ConfiguredProcessor(ToolType::arp),
      timers_(timers ? *timers : ToolTimers::shared()),
      random_(makeRandom(randomSeed)) {
    seq_.heldNotes.reserve(kReservedHeld);
    seq_.stepNotes.reserve(kReservedSteps);
    seq_.work.reserve(kReservedSteps);
    seq_.scratch.reserve(kReservedSteps);
}

ArpProcessor::~ArpProcessor() {
    // Timer id 0 stands for no timer. Exchanging it in takes the id away from any other caller, so
    // one timer is not cancelled twice.
    timers_.cancel(gateTimer_.exchange(0));
}

std::span<const ValuePort> ArpProcessor::valuePorts() const {
    return kArpPorts;
}

void ArpProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // An empty value returns control to the configured gate. A gate already scheduled keeps its
    // length; the new value counts from the next step.
    if (portID == "gatePercent") liveGatePercent_.set(value);
}

std::vector<ArpProcessor::StepNote> ArpProcessor::stepNotes() const {
    std::lock_guard lock(seqLock_);
    return seq_.stepNotes;
}

void ArpProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    // The press is noted here so that process can let its note-off through if the node is enabled
    // again before the key is released.
    passed_.passes(event, true);
    chain.emit(event);
}

void ArpProcessor::enabledDidChange(bool enabled) {
    if (enabled) return;
    // No event triggers this stop, so the note-off takes the current host time as its time stamp.
    if (auto chain = engineChain()) stopPlayback(*chain, clock::hostTimeNow());
}

void ArpProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // An event without bytes goes on before bytes[0] is read as a status.
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    // A note-off of a note that passed the disabled node passes the same way.
    if (!notetools::isNoteOn(event) && notetools::isNoteMessage(event) && passed_.passes(event, false)) {
        chain.emit(event);
        return;
    }
    // One snapshot serves the whole event, so pattern, octave range and step length come from the
    // same record.
    const auto config = configSnapshot();
    const std::uint8_t status = event.bytes[0];
    switch (status) {
        case 0xFA:
        case 0xFB: {
            {
                std::lock_guard lock(seqLock_);
                // Start and Continue both rewind to the first step. Clearing lastTickTime keeps
                // the pause before them from being measured as clock spacing, which would make the
                // next gate far too long.
                seq_.stepIndex = seq_.clockTick = 0;
                seq_.lastTickTime = 0;
            }
            chain.emit(event);
            return;
        }
        case 0xFC:
            stopPlayback(chain, event.timeStamp);
            chain.emit(event);
            return;
        case 0xF8: {
            const clock::HostTime now = clock::hostTimeNow();
            std::uint64_t interval = 0;
            bool step = false;
            {
                std::lock_guard lock(seqLock_);
                // Without an earlier tick, or if the clock reads backwards, the interval stays 0
                // and the step gets no gate timer. Unsigned subtraction would otherwise wrap to a
                // huge spacing.
                if (seq_.lastTickTime != 0 && now >= seq_.lastTickTime) interval = now - seq_.lastTickTime;
                seq_.lastTickTime = now;
                seq_.clockTick += 1;
                // With 12 ticks per step, the 12th tick resets the counter and steps. The
                // comparison is >= so that lowering the setting mid-step, say to 6 with the count
                // at 10, steps on the next tick. Zero and negative settings step on every tick.
                if (seq_.clockTick >= config->ticksPerStep) {
                    seq_.clockTick = 0;
                    step = true;
                }
            }
            // Called after the lock is released, since advanceStep takes the same non-recursive
            // mutex. Its notes go out ahead of the clock event.
            if (step) advanceStep(*config, chain, event.timeStamp, interval);
            chain.emit(event);
            return;
        }
        default:
            break;
    }
    if (event.size == 3 && (status & 0xF0) == 0x90 && event.bytes[2] != 0) {
        {
            std::lock_guard lock(seqLock_);
            addHeldNote(event, *config);
        }
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    // A note-on with velocity 0 arrives here too and counts as a release. Under latch, releases
    // are swallowed without touching the held list.
    if (event.size == 3 && ((status & 0xF0) == 0x80 || (status & 0xF0) == 0x90)) {
        if (!config->latch) {
            bool empty = false;
            {
                std::lock_guard lock(seqLock_);
                empty = removeHeldNote(event, *config);
            }
            // The result is carried out of the locked block because stopPlayback locks seqLock_
            // itself.
            if (empty) stopPlayback(chain, event.timeStamp);
        }
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    chain.emit(event);
}

void ArpProcessor::addHeldNote(const MIDIEvent& noteOn, const ArpProcessorConfig& config) {
    const std::int64_t order = seq_.noteOrder++;
    const std::uint8_t note = noteOn.bytes[1];
    const std::uint8_t channel = noteOn.bytes[0] & 0x0F;
    // A note and channel pair is held at most once. Pressing it again moves it to the end with its
    // new velocity and press number.
    std::erase_if(seq_.heldNotes, [&](const HeldNote& h) { return h.note == note && h.channel == channel; });
    seq_.heldNotes.push_back({note, noteOn.bytes[2], channel, order});
    rebuildStepNotes(config.pattern, config.octaveRange);
}

// Returns whether the held list is now empty, not whether a note was removed, so a stray note-off
// with nothing held also returns true.
bool ArpProcessor::removeHeldNote(const MIDIEvent& noteOff, const ArpProcessorConfig& config) {
    const std::uint8_t note = noteOff.bytes[1];
    const std::uint8_t channel = noteOff.bytes[0] & 0x0F;
    std::erase_if(seq_.heldNotes, [&](const HeldNote& h) { return h.note == note && h.channel == channel; });
    rebuildStepNotes(config.pattern, config.octaveRange);
    return seq_.heldNotes.empty();
}

// Builds the list octave by octave in press order, then sorts it by a key chosen by the pattern.
// With 60 and 74 held over two octaves it is built as 60, 74, 72, 86; pattern 0 turns that into
// 60, 72, 74, 86 and pattern 1 into the reverse.
void ArpProcessor::rebuildStepNotes(std::int64_t pattern, std::int64_t octaveRange) {
    auto& work = seq_.work;
    work.clear();
    if (seq_.heldNotes.empty()) {
        seq_.stepNotes.clear();
        seq_.stepIndex = 0;
        return;
    }
    // Under "As Played" an entry sorts by the press number of the held note
    // at its own pitch and channel; an octave copy that matches none counts 0.
    if (pattern == 5)
        for (const auto& h : seq_.heldNotes)
            if (h.note <= 127) seq_.orderOfKey[h.channel * 128 + h.note] = h.order;

    // A range of 0 or less gives no steps at all, even with notes held.
    const std::int64_t octaves = std::clamp<std::int64_t>(octaveRange, 0, kMaxUsefulOctaves);
    for (std::int64_t o = 0; o < octaves; ++o) {
        for (const auto& h : seq_.heldNotes) {
            const std::int64_t pitch = h.note + 12 * o;
            // Skips just this copy: a lower held note may still fit in the same octave.
            if (pitch > 127) continue;
            const StepNote step{static_cast<std::uint8_t>(pitch), safe::dataByte(h.velocity), h.channel};
            std::int64_t key = 0;
            switch (pattern) {
                case 0:
                case 2:
                case 4:
                    key = pitch;
                    break;
                case 1:
                case 3:
                    key = -pitch;
                    break;
                case 5:
                    // With 60 held as press 5 over two octaves, the copy at 72 has key 0 and so
                    // sorts ahead of 60 with key 5. If 72 is held as well, the copy shares its
                    // press number.
                    key = seq_.orderOfKey[h.channel * 128 + pitch];
                    break;
                default:
                    break;  // equal keys: the list as built
            }
            work.push_back({step, key});
        }
    }
    // Clears just the slots set above, which leaves the 2048-entry table all zero for the next
    // rebuild without wiping it whole.
    if (pattern == 5)
        for (const auto& h : seq_.heldNotes)
            if (h.note <= 127) seq_.orderOfKey[h.channel * 128 + h.note] = 0;

    stableSortByKey(work, seq_.scratch);
    // Appends the way back without either end: 60, 64, 67 becomes 60, 64, 67, 64, so the turning
    // notes do not sound twice in a row. The size check also keeps size() - 2 from wrapping on a
    // single entry.
    if ((pattern == 2 || pattern == 3) && work.size() >= 3)
        for (std::size_t i = work.size() - 2; i >= 1; --i) work.push_back(work[i]);

    seq_.stepNotes.clear();
    for (const auto& e : work) seq_.stepNotes.push_back(e.step);
    // The position survives a rebuild, so adding a note to a chord does not restart the pattern.
    // It returns to 0 when the list has become too short for it.
    if (seq_.stepIndex < 0 || static_cast<std::size_t>(seq_.stepIndex) >= seq_.stepNotes.size()) seq_.stepIndex = 0;
}

std::optional<ArpProcessor::StepNote> ArpProcessor::nextStepNote(std::int64_t pattern) {
    const auto count = static_cast<std::int64_t>(seq_.stepNotes.size());
    // Must come first: the random draw and the remainder below both need a count above 0.
    if (count == 0) return std::nullopt;
    if (pattern == 4) return seq_.stepNotes[random_.below(static_cast<std::uint32_t>(count))];
    const auto& step = seq_.stepNotes[static_cast<std::size_t>(seq_.stepIndex % count)];
    seq_.stepIndex = (seq_.stepIndex + 1) % count;
    return step;
}

void ArpProcessor::cancelGate() {
    // Outside every other lock: cancel waits for a gate handler that is running.
    timers_.cancel(gateTimer_.exchange(0));
}

void ArpProcessor::advanceStep(const ArpProcessorConfig& config, ProcessorChain& chain, std::uint64_t timeStamp,
                               std::uint64_t interval) {
    std::optional<StepNote> next;
    {
        std::lock_guard lock(seqLock_);
        next = nextStepNote(config.pattern);
    }
    // Leaving before cancelGate lets a gate still pending end the previous note.
    if (!next) return;
    // The old gate goes before the new note is stored. gateExpired compares generation, note and
    // channel, so on a repeated pitch an old timer would cut the new note short.
    cancelGate();
    // Empty if the gate has already ended the note, in which case no second note-off is sent.
    if (const auto previous = playing_.exchange(std::nullopt)) chain.emit(noteOff(*previous, timeStamp, false));
    const std::uint8_t channel = next->channel & 0x0F;
    chain.emit(MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x90 | channel), next->note, next->velocity, 3,
                                       timeStamp, true));
    const PlayingNote playing{next->note, channel};
    playing_.set(playing);
    lastPlayed_.set(playing);

    std::int64_t gate = config.gatePercent;
    // A live value that is no number leaves the configured gate in force.
    if (const auto live = liveGatePercent_.get())
        if (const auto rounded = safe::roundToInt(*live)) gate = *rounded;
    // No timer at 100 percent or more, or without a measured interval: the note then sounds until
    // the next step or a stop ends it.
    if (interval == 0 || gate >= 100) return;

    // Integer arithmetic as wide as the product: stored step counts may be huge.
    const auto tb = clock::timebase();
    // Clock spacing times ticks per step, converted from host ticks to nanoseconds. At 20 ms a
    // tick and 12 ticks the step is 240 ms, and a gate of 80 percent gives 192 ms. Negative
    // settings become 0 first, since the unsigned cast would make them enormous.
    const unsigned __int128 stepNanos = static_cast<unsigned __int128>(interval) *
                                        static_cast<std::uint64_t>(std::max<std::int64_t>(config.ticksPerStep, 0)) *
                                        tb.numer / tb.denom;
    const unsigned __int128 gateNanos = stepNanos * static_cast<std::uint64_t>(std::max<std::int64_t>(gate, 0)) / 100;
    // Rounds up to whole milliseconds, with at least 1, so a gate of 0 percent still sounds
    // briefly.
    unsigned __int128 ms = (gateNanos + sequencing::kNanosPerMilli - 1) / sequencing::kNanosPerMilli;
    if (ms < 1) ms = 1;
    const std::uint64_t delayMs = ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);

    const std::int64_t generation = generation_.get();
    // The callback holds weak pointers, so a pending gate keeps neither the processor nor the
    // chain alive.
    const auto id = timers_.schedule(
        sequencing::deadlineAfter(sequencing::millisToNanos(delayMs)), 0,
        onChainEngine(chain.weak_from_this(),
                      [weak = weak_from_this(), generation, playing, timeStamp, chainRef = chain.weak_from_this()] {
                          if (auto self = weak.lock()) self->gateExpired(generation, playing, timeStamp, chainRef);
                      }));
    timers_.cancel(gateTimer_.exchange(id));
}

// Engine thread, from the gate timer. The note-off is a batch of its own, so it ends the batch and
// MIDI out sends it at once.
void ArpProcessor::gateExpired(std::int64_t generation, PlayingNote note, std::uint64_t timeStamp,
                               const std::weak_ptr<ProcessorChain>& chain) {
    auto target = chain.lock();
    if (!target) return;
    // A stop or reset since scheduling has raised the generation, so this gate is out of date.
    if (generation_.get() != generation) return;
    // Comparing and clearing happen under one lock, so of the gate, the next step and a stop just
    // one takes the note and sends its note-off.
    const bool ended = playing_.with([&](std::optional<PlayingNote>& playing) {
        if (!playing || *playing != note) return false;
        playing.reset();
        return true;
    });
    if (ended) target->emit(noteOff(note, timeStamp, true));
}

void ArpProcessor::stopPlayback(ProcessorChain& chain, std::uint64_t timeStamp) {
    // Raised before the cancel, so that a gate already on its way to the engine finds a different
    // generation and does nothing.
    generation_.with([](std::int64_t& g) { ++g; });
    cancelGate();
    // If the gate has already ended the note, the last played one gets one more note-off. The
    // exchange empties lastPlayed_, so further stops send nothing until another step plays.
    if (const auto playing = playing_.exchange(std::nullopt))
        chain.emit(noteOff(*playing, timeStamp, true));
    else if (const auto last = lastPlayed_.exchange(std::nullopt))
        chain.emit(noteOff(*last, timeStamp, true));
    std::lock_guard lock(seqLock_);
    // The held and step lists stay, so later clock ticks start again from the first step.
    seq_.stepIndex = seq_.clockTick = 0;
    seq_.lastTickTime = 0;
}

void ArpProcessor::reset() {
    passed_.clear();
    // Invalidates pending gates, because a note-off must not follow a reset. The live gate value
    // and the press counter are kept.
    generation_.with([](std::int64_t& g) { ++g; });
    cancelGate();
    {
        std::lock_guard lock(seqLock_);
        seq_.heldNotes.clear();
        seq_.stepNotes.clear();
        seq_.stepIndex = seq_.clockTick = 0;
        seq_.lastTickTime = 0;
    }
    playing_.set(std::nullopt);
    lastPlayed_.set(std::nullopt);
}

void ArpProcessor::didImportConfig() {
    const auto config = configSnapshot();
    std::lock_guard lock(seqLock_);
    // Pattern and octave range are baked into the step list, so they need a rebuild now; the other
    // settings are read as events arrive.
    if (!seq_.heldNotes.empty()) rebuildStepNotes(config->pattern, config->octaveRange);
    if (seq_.stepIndex < 0 || static_cast<std::size_t>(seq_.stepIndex) >= seq_.stepNotes.size()) seq_.stepIndex = 0;
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ArpProcessorConfig>& arpCodec() {
    // Built once, on the first call. Encoding and decoding share this list, so a key cannot be
    // written under one name and read under another.
    static const ConfigCodec<ArpProcessorConfig> codec{
        configField<&ArpProcessorConfig::pattern>("pattern").required(),
        configField<&ArpProcessorConfig::ticksPerStep>("ticksPerStep").required(),
        configField<&ArpProcessorConfig::gatePercent>("gatePercent").required(),
        configField<&ArpProcessorConfig::octaveRange>("octaveRange").required(),
        configField<&ArpProcessorConfig::latch>("latch").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ArpProcessor::encodeConfig(const ArpProcessorConfig& config) const {
    return arpCodec().encode(config);
}

Result<ArpProcessorConfig> ArpProcessor::decodeConfig(const ConfigData& data) const {
    return arpCodec().decode(data);
}

}  // namespace qv
