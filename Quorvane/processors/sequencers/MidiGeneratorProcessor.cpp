/*
 * Plays a list of MIDI messages as a chain of one-shot waits, each emission scheduling the next
 * wait. A run goes from start() to beginPass, which picks the list, then round scheduleEntry,
 * playEntry and emitEntry until the list ends and the next pass begins. Each link carries the
 * run's generation number and lapses once a newer one exists, so stopping or restarting needs no
 * timer cancelled. Timed notes sit in a shared set until their note-off is sent. File lists arrive
 * from a worker, and a request number keeps a late result from replacing a newer one.
 */
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"

#include <algorithm>
#include <utility>

#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SoundingNotes.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"
#include "platform/clock/HostClock.h"
#include "platform/runtime/SerialQueue.h"

namespace qv {
namespace {

// One background queue for every generator's file reads: they are rare, and
// a slow disk must not hold up the tool timers or an engine.
runtime::SerialQueue& sharedFileQueue() {
    // Built on the first read that uses it, so generators given their own worker never create it.
    static runtime::SerialQueue queue("qv.genfiles");
    return queue;
}

// Any other mode counts as steps when buildPlayList picks its source.
bool isFileMode(std::int64_t sourceMode) {
    return sourceMode == kGeneratorSourceMIDIFile || sourceMode == kGeneratorSourceSysExFile;
}

// A key packs the channel above the note, as emitEntry builds it: 0x023C gives 0x82 0x3C with
// velocity 0, a note-off for note 60 on the third channel.
MIDIEvent noteOffFor(std::uint16_t key) {
    // The key holds the raw second byte; the message keeps it in data range.
    return MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | ((key >> 8) & 0x0F)),
                                   static_cast<std::uint8_t>(key & 0x7F), 0, 3, clock::hostTimeNow(), true);
}

// A step's delay belongs after it, while a file entry's delay belongs before it, so steps look
// back one place. With delayMs 500 and a first step whose own delay is 200, entry 1 waits 200 ms;
// if the second step has none, entry 2 waits 500 ms. Negative delays become 0.
std::int64_t delayBeforeEntry(const MidiGeneratorProcessorConfig& config, const std::vector<GeneratorFileEvent>& list,
                              std::size_t index) {
    // The first entry of a pass goes out without a wait, whatever delay it carries. This also
    // keeps index - 1 below from wrapping.
    if (index == 0) return 0;
    if (config.sourceMode == kGeneratorSourceSteps && index <= config.steps.size()) {
        const auto& previous = config.steps[index - 1];
        return std::max<std::int64_t>(previous.delayAfterMs.value_or(config.delayMs), 0);
    }
    if (index >= list.size()) return 0;
    return std::max<std::int64_t>(list[index].delayMs, 0);
}

// Passes count from 0, so a repeatCount of 4 plays passes 0 to 3, and a count of 0 or less plays
// none.
bool passIsPlayed(const MidiGeneratorProcessorConfig& config, std::int64_t pass) {
    if (config.repeatMode == 0) return pass == 0;
    if (config.repeatMode == 1) return pass < config.repeatCount;
    return true;
}

}  // namespace

// The timers are held by reference, so an object passed in must outlive this processor.
MidiGeneratorProcessor::MidiGeneratorProcessor(ToolTimers* timers, FileWorker fileWorker)
    : ConfiguredProcessor(ToolType::midiGenerator),
      timers_(timers ? *timers : ToolTimers::shared()),
      fileWorker_(fileWorker ? std::move(fileWorker) : FileWorker([](std::function<void()> read) {
          sharedFileQueue().async(std::move(read));
      })) {}

// Scheduled work holds the tool weakly and lapses on its own.
MidiGeneratorProcessor::~MidiGeneratorProcessor() = default;

void MidiGeneratorProcessor::setOnRunningStateChanged(RunningStateChanged handler) {
    onRunningStateChanged_.set(std::move(handler));
}

// The value is stored before the handler is called, so a handler that asks isRunning() sees the
// new state. The handler is called even when the state did not change, as when stop() meets an
// idle generator, and on whatever thread made the change.
void MidiGeneratorProcessor::setRunning(bool running) {
    running_.set(running);
    if (auto handler = onRunningStateChanged_.get()) handler(running);
}

// Makes every earlier number stale, which ends the run that holds it at its next isCurrent check.
std::uint64_t MidiGeneratorProcessor::newGeneration() {
    return generation_.with([](std::uint64_t& g) { return ++g; });
}

// --- input --------------------------------------------------------------

void MidiGeneratorProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The trigger tests read the third byte, so shorter messages skip them and are just passed on.
    if (event.size >= 3) {
        const auto config = configSnapshot();
        // The mask drops the channel, so a trigger works on all sixteen.
        const std::uint8_t kind = event.bytes[0] & 0xF0;
        bool fires = false;
        // A note-on with velocity 0 means note-off in MIDI, so it must not count as a trigger.
        if (config->triggerMode == 1)
            fires = kind == 0x90 && event.bytes[1] == config->triggerNote && event.bytes[2] != 0;
        else if (config->triggerMode == 2)
            fires = kind == 0xB0 && event.bytes[1] == config->triggerCC && event.bytes[2] >= config->triggerThreshold;
        // The same trigger starts an idle generator and stops a running one.
        if (fires) running_.get() ? stop() : start();
    }
    // The event is passed on after the toggle, so note-offs sent by stop() or a restart go to the
    // chain ahead of it.
    chain.emit(event);
}

// --- runs ---------------------------------------------------------------

void MidiGeneratorProcessor::start() {
    // Without a chain nothing changes: the generation and the running state stay as they were.
    const auto chain = engineChain();
    if (!chain) return;
    const std::uint64_t generation = newGeneration();
    // A restart would otherwise leave the previous run's sounding notes
    // without their note-offs: their timers find the run replaced.
    for (const auto key : pendingNoteOffs_.exchange({})) chain->emit(noteOffFor(key));
    // This must come before beginPass, which may end the run at once, for instance on an empty
    // step list; the other order would leave the state at running.
    setRunning(true);
    beginPass(0, generation, false);
}

void MidiGeneratorProcessor::stop() {
    // The waits already scheduled still fire, but find their number stale and do nothing.
    newGeneration();
    setRunning(false);
    // The set is emptied even when the chain is gone, so no old key is left for a later run.
    const auto keys = pendingNoteOffs_.exchange({});
    const auto chain = engineChain();
    if (!chain) return;
    for (const auto key : keys) chain->emit(noteOffFor(key));
}

void MidiGeneratorProcessor::panic() {
    const auto chain = engineChain();
    if (!chain) return;
    // Only a weak reference waits in the queue, so a pending panic does not keep the chain alive.
    chain->runOnEngineThread([weakChain = std::weak_ptr<ProcessorChain>(chain)] {
        const auto strong = weakChain.lock();
        if (!strong) return;
        // All sixteen messages share one time, and only the last, on channel index 15, carries the
        // closing flag of the batch. Controller 123 is All Notes Off.
        const auto now = clock::hostTimeNow();
        for (std::uint8_t channel = 0; channel < 16; ++channel)
            strong->emit(
                MIDIEvent::shortMessage(static_cast<std::uint8_t>(0xB0 | channel), 123, 0, 3, now, channel == 15));
    });
}

MidiGeneratorProcessor::PlayList MidiGeneratorProcessor::buildPlayList(
    const MidiGeneratorProcessorConfig& config) const {
    // The pass keeps this snapshot, so a file read that lands meanwhile changes the list of a
    // later pass, not of this one.
    if (isFileMode(config.sourceMode)) return fileEvents_.snapshot();
    auto list = std::make_shared<std::vector<GeneratorFileEvent>>();
    list->reserve(config.steps.size());
    // The delay stays 0 here because delayBeforeEntry takes a step's wait from the configuration.
    for (const auto& step : config.steps) list->push_back({0, step.bytes});
    return list;
}

// Entered from start(), from the wait after a finished pass, and from a file read this method
// asked for itself. An unplayed pass or an empty list ends the run.
void MidiGeneratorProcessor::beginPass(std::int64_t pass, std::uint64_t generation, bool fileJustRead) {
    if (!isCurrent(generation)) return;
    const auto config = configSnapshot();
    if (passIsPlayed(*config, pass)) {
        auto list = buildPlayList(*config);
        // fileJustRead stops a loop: a file that gives no events would otherwise be requested
        // again each time its empty result came back.
        if (list->empty() && !fileJustRead && isFileMode(config->sourceMode) && !config->filePath.empty()) {
            // The list is read now, off the engine thread; the pass begins
            // once it lands.
            requestFileRead(*config, [weak = weak_from_this(), pass, generation] {
                if (auto self = weak.lock()) self->beginPass(pass, generation, true);
            });
            return;
        }
        if (!list->empty()) {
            scheduleEntry(std::move(list), 0, pass, generation);
            return;
        }
    }
    // Due note-offs still come from their own timers.
    if (isCurrent(generation)) setRunning(false);
}

// An index equal to the list's size is expected and means the pass is over: after entry 2 of a
// three-entry list, index 3 schedules the next pass.
void MidiGeneratorProcessor::scheduleEntry(PlayList list, std::size_t index, std::int64_t pass,
                                           std::uint64_t generation) {
    if (!isCurrent(generation)) return;
    // A fresh snapshot for each entry lets edits to delays and steps take effect during a pass,
    // while the number of entries stays as it was when the pass began.
    const auto config = configSnapshot();
    if (index < list->size()) {
        // Worked out before the timer's closure takes the list by move.
        const auto wait = delayBeforeEntry(*config, *list, index);
        timers_.scheduleAfter(timeToolMillisToNanos(wait),
                              [weak = weak_from_this(), config, list = std::move(list), index, pass, generation] {
                                  if (auto self = weak.lock()) self->playEntry(config, list, index, pass, generation);
                              });
        return;
    }
    // The gap between passes is delayMs, not the last step's own delay. It also follows the final
    // pass: with repeatMode 0 and delayMs 500, the run reports itself stopped 500 ms after its
    // last entry, when beginPass refuses pass 1.
    timers_.scheduleAfter(timeToolMillisToNanos(config->delayMs), [weak = weak_from_this(), pass, generation] {
        if (auto self = weak.lock()) self->beginPass(pass + 1, generation, false);
    });
}

void MidiGeneratorProcessor::playEntry(const Config& config, const PlayList& list, std::size_t index, std::int64_t pass,
                                       std::uint64_t generation) {
    if (!isCurrent(generation)) return;
    const auto chain = engineChain();
    if (!chain) {
        // The node is gone: nothing will play again, so say so.
        if (isCurrent(generation)) setRunning(false);
        return;
    }
    // The configuration and list travel as shared pointers, so the entry emitted is the one its
    // wait was computed for, even if an edit comes in between.
    chain->runOnEngineThread([weak = weak_from_this(), weakChain = std::weak_ptr<ProcessorChain>(chain), config, list,
                              index, pass, generation] {
        const auto self = weak.lock();
        const auto strong = weakChain.lock();
        // Checked again because a stop or restart may come between the timer and this call.
        if (!self || !strong || !self->isCurrent(generation)) return;
        self->emitEntry(*strong, config, list, index, pass, generation);
    });
}

void MidiGeneratorProcessor::emitEntry(ProcessorChain& chain, const Config& config, const PlayList& list,
                                       std::size_t index, std::int64_t pass, std::uint64_t generation) {
    // Steps removed since the pass began leave the index past the configuration's end; the bytes
    // then come from the pass's own list, without an automatic note-off.
    const bool fromStep = config->sourceMode == kGeneratorSourceSteps && index < config->steps.size();
    const auto& bytes = fromStep ? config->steps[index].bytes : (*list)[index].bytes;
    // File entries carry no duration: their files hold their own note-offs.
    const bool timed = fromStep && config->steps[index].noteDurationMs.has_value();
    // Read only for timed steps, so the 0 is never used as a length.
    const std::int64_t duration = timed ? *config->steps[index].noteDurationMs : 0;
    // An entry's bytes enter the studio here, one event per message; a timed
    // step ends each note it starts (a chord's notes too).
    readMIDIEvents(bytes, clock::hostTimeNow(), true, [&](MIDIEvent&& e) {
        chain.emit(e);
        if (!timed || noteRole(e) != NoteRole::noteOn) return;
        // Channel in the high byte, note in the low one: 0x92 0x3C becomes 0x023C.
        const auto key = static_cast<std::uint16_t>(((e.bytes[0] & 0x0F) << 8) | e.bytes[1]);
        // The key goes in before its timer is set, so the timer can find it. The set holds a key
        // once: if a note starts twice before its note-off, the first timer to fire sends the only
        // one.
        pendingNoteOffs_.with([key](std::set<std::uint16_t>& keys) { keys.insert(key); });
        // Lengths of 0, 1 or less all become 1 ms, so the note-off gets a wait of its own after
        // the note-on.
        const std::int64_t wait = duration < 2 ? 1 : duration;
        timers_.scheduleAfter(timeToolMillisToNanos(wait), [weak = weak_from_this(), key, generation] {
            if (auto self = weak.lock()) self->noteOffDue(key, generation);
        });
    });
    scheduleEntry(list, index + 1, pass, generation);
}

void MidiGeneratorProcessor::noteOffDue(std::uint16_t key, std::uint64_t generation) {
    // A replaced run's timer leaves the set alone: its keys were sent by the
    // stop or restart, and an equal key there now belongs to the new run.
    if (!isCurrent(generation)) return;
    // Whoever takes the key sends its note-off: this timer or a stop.
    const bool taken = pendingNoteOffs_.with([key](std::set<std::uint16_t>& keys) { return keys.erase(key) > 0; });
    // The key is already gone when a stop, a restart or an earlier timer for the same note has
    // taken it.
    if (!taken) return;
    if (auto chain = engineChain()) chain->emit(noteOffFor(key));
}

// --- files --------------------------------------------------------------

void MidiGeneratorProcessor::requestFileRead(const MidiGeneratorProcessorConfig& config, std::function<void()> then) {
    // Numbered when asked for, not when finished, so the latest request wins whatever order the
    // reads end in.
    const std::uint64_t request = fileRequest_.with([](std::uint64_t& r) { return ++r; });
    // Mode and path are copied, so the worker reads what was configured at the time of the
    // request.
    fileWorker_(
        [weak = weak_from_this(), request, mode = config.sourceMode, path = config.filePath, then = std::move(then)] {
            auto events = loadFileEvents(mode, path);
            const auto self = weak.lock();
            if (!self) return;
            // The tool is held weakly again, so a queued delivery does not keep it alive. The list
            // is stored before the follow-up runs, because beginPass looks for it there. The
            // follow-up runs even if a newer request has superseded this result.
            auto deliver = [weak, request, events = std::move(events), then]() mutable {
                if (auto strong = weak.lock()) strong->fileReadDone(request, std::move(events));
                if (then) then();
            };
            if (auto chain = self->engineChain())
                chain->scheduleOnEngineThread(std::move(deliver));
            else
                deliver();  // not placed in a graph yet: the list box takes it from any thread
        });
}

// With requests 4 and 5 made, the result of 4 is dropped whether it lands before or after that of
// 5. A failed read arrives as an empty list and replaces the old one too.
void MidiGeneratorProcessor::fileReadDone(std::uint64_t request, std::vector<GeneratorFileEvent> events) {
    // A later request supersedes this one.
    if (fileRequest_.get() == request) fileEvents_.replace(std::move(events));
}

void MidiGeneratorProcessor::reloadFile() {
    const auto config = configSnapshot();
    if (isFileMode(config->sourceMode) && !config->filePath.empty()) {
        requestFileRead(*config, {});
        return;
    }
    // Raising the number first makes a read still under way stale, so it cannot refill the list
    // cleared here.
    fileRequest_.with([](std::uint64_t& r) { ++r; });
    fileEvents_.replace({});
}

// The path must be stored first, since reloadFile takes its own snapshot. In step mode the path is
// kept but no file is read.
void MidiGeneratorProcessor::loadFile(const std::string& path) {
    modifyConfiguration([&](MidiGeneratorProcessorConfig& config) { config.filePath = path; });
    reloadFile();
}

// The stored list belongs to the configuration before the import, so it is read again or cleared.
void MidiGeneratorProcessor::didImportConfig() {
    reloadFile();
}

// --- saved state --------------------------------------------------------

bool MidiGeneratorProcessor::takeWasRunning() {
    bool wasRunning = false;
    // Reading and clearing in one modification means a second call gets false, so one saved flag
    // restarts the run only once.
    configRef.modify([&](MidiGeneratorProcessorConfig& config) {
        wasRunning = config.wasRunning;
        config.wasRunning = false;
    });
    return wasRunning;
}

std::optional<ConfigData> MidiGeneratorProcessor::exportConfig() const {
    // The flag is set on a copy; the live configuration keeps its own value.
    auto config = configuration();
    config.wasRunning = running_.get();
    return exportConfiguration(config);
}

std::optional<ConfigData> MidiGeneratorProcessor::exportConfig(const LiveDisplayValues& liveDisplayValues) const {
    auto config = configuration();
    const auto it = liveDisplayValues.find("isRunning");
    // A displayed value wins over the processor's own state: 1.0 saves as running, 0.2 as stopped,
    // and without an entry running_ decides.
    config.wasRunning = it != liveDisplayValues.end() ? it->second >= 0.5 : running_.get();
    return exportConfiguration(config);
}

namespace {

// Ids travel as upper-case text.
template <auto Member>
std::optional<Error> readGeneratorID(config_codec::RecordOf<Member>& record, const json::Json& value,
                                     const ConfigField<config_codec::RecordOf<Member>>& field) {
    // The record is changed only after both checks pass, so a value of the wrong type or a
    // malformed id leaves the old id in place.
    auto text = json::as<std::string>(value);
    if (!text) return config_codec::keyError("wrong type", field.key);
    auto id = UUID::parse(*text);
    if (!id) return Error{"malformed id \"" + *text + "\""};
    record.*Member = *id;
    return std::nullopt;
}

template <auto Member>
void writeGeneratorID(const config_codec::RecordOf<Member>& record, json::Json& object, std::string_view key) {
    const auto& id = record.*Member;
    // One template serves both the step's plain id and the optional selection. An empty selection
    // writes no key, which reads back as no selection.
    if constexpr (config_codec::Unwrapped<typename config_codec::MemberOf<decltype(Member)>::Type>::isOptional) {
        if (id) object[std::string(key)] = id->string();
    } else {
        object[std::string(key)] = id.string();
    }
}

// A step's keys, in the order they are written; every one optional (an
// absent id is a new one).
const ConfigCodec<GeneratorStepConfig>& generatorStepCodec() {
    using S = GeneratorStepConfig;
    // Key strings are the saved format. As absent keys are accepted, renaming one would quietly
    // drop that value from documents saved before.
    static const ConfigCodec<S> codec{
        customConfigField<S>("id", &readGeneratorID<&S::id>, &writeGeneratorID<&S::id>),
        numberListConfigField<&S::bytes>("bytes"),
        configField<&S::noteDurationMs>("noteDurationMs"),
        configField<&S::delayAfterMs>("delayAfterMs"),
    };
    return codec;
}

// The type is checked first, so a list entry such as a bare number gives a clear error instead of
// reaching the object decoder.
Result<GeneratorStepConfig> readGeneratorStep(const json::Json& value) {
    if (!value.is_object()) return Result<GeneratorStepConfig>::failure("a step must be an object");
    return generatorStepCodec().decodeObject(value);
}

// A plain function, because the steps field below takes its reader and writer as template
// arguments.
json::Json writeGeneratorStep(const GeneratorStepConfig& step) {
    return generatorStepCodec().encodeObject(step);
}

// The record's keys, in the order they are written; every one optional.
const ConfigCodec<MidiGeneratorProcessorConfig>& midiGeneratorCodec() {
    using C = MidiGeneratorProcessorConfig;
    // A field added to the configuration is saved only once it has an entry here.
    static const ConfigCodec<C> codec{
        configField<&C::sourceMode>("sourceMode"),
        entryListConfigField<&C::steps, &readGeneratorStep, &writeGeneratorStep>("steps"),
        configField<&C::filePath>("filePath"),
        configField<&C::repeatMode>("repeatMode"),
        configField<&C::repeatCount>("repeatCount"),
        configField<&C::delayMs>("delayMs"),
        configField<&C::triggerMode>("triggerMode"),
        configField<&C::triggerNote>("triggerNote"),
        configField<&C::triggerCC>("triggerCC"),
        configField<&C::triggerThreshold>("triggerThreshold"),
        configField<&C::wasRunning>("wasRunning"),
        customConfigField<C>("selectedStepID", &readGeneratorID<&C::selectedStepID>,
                             &writeGeneratorID<&C::selectedStepID>),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MidiGeneratorProcessor::encodeConfig(const MidiGeneratorProcessorConfig& config) const {
    return midiGeneratorCodec().encode(config);
}

Result<MidiGeneratorProcessorConfig> MidiGeneratorProcessor::decodeConfig(const ConfigData& data) const {
    return midiGeneratorCodec().decode(data);
}

}  // namespace qv
