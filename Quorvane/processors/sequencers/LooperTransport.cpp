// The looper's transport: actions, the clock step, playback of a tick, the
// note-off timers, undo and redo, doubling and halving, and click requests.
//
// Lock order: playbackLock_ first; under it bufferLock_, undoLock_,
// randomLock_ or the live values' lock may be taken, and under bufferLock_
// randomLock_; never the reverse, and bufferLock_ and undoLock_ never
// together. A clock step runs in three named steps: the pending action and the
// transport under the playback lock, then the tick's playback with no lock.
#include <algorithm>
#include <limits>
#include <utility>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

// Tick sums are held at this value so that they do not wrap round to small ticks.
constexpr std::uint32_t kMaxTick = std::numeric_limits<std::uint32_t>::max();

// A count-in is not counted as running, so a request made during it acts at once even when a
// launch quantum is set.
bool isRunning(LooperTransport t) {
    return t == LooperTransport::recording || t == LooperTransport::playing || t == LooperTransport::overdubbing;
}

// One beat, one bar, two bars and four bars in ticks. 0 stands for no waiting: a queued action
// then runs on the next clock, which also covers settings above 4.
std::uint32_t quantumTicks(std::int64_t launchQuantize) {
    switch (launchQuantize) {
        case 1:
            return 24;
        case 2:
            return 96;
        case 3:
            return 192;
        case 4:
            return 384;
        default:
            return 0;
    }
}

// Bars as ticks, held to 32 bits.
std::uint32_t barTicks(std::int64_t bars) {
    // Two bars give 192. Callers pass at least 1; a negative count would become a huge length in
    // the cast.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(safe::multiply(bars, 96), kMaxTick));
}

// Whether an event at tick t sounds at position p (speed 2 steps over two ticks).
bool matches(std::int64_t t, std::int64_t p, std::int64_t length, bool doubleSpeed) {
    if (!doubleSpeed) return t == p;
    if (p != 0) return p - 1 <= t && t <= p;
    // Position 0 has to cover the last tick of the loop as well as tick 0. In a loop of 96, a step
    // from 94 to 0 passes over tick 95, which would otherwise stay silent.
    return t == 0 || t >= length - 1;
}

MIDIEvent noteOffMessage(std::size_t key, std::uint64_t timeStamp, bool isLast) {
    // The key holds channel * 128 + note, so key 448 is channel 3, note 64, and gives status 0x83.
    return MIDIEvent::shortMessage(safe::channelStatus(0x80, key / 128), static_cast<std::uint8_t>(key % 128), 0, 3,
                                   timeStamp, isLast);
}

}  // namespace

// --- emitting ---------------------------------------------------------------------

void LooperProcessor::flush(ProcessorChain* chain) {
    // Sends what out_ has gathered and empties it. Callers do this after they have let go of
    // playbackLock_, so emitting does not happen under that lock.
    if (out_.empty()) return;
    std::shared_ptr<ProcessorChain> stored;
    if (!chain) {
        // The shared pointer keeps the stored chain alive until the loop below is done.
        stored = engineChain();
        chain = stored.get();
    }
    if (chain)
        for (std::size_t i = 0; i < out_.size(); ++i) chain->emit(out_[i]);
    // Runs even when there was no chain, so events that could not be sent are dropped and do not
    // turn up later.
    out_.clear();
}

// Uses the given chain, or else the stored one, and does nothing without either. performAction
// calls this with playbackLock_ held.
void LooperProcessor::publishRefresh(ProcessorChain* chain) const {
    if (chain) {
        chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
    } else if (auto stored = engineChain()) {
        stored->publish(DisplayEvent::RuntimeRefresh{stored->nodeID()});
    }
}

// Note-offs that close what the looper played. They are sent on their own
// time, so the last one ends its batch and MIDI out sends them at once.
void LooperProcessor::releaseNotes(ProcessorChain* chain, std::uint64_t timeStamp) {
    // The caller holds playbackLock_ and must flush afterwards, as the note-offs are just queued
    // in out_. The stored chain is looked up to learn whether they can be sent at all.
    std::shared_ptr<ProcessorChain> stored;
    if (!chain) stored = engineChain();
    if (!chain && !stored) return;  // the notes stay active until a chain can release them
    // Remembers where this release begins, so that with no note sounding the last-of-batch flag is
    // not put on an event queued earlier.
    const std::size_t first = out_.size();
    for (std::size_t key = 0; key < kKeys; ++key) {
        // Sends one note-off for each time the key was started and sets the count to zero. A timer
        // for the same note that fires later finds the zero and sends nothing.
        for (std::uint32_t n = std::exchange(playback_.activePlaybackNotes[key], 0); n > 0; --n)
            out_.push_back(noteOffMessage(key, timeStamp, false));
    }
    if (out_.size() > first) out_.back().isLast = true;
}

void LooperProcessor::allNotesOff() {
    auto chain = engineChain();
    if (!chain) return;
    {
        std::lock_guard lock(playbackLock_);
        releaseNotes(chain.get(), clock::hostTimeNow());
    }
    flush(chain.get());
}

// --- actions -----------------------------------------------------------------------

void LooperProcessor::requestTransition(std::int64_t action) {
    // The numbers 0 to 5 are the six actions; any other value is dropped before the cast.
    if (action < 0 || action > 5) return;
    const auto a = static_cast<LooperAction>(action);
    // One snapshot serves both the queue decision and the action, so a configuration change in
    // between cannot split them.
    const RuntimeSnapshot s = snapshot();
    {
        std::lock_guard lock(playbackLock_);
        if (s.config->launchQuantize > 0 && a != LooperAction::clear && isRunning(playback_.transport)) {
            // There is one place in the queue, so a later request replaces an earlier one that has
            // not run yet.
            playback_.pendingAction = a;
            return;
        }
        performAction(a, nullptr, clock::hostTimeNow(), s);
    }
    // Sends the note-offs the action queued, now that the lock is free.
    flush(nullptr);
}

// Must be called with playbackLock_ held. It decides from the transport at entry, changes the
// state and queues note-offs in out_ without sending them; the caller flushes after unlocking. An
// action that does not fit the current transport leaves the state alone but still publishes a
// refresh.
void LooperProcessor::performAction(LooperAction action, ProcessorChain* chain, std::uint64_t timeStamp,
                                    const RuntimeSnapshot& s) {
    using T = LooperTransport;
    PlaybackState& p = playback_;
    const T from = p.transport;
    switch (action) {
        case LooperAction::record:
            if (from != T::empty && from != T::stopped) break;
            p.currentTick = 0;
            p.pendingRecordNotes.fill(std::nullopt);
            {
                std::lock_guard lock(bufferLock_);
                // The old loop goes without being saved. The undo slot is left as it was, so an
                // undo after the recording brings back whatever that slot held before.
                buffer_ = LoopStorage{};
            }
            {
                std::lock_guard lock(undoLock_);
                undoSlots_.redo.reset();
            }
            if (s.config->preCountBars >= 1) {
                // The loop is already empty while the count-in runs; countInTick switches to
                // recording when these ticks are used up.
                p.preCountTicksRemaining = barTicks(s.config->preCountBars);
                p.transport = T::counting;
            } else {
                p.transport = T::recording;
            }
            break;
        case LooperAction::play:
            if (from == T::stopped) {
                p.currentTick = 0;
                p.transport = T::playing;
            } else if (from == T::overdubbing) {
                // The fade belongs to the end of an overdub pass, so it must run while the counts
                // taken by beginOverdub still tell old events from new ones.
                applyFeedback(s);
                p.transport = T::playing;
            } else if (from == T::recording) {
                // The length has to be worked out first, because commitRecording sets the tick it
                // is derived from back to 0.
                commitRecording(committedLength(s));
                p.transport = T::playing;
            }
            break;
        case LooperAction::overdub:
            if (from == T::stopped) {
                // beginOverdub also sets the transport. From stopped the tick is rewound as well,
                // while from playing it runs on without a jump.
                beginOverdub();
                p.currentTick = 0;
            } else if (from == T::playing) {
                beginOverdub();
            }
            break;
        case LooperAction::stop:
            if (from == T::recording) {
                commitRecording(committedLength(s));
                releaseNotes(chain, timeStamp);
            } else if (from == T::playing) {
                releaseNotes(chain, timeStamp);
            } else if (from == T::overdubbing) {
                applyFeedback(s);
                releaseNotes(chain, timeStamp);
            } else if (from == T::counting) {
                p.preCountTicksRemaining = 0;
            } else {
                // Leaves the switch before the assignment below, so stopping an empty looper does
                // not turn it into a stopped one.
                break;
            }
            p.transport = T::stopped;
            break;
        case LooperAction::clear:
            if (from == T::overdubbing) {
                releaseNotes(chain, timeStamp);
                clearLoop(true);
                p.pendingRecordNotes.fill(std::nullopt);
                // The old events are gone. With the earlier counts left in place, the next fade
                // would take newly recorded events for old ones.
                p.overdubStartEventCount = 0;
                p.overdubStartRawEventCount = 0;
            } else if (from == T::counting) {
                p.preCountTicksRemaining = 0;
                clearLoop(false);
                p.pendingRecordNotes.fill(std::nullopt);
                p.transport = T::empty;
            } else {
                releaseNotes(chain, timeStamp);
                clearLoop(false);
                p.pendingRecordNotes.fill(std::nullopt);
                p.currentTick = 0;
                p.transport = T::empty;
            }
            break;
        case LooperAction::finishRecording:
            if (from != T::recording) break;
            commitRecording(committedLength(s));
            p.transport = T::playing;
            // The overdub starts on the loop just committed, and that loop becomes the undo step.
            if (s.config->postRecordAction == 1) beginOverdub();
            break;
    }
    // A wrap made under the previous transport must not count as a loop start for a request queued
    // under the new one.
    if (p.transport != from) p.wrappedOnLastStep = false;
    publishRefresh(chain);
}

std::uint32_t LooperProcessor::committedLength(const RuntimeSnapshot& s) const {
    // A set bar length wins over the time played: a recording stopped at tick 50 with two bars
    // configured is still 192 ticks long.
    if (s.config->recordLengthBars >= 1) return barTicks(s.config->recordLengthBars);
    // Adding half a beat before the division rounds to the nearest beat: tick 59 gives 2 beats and
    // tick 60 gives 3. The sum is made in 64 bits so that it cannot overflow, and the result is at
    // least one beat.
    const std::uint64_t beats = std::max<std::uint64_t>((std::uint64_t{playback_.currentTick} + 12) / 24, 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(beats * 24, kMaxTick));
}

// Called with playbackLock_ held, since it also empties the pending notes and resets the tick.
// Keys still held are closed here, as their note-offs would come too late for the recording.
void LooperProcessor::commitRecording(std::uint32_t length) {
    std::lock_guard lock(bufferLock_);
    auto& events = buffer_.mutableEvents();
    for (auto& entry : playback_.pendingRecordNotes) {
        if (!entry) continue;
        // A note held from tick 29 in a loop of 72 gets 43 ticks. Rounding down can put the end
        // before a note's start: stopped at tick 58 the length is 48, and a note held from tick 50
        // gets 1. The upper limit is what 16 bits can hold.
        const std::uint16_t duration =
            entry->tick < length ? static_cast<std::uint16_t>(std::min<std::uint32_t>(length - entry->tick, 65535)) : 1;
        events.push_back({entry->tick, entry->note, entry->velocity, entry->channel, duration});
        entry.reset();
    }
    buffer_.lengthInTicks = length;
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // The notes closed above were appended at the end whatever their start tick, so the list needs
    // sorting. The stable sort keeps events on the same tick in their order, which matters most
    // for controllers that work in sequence.
    std::stable_sort(events.begin(), events.end(), byTick);
    auto& raw = buffer_.mutableRawEvents();
    std::stable_sort(raw.begin(), raw.end(), byTick);
    playback_.currentTick = 0;
}

void LooperProcessor::beginOverdub() {
    LoopStorage copy;
    {
        std::lock_guard lock(bufferLock_);
        // The copy is made under one lock and stored under the other, because the two must not be
        // held together.
        copy = buffer_;
    }
    // applyFeedback takes the first so many entries as old, so events recorded during the overdub
    // have to stay behind them.
    playback_.overdubStartEventCount = copy.events->size();
    playback_.overdubStartRawEventCount = copy.rawEvents->size();
    {
        std::lock_guard lock(undoLock_);
        undoSlots_.undo = std::move(copy);
        // A new overdub starts a new line of changes, so the old redo step no longer follows from
        // the loop.
        undoSlots_.redo.reset();
    }
    playback_.transport = LooperTransport::overdubbing;
}

void LooperProcessor::applyFeedback(const RuntimeSnapshot& s) {
    const std::int64_t f = s.feedback;
    // At 100 nothing fades, and no random numbers are drawn.
    if (f > 99) return;
    std::lock_guard lock(bufferLock_);
    auto& events = buffer_.mutableEvents();
    // The list may have become shorter since the overdub began, for example by halving, so the
    // count is held to its present size.
    const std::size_t oldNotes = std::min(playback_.overdubStartEventCount, events.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i < oldNotes) {
            // Velocity 90 at 75 percent is 67.5 and becomes 67. A result below 1 removes the note,
            // because a note-on with velocity 0 would mean a note-off.
            const double v = std::trunc(static_cast<double>(events[i].velocity) * static_cast<double>(f) / 100.0);
            if (v < 1.0) continue;
            events[i].velocity = static_cast<std::uint8_t>(std::min(v, 255.0));
        }
        // Moves the surviving notes to the front in their old order; the resize below cuts off the
        // rest.
        events[kept++] = events[i];
    }
    events.resize(kept);

    auto& raw = buffer_.mutableRawEvents();
    const std::size_t oldRaw = std::min(playback_.overdubStartRawEventCount, raw.size());
    std::lock_guard random(randomLock_);
    // Goes from back to front, so erasing an entry does not shift those still to be visited.
    for (std::size_t i = oldRaw; i-- > 0;) {
        const auto& e = raw[i];
        // Controllers 6 and 38 carry data entry, 98 and 99 select the parameter it applies to.
        // They work as a group, and losing one by chance would send a value to the wrong
        // parameter.
        const bool dataEntry = (e.b0 & 0xF0) == 0xB0 && (e.b1 == 6 || e.b1 == 38 || e.b1 == 98 || e.b1 == 99);
        if (dataEntry) continue;
        // Raw events have no velocity to fade, so they are removed by chance: the draw is 0 to 99,
        // so 0 removes every one that reaches this line and 50 about half.
        if (static_cast<std::int64_t>(random_.below(100)) >= f) raw.erase(raw.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void LooperProcessor::clearLoop(bool keepLength) {
    LoopStorage old;
    {
        std::lock_guard lock(bufferLock_);
        // Takes the old loop out under bufferLock_ and stores it for undo after that lock is
        // released, as undoLock_ must not be taken inside it.
        old = std::exchange(buffer_, LoopStorage{});
        if (keepLength) buffer_.lengthInTicks = old.lengthInTicks;
    }
    std::lock_guard lock(undoLock_);
    // A loop without content is not worth an undo step. Clearing it also empties the undo slot.
    if (old.hasContent())
        undoSlots_.undo = std::move(old);
    else
        undoSlots_.undo.reset();
    undoSlots_.redo.reset();
}

// --- the clock step ----------------------------------------------------------------

void LooperProcessor::handleClock(ProcessorChain& chain, std::uint64_t timeStamp, bool isLast) {
    const RuntimeSnapshot s = snapshot();
    ClockStep step;
    {
        std::lock_guard lock(playbackLock_);
        measureTickInterval();
        // Runs before the tick moves, so the action sees the tick the previous clock reached, and
        // the step below already follows the new transport.
        runDuePendingAction(chain, timeStamp, s);
        step = advanceTransport(s);
    }
    flush(&chain);  // the note-offs of an action the clock released
    // Must stay outside the lock above: playTick takes playbackLock_ itself for every note it
    // starts.
    playClockStep(chain, step, s, timeStamp, isLast);
}

std::uint32_t LooperProcessor::loopLength() const {
    std::lock_guard buffer(bufferLock_);
    return buffer_.lengthInTicks;
}

void LooperProcessor::measureTickInterval() {
    PlaybackState& p = playback_;
    const std::uint64_t now = clock::hostTimeNow();
    if (p.lastTickTime != 0) {
        const std::uint64_t interval = clock::hostTimeToNanos(now - p.lastTickTime);
        // The first interval is taken as it is, later ones count for a quarter. After 20 ms, an
        // interval of 24 ms gives (24 + 60) / 4 = 21 ms, so a single uneven clock hardly changes
        // the note lengths.
        p.tickIntervalNs = p.tickIntervalNs == 0 ? interval : (interval + 3 * p.tickIntervalNs) / 4;
    }
    p.lastTickTime = now;
}

void LooperProcessor::runDuePendingAction(ProcessorChain& chain, std::uint64_t timeStamp, const RuntimeSnapshot& s) {
    PlaybackState& p = playback_;
    if (!p.pendingAction) return;
    // Read at the time of the clock, so a quantum changed after the request applies. Tick 0 by
    // itself does not count as a multiple: with 96 in a loop of 192 the action becomes due at tick
    // 96.
    const std::uint32_t quantum = quantumTicks(s.config->launchQuantize);
    const std::uint32_t length = loopLength();
    // A loop no longer than the quantum never reaches a non-zero multiple of
    // it; there the request runs at the next loop start.
    const bool due = quantum == 0 || (p.currentTick != 0 && p.currentTick % quantum == 0) ||
                     (length != 0 && length <= quantum && p.wrappedOnLastStep);
    if (!due) return;
    // The queue is emptied before the action runs, so it runs once.
    const LooperAction action = *std::exchange(p.pendingAction, std::nullopt);
    performAction(action, &chain, timeStamp, s);
}

LooperProcessor::ClockStep LooperProcessor::advanceTransport(const RuntimeSnapshot& s) {
    using T = LooperTransport;
    PlaybackState& p = playback_;
    // Cleared after runDuePendingAction has read it, so a wrap is visible to exactly one following
    // clock.
    p.wrappedOnLastStep = false;
    ClockStep step;
    switch (p.transport) {
        case T::counting:
            // Must come before the report is filled, because the last count-in clock changes the
            // transport to recording and the tick to 0.
            step.countInClick = countInTick();
            step.report = {p.transport, p.currentTick, 0};
            break;
        case T::recording:
        case T::playing:
        case T::overdubbing:
            step.report = advanceRunning(s);
            break;
        case T::empty:
        case T::stopped:
            // Length 0 tells playClockStep that there is nothing to play.
            step.report = {p.transport, p.currentTick, 0};
            break;
    }
    return step;
}

std::pair<std::uint32_t, LooperTransport> LooperProcessor::countInTick() {
    using T = LooperTransport;
    PlaybackState& p = playback_;
    p.currentTick = p.currentTick == kMaxTick ? kMaxTick : p.currentTick + 1;
    // Taken before the switch to recording. The last clock of a one-bar count-in therefore asks
    // for a click at tick 96 as part of the count-in, which sounds even with the metronome off.
    const std::pair<std::uint32_t, T> click{p.currentTick, T::counting};
    // The check keeps an unsigned count of 0 from wrapping to a huge one.
    if (p.preCountTicksRemaining > 0) --p.preCountTicksRemaining;
    if (p.preCountTicksRemaining == 0) {
        p.currentTick = 0;
        p.transport = T::recording;
    }
    return click;
}

LooperProcessor::Report LooperProcessor::advanceRunning(const RuntimeSnapshot& s) {
    using T = LooperTransport;
    PlaybackState& p = playback_;
    // Read before a possible commit below. While recording it is 0, so the clock that commits
    // reports no length and plays nothing, and the first note of the new loop waits for the next
    // clock.
    const std::uint32_t length = loopLength();
    std::uint32_t step = 1;
    if (s.config->speed == 2) {
        step = 2;
    } else if (s.config->speed == 0) {
        // Half speed moves on the first clock and stands still on the second, so a loop of 96
        // takes 192 clocks.
        step = p.tickAccumulator ? 0 : 1;
        p.tickAccumulator = !p.tickAccumulator;
    }
    p.currentTick = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{p.currentTick} + step, kMaxTick));
    if (p.transport == T::recording && s.config->recordLengthBars >= 1) {
        const std::uint32_t target = barTicks(s.config->recordLengthBars);
        if (p.currentTick >= target) {
            // Commits the target and not the tick reached, so the loop is exactly the set number
            // of bars even if a step went past it.
            commitRecording(target);
            p.transport = T::playing;
            if (s.config->postRecordAction == 1) beginOverdub();
        }
    }
    if (length != 0 && p.currentTick >= length) {
        // The remainder keeps the part of a step beyond the end: at double speed 95 goes to 97 and
        // then to 1. It also brings the tick back in range after a halving, where 100 in a loop of
        // 48 becomes 4.
        p.currentTick %= length;
        p.wrappedOnLastStep = true;
    }
    return {p.transport, p.currentTick, length, step != 0};
}

void LooperProcessor::playClockStep(ProcessorChain& chain, const ClockStep& step, const RuntimeSnapshot& s,
                                    std::uint64_t timeStamp, bool isLast) {
    using T = LooperTransport;
    const Report& report = step.report;
    if (step.countInClick) requestClick(step.countInClick->first, step.countInClick->second, s);
    // At half speed the tick stands still on every second clock; playing it
    // again there would sound every note twice.
    if ((report.transport == T::playing || report.transport == T::overdubbing) && report.length != 0 &&
        report.advanced) {
        playTick(report.tick, report.length, s, timeStamp);
        // The notes of the tick are queued without the last-of-batch flag, so this empty event
        // ends their batch. It is sent even when the tick had no notes.
        out_.push_back(MIDIEvent::placeholder(timeStamp, true));
        flush(&chain);
    }
    // A count-in clock has asked for its beat above; on the clock that ends
    // the count-in, the recording's first beat is that same beat.
    if (!step.countInClick) requestClick(report.tick, report.transport, s);
    if (isRunning(report.transport) || report.transport == T::counting) publishRefresh(&chain);
    // A recording clock plays nothing, so the end of the incoming batch is passed on here.
    if (report.transport == T::recording && isLast) chain.emit(MIDIEvent::placeholder(timeStamp, true));
}

// Needs a length above 0, because positions are taken modulo it. Events are queued in out_ and the
// caller flushes them.
void LooperProcessor::playTick(std::uint32_t tick, std::uint32_t length, const RuntimeSnapshot& s,
                               std::uint64_t timeStamp) {
    const LooperProcessorConfig& c = *s.config;
    const std::int64_t L = length;
    // In a loop of 96, tick 0 reads position 95 and tick 95 reads position 0.
    const std::int64_t position = c.reverse ? L - 1 - (std::int64_t{tick} % L) : std::int64_t{tick};
    const bool doubleSpeed = c.speed == 2;
    const std::int64_t grid = c.quantizeGrid;
    const std::int64_t swing = s.swing;
    const bool chance = s.probability <= 99;

    std::shared_ptr<const std::vector<ProcessorNoteEvent>> events;
    std::shared_ptr<const std::vector<ProcessorRawEvent>> rawEvents;
    {
        // Takes shared pointers and walks the lists without the lock. This holds as long as
        // mutableEvents() and mutableRawEvents() leave a list alone while someone else still
        // shares it.
        std::lock_guard lock(bufferLock_);
        events = buffer_.events;
        rawEvents = buffer_.rawEvents;
    }
    const auto draw = [&] {
        std::lock_guard lock(randomLock_);
        return static_cast<std::int64_t>(random_.below(100));
    };

    for (const auto& e : *events) {
        std::int64_t t = e.tick;
        if (grid > 0) {
            const std::int64_t r = t % grid;
            // With a grid of 12, tick 30 is half a step in and goes back to 24, while tick 31 goes
            // on to 36. Rounding up can reach the loop length, and the remainder turns that into
            // tick 0.
            t = (r <= grid / 2 ? t - r : safe::add(t, grid - r)) % L;
            // Swing moves every second grid step. With a grid of 12, a swing of 75 moves it 3
            // ticks later and 25 moves it 3 earlier; 50 is straight.
            if (swing != 50 && (t / grid) % 2 == 1) {
                const std::int64_t shift = safe::multiply(grid, swing - 50) / 100;
                const std::int64_t moved = safe::add(t, shift);
                t = moved > 0 ? moved % L : 0;
            }
        }
        if (!matches(t, position, L, doubleSpeed)) continue;
        // Drawn after the position test, so each event that is due gets its own draw and the
        // others use up none.
        if (chance && draw() >= s.probability) continue;
        const std::int64_t n = safe::add(e.note, s.transpose);
        if (n < 0 || n > 127) continue;
        const auto note = static_cast<std::uint8_t>(n);
        out_.push_back(MIDIEvent::shortMessage(safe::channelStatus(0x90, e.channel), note, safe::dataByte(e.velocity),
                                               3, timeStamp, false));
        const std::size_t key = std::size_t{safe::channelNibble(e.channel)} * 128 + note;
        std::uint64_t interval = 0;
        {
            std::lock_guard lock(playbackLock_);
            // A count and not a flag, because the same key can start again before its first note
            // has ended. Each start then gets its own note-off.
            ++playback_.activePlaybackNotes[key];
            interval = playback_.tickIntervalNs;
        }
        // Without a measured interval the length in time is unknown. The note gets no timer and
        // sounds until releaseNotes ends it.
        if (interval != 0) {
            const std::uint64_t gate = static_cast<std::uint64_t>(
                safe::multiply(e.duration, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               interval, std::numeric_limits<std::int64_t>::max()))));
            // Rounded down to whole milliseconds but at least one: 24 ticks at 20 ms give 480 ms,
            // and a gate of 0.4 ms becomes 1. The check below keeps the way back to nanoseconds
            // from overflowing.
            const std::uint64_t delayMs = std::max<std::uint64_t>(gate / 1'000'000, 1);
            scheduleNoteOff(key, safe::channelNibble(e.channel), note,
                            delayMs > std::numeric_limits<std::uint64_t>::max() / 1'000'000
                                ? std::numeric_limits<std::uint64_t>::max()
                                : delayMs * 1'000'000);
        }
    }

    // Raw events are neither quantized, swung nor transposed. Reverse, double speed and
    // probability do apply to them.
    for (const auto& e : *rawEvents) {
        if (!matches(e.tick, position, L, doubleSpeed)) continue;
        if (chance && draw() >= s.probability) continue;
        const auto status = safe::channelStatus(e.b0, e.b0);
        out_.push_back(MIDIEvent::shortMessage(status, safe::dataByte(e.b1), e.size == 2 ? 0 : safe::dataByte(e.b2),
                                               e.size == 2 ? 2 : 3, timeStamp, false));
    }
}

void LooperProcessor::scheduleNoteOff(std::size_t key, std::uint8_t channel, std::uint8_t note,
                                      std::uint64_t delayNanos) {
    // Holds a weak pointer, so a waiting timer does not keep the looper alive. The note-off is
    // handed to the engine thread, and the looper is looked up again there because it may have
    // gone in the meantime.
    timers_.scheduleAfter(delayNanos, [weak = weak_from_this(), key, channel, note] {
        auto self = weak.lock();
        if (!self) return;
        auto chain = self->engineChain();
        if (!chain) return;
        chain->runOnEngineThread([weak, key, channel, note] {
            if (auto looper = weak.lock()) looper->noteOffTimerFired(key, channel, note);
        });
    });
}

void LooperProcessor::noteOffTimerFired(std::size_t key, std::uint8_t channel, std::uint8_t note) {
    auto chain = engineChain();
    if (!chain) return;
    bool sounding = false;
    {
        std::lock_guard lock(playbackLock_);
        auto& count = playback_.activePlaybackNotes[key];
        // A count of 0 means a stop or another release already ended the note, so nothing is sent
        // a second time.
        if (count > 0) {
            --count;
            sounding = true;
        }
    }
    // Emitted after the lock is released, and with the last-of-batch flag, as no clock is there to
    // end the batch.
    if (sounding)
        chain->emit(
            MIDIEvent::shortMessage(safe::channelStatus(0x80, channel), note, 0, 3, clock::hostTimeNow(), true));
}

void LooperProcessor::requestClick(std::uint32_t tick, LooperTransport transport, const RuntimeSnapshot& s) {
    if (tick % 24 != 0) return;
    // An idle looper's tick stands still: clicking there would repeat on every clock.
    if (transport == LooperTransport::empty || transport == LooperTransport::stopped) return;
    // A count-in clicks whatever the metronome switch says; the other running states follow the
    // switch.
    if (transport != LooperTransport::counting && !s.config->metronome) return;
    metronome_->playClick(tick % 96 == 0, s.config->metronomeVolume, s.config->metronomeDeviceUID);
}

// --- undo, redo, double, halve ------------------------------------------------------

std::optional<bool> LooperProcessor::exchangeLoop(std::optional<LoopStorage> UndoSlots::*from,
                                                  std::optional<LoopStorage> UndoSlots::*to) {
    // Moves the loop in one undo slot into the buffer and the current loop into the other slot.
    // Returns nothing when the source slot is empty, or else whether the restored loop has
    // content. The locks are taken in turn, as bufferLock_ and undoLock_ must not be held
    // together.
    std::optional<LoopStorage> restored;
    {
        std::lock_guard lock(undoLock_);
        restored = undoSlots_.*from;
    }
    if (!restored) return std::nullopt;
    LoopStorage current;
    {
        std::lock_guard lock(bufferLock_);
        current = buffer_;
    }
    {
        std::lock_guard lock(undoLock_);
        (undoSlots_.*from).reset();
        undoSlots_.*to = std::move(current);
    }
    // Read before the loop is moved into the buffer, because afterwards restored no longer holds
    // it.
    const bool content = restored->hasContent();
    {
        std::lock_guard lock(bufferLock_);
        buffer_ = std::move(*restored);
    }
    return content;
}

void LooperProcessor::undo() {
    const auto content = exchangeLoop(&UndoSlots::undo, &UndoSlots::redo);
    if (!content) return;
    if (*content) {
        std::lock_guard lock(playbackLock_);
        // Only an empty looper changes its transport. While playing or overdubbing, the restored
        // loop is simply played on from the current tick.
        if (playback_.transport == LooperTransport::empty) {
            playback_.transport = LooperTransport::stopped;
            playback_.currentTick = 0;
        }
    }
    publishRefresh();
}

void LooperProcessor::redo() {
    const auto content = exchangeLoop(&UndoSlots::redo, &UndoSlots::undo);
    if (!content) return;
    // Redoing a clear gives a loop without content, so the transport has to go to empty with it.
    if (!*content) {
        std::lock_guard lock(playbackLock_);
        playback_.transport = LooperTransport::empty;
        playback_.currentTick = 0;
    }
    publishRefresh();
}

void LooperProcessor::doubleLoopLength() {
    {
        std::lock_guard lock(bufferLock_);
        const std::uint32_t length = buffer_.lengthInTicks;
        // A loop of 2^31 ticks or more cannot double within 32-bit ticks.
        if (length != 0 && length <= kMaxTick / 2) {
            auto& events = buffer_.mutableEvents();
            // The count is fixed before the loop, because the list grows as the copies are
            // appended.
            const std::size_t n = events.size();
            events.reserve(n * 2);
            for (std::size_t i = 0; i < n; ++i) {
                auto copy = events[i];
                copy.tick =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{copy.tick} + length, kMaxTick));
                // The copies follow the originals in the same order and one loop length later:
                // tick 10 in a loop of 96 is repeated at 106.
                events.push_back(copy);
            }
            auto& raw = buffer_.mutableRawEvents();
            const std::size_t m = raw.size();
            raw.reserve(m * 2);
            for (std::size_t i = 0; i < m; ++i) {
                auto copy = raw[i];
                copy.tick =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{copy.tick} + length, kMaxTick));
                raw.push_back(copy);
            }
            buffer_.lengthInTicks = length * 2;
        }
    }
    publishRefresh();
}

void LooperProcessor::halveLoopLength() {
    // Runs before bufferLock_ is taken, because it needs playbackLock_, which comes first in the
    // lock order. Notes from the part about to be removed are silenced this way.
    allNotesOff();
    {
        std::lock_guard lock(bufferLock_);
        // A loop of one beat, 24 ticks, is not halved any further, though the notes are still
        // released and a refresh is published.
        if (buffer_.lengthInTicks >= 25) {
            const std::uint32_t half = buffer_.lengthInTicks / 2;
            buffer_.lengthInTicks = half;
            // Goes by the start tick alone. A kept note holds its duration even if it now reaches
            // past the new end.
            std::erase_if(buffer_.mutableEvents(), [half](const auto& e) { return e.tick >= half; });
            std::erase_if(buffer_.mutableRawEvents(), [half](const auto& e) { return e.tick >= half; });
        }
    }
    publishRefresh();
}

}  // namespace qv
