// The looper's processor object: configuration, ports, incoming messages,
// export and import, reset and the control's texts. The transport, the clock
// step and playback are in LooperTransport.cpp.
#include "Quorvane/processors/sequencers/LooperProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "platform/base/Base64.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using LooperConfig = LooperProcessorConfig;

// The ids are the strings that setValue and liveValue compare against, so a port added here also
// needs a branch in both and a member in LiveOverrides to have any effect.
const ValuePort kLooperValuePorts[] = {
    {"transpose", "Transpose", {-24.0, 24.0}},
    {"probability", "Probability", {0.0, 100.0}},
    {"feedback", "Feedback", {0.0, 100.0}},
    {"swing", "Swing", {0.0, 100.0}},
};
// The ids are matched by string in trigger, which ignores one it has no branch for. The second
// text in each entry is only a label and takes no part in the match.
const TriggerPort kLooperTriggerPorts[] = {
    {"record", "REC", MIDILearnTriggerMode::momentary}, {"overdub", "OVR", MIDILearnTriggerMode::momentary},
    {"play", "PLAY", MIDILearnTriggerMode::momentary},  {"stop", "STOP", MIDILearnTriggerMode::momentary},
    {"clear", "CLR", MIDILearnTriggerMode::momentary},  {"undo", "Undo", MIDILearnTriggerMode::momentary},
    {"redo", "Redo", MIDILearnTriggerMode::momentary},  {"double", "×2", MIDILearnTriggerMode::momentary},
    {"halve", "÷2", MIDILearnTriggerMode::momentary},
};

// An override rounded half away from zero; NaN leaves the configured value.
std::int64_t overridden(const std::optional<double>& live, std::int64_t configured, bool clampPercent) {
    // A configured value is returned as it stands, even for a percentage: the clamp applies to
    // live values alone. With clampPercent a live 49.5 gives 50 and a live 150 gives 100; without
    // it, as for transpose, -2.5 gives -3.
    if (!live) return configured;
    const auto rounded = safe::roundToInt(*live);
    if (!rounded) return configured;
    return clampPercent ? std::clamp<std::int64_t>(*rounded, 0, 100) : *rounded;
}

// The double that prints as the float's shortest text (0.8f as 0.8, not
// 0.800000011920929), as the record's 32-bit field is meant.
double shortestDouble(float value) {
    // Infinity and NaN have no decimal digits to shorten, so they are widened directly and skip
    // the trip through text.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char text[32];
    // The shortest text of a float fits well within 32 characters, which is why the error code is
    // not looked at. Reading the same digits back as a double gives the nearest double to that
    // decimal.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double d = 0;
    std::from_chars(text, end, d);
    return d;
}

}  // namespace

// --- loop storage -------------------------------------------------------------

std::vector<ProcessorNoteEvent>& LooperProcessor::LoopStorage::mutableEvents() {
    // More than one owner means an undo or redo slot, or a step in progress, still holds this
    // list. Copying first and then swapping the pointer leaves their contents as they were. Once
    // the copy is made this storage is the sole owner and later writes go in place.
    if (events.use_count() > 1) events = std::make_shared<std::vector<ProcessorNoteEvent>>(*events);
    return *events;
}

std::vector<ProcessorRawEvent>& LooperProcessor::LoopStorage::mutableRawEvents() {
    if (rawEvents.use_count() > 1) rawEvents = std::make_shared<std::vector<ProcessorRawEvent>>(*rawEvents);
    return *rawEvents;
}

// The buffer is taken by value and its lists are moved into new shared ones, so the result shares
// nothing and its first write needs no copy.
LooperProcessor::LoopStorage LooperProcessor::LoopStorage::from(ProcessorLoopBuffer buffer) {
    LoopStorage s;
    s.events = std::make_shared<std::vector<ProcessorNoteEvent>>(std::move(buffer.events));
    s.rawEvents = std::make_shared<std::vector<ProcessorRawEvent>>(std::move(buffer.rawEvents));
    s.lengthInTicks = buffer.lengthInTicks;
    return s;
}

// --- texts ------------------------------------------------------------------------

std::string_view looperStatusText(LooperTransport transport, bool loopHasContent) {
    switch (transport) {
        case LooperTransport::recording:
            return "Recording";
        case LooperTransport::playing:
            return "Playing";
        case LooperTransport::overdubbing:
            return "Overdubbing";
        case LooperTransport::stopped:
            return "Stopped";
        case LooperTransport::counting:
            return "Count-in";
        case LooperTransport::empty:
            break;
    }
    // Reached only for the empty transport. A length without any events already counts as content,
    // so such a loop reads "Ready".
    return loopHasContent ? "Ready" : "Empty";
}

std::string looperPositionText(LooperTransport transport, std::uint32_t tick, std::uint32_t lengthInTicks) {
    // A loop of a bar or less, including one with no length yet, is shown as one bar, which also
    // keeps the modulo below from dividing by zero. The 64-bit type keeps length + 95 from
    // overflowing.
    const std::uint64_t length = lengthInTicks >= 97 ? lengthInTicks : 96;
    const std::uint64_t p = transport == LooperTransport::empty ? 0 : tick % length;
    // Bars and beats count from 1 and a partial last bar counts as a whole one. Tick 250 of 384 is
    // bar 250 / 96 + 1 = 3 and beat 58 / 24 + 1 = 3, of (384 + 95) / 96 = 4 bars: "3:3 / 4".
    return std::to_string(p / 96 + 1) + ":" + std::to_string((p % 96) / 24 + 1) + " / " +
           std::to_string((length + 95) / 96);
}

// --- tool -------------------------------------------------------------------------

LooperProcessor::LooperProcessor(ToolTimers* timers, std::shared_ptr<LooperMetronome> metronome,
                                 std::optional<std::uint64_t> randomSeed)
    : ConfiguredProcessor(ToolType::looper),
      timers_(timers ? *timers : ToolTimers::shared()),
      metronome_(metronome ? std::move(metronome) : LooperMetronome::mainThread()),
      random_(randomSeed ? RandomSource(*randomSeed) : RandomSource()) {
    // Room is reserved up front so that gathering output on the engine thread need not allocate
    // until more than 256 messages wait at once.
    out_.reserve(256);
}

std::span<const ValuePort> LooperProcessor::valuePorts() const {
    return kLooperValuePorts;
}

std::span<const TriggerPort> LooperProcessor::triggerPorts() const {
    return kLooperTriggerPorts;
}

// An empty value removes the override, and the configured setting applies again from the next
// snapshot. The number is stored as given; rounding and clamping happen in snapshot. An unknown
// port changes nothing.
void LooperProcessor::setValue(std::optional<double> value, std::string_view portID) {
    liveValues_.with([&](LiveOverrides& live) {
        if (portID == "transpose")
            live.transpose = value;
        else if (portID == "probability")
            live.probability = value;
        else if (portID == "feedback")
            live.feedback = value;
        else if (portID == "swing")
            live.swing = value;
    });
}

std::optional<double> LooperProcessor::liveValue(std::string_view portID) const {
    // The overrides are copied once under their lock and compared outside it. An empty result
    // means either that the port has no override or that the id is unknown.
    const LiveOverrides live = liveValues_.get();
    if (portID == "transpose") return live.transpose;
    if (portID == "probability") return live.probability;
    if (portID == "feedback") return live.feedback;
    if (portID == "swing") return live.swing;
    return std::nullopt;
}

// Taken once for a piece of work so that all of it uses the same settings. The shared pointer
// keeps that configuration alive for its holder even if importConfig replaces it meanwhile.
// Transpose is the one value here that is not a percentage, so it is not clamped.
LooperProcessor::RuntimeSnapshot LooperProcessor::snapshot() const {
    RuntimeSnapshot s;
    s.config = configSnapshot();
    const LiveOverrides live = liveValues_.get();
    s.transpose = overridden(live.transpose, s.config->transpose, false);
    s.probability = overridden(live.probability, s.config->probability, true);
    s.feedback = overridden(live.feedback, s.config->feedback, true);
    s.swing = overridden(live.swing, s.config->swing, true);
    return s;
}

// The record port is a toggle: pressed while recording it asks to finish, otherwise to start. The
// call to transport() takes and releases the playback lock before the request is made. Undo, redo,
// double and halve are called directly and do not go through a transition.
void LooperProcessor::trigger(std::string_view portID) {
    if (portID == "record")
        requestTransition(static_cast<std::int64_t>(
            transport() == LooperTransport::recording ? LooperAction::finishRecording : LooperAction::record));
    else if (portID == "overdub")
        requestTransition(static_cast<std::int64_t>(LooperAction::overdub));
    else if (portID == "play")
        requestTransition(static_cast<std::int64_t>(LooperAction::play));
    else if (portID == "stop")
        requestTransition(static_cast<std::int64_t>(LooperAction::stop));
    else if (portID == "clear")
        requestTransition(static_cast<std::int64_t>(LooperAction::clear));
    else if (portID == "undo")
        undo();
    else if (portID == "redo")
        redo();
    else if (portID == "double")
        doubleLoopLength();
    else if (portID == "halve")
        halveLoopLength();
}

// --- incoming messages ------------------------------------------------------------

bool LooperProcessor::shouldPass(const MIDIEvent& event, const LooperConfig& config, LooperTransport before) {
    const std::uint8_t kind = event.bytes[0] & 0xF0;
    // The input monitor governs note-offs and note-ons only; other channel messages depend on
    // forwardIn alone. Masking drops the channel, so 0x93 is judged as 0x90.
    if (kind != 0x80 && kind != 0x90) return config.forwardIn;
    switch (config.inputMonitor) {
        case 1:
            return false;
        case 2:
            return before == LooperTransport::recording || before == LooperTransport::overdubbing;
        case 3:
            // Only plain playing blocks notes in this mode; overdubbing still lets them through.
            return before != LooperTransport::playing;
        default:
            return true;
    }
}

void LooperProcessor::record(const MIDIEvent& event, const ProcessorChain& chain) {
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t kind = status & 0xF0;
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t d1 = event.bytes[1] & 0x7F;
    const std::uint8_t d2 = event.size == 3 ? (event.bytes[2] & 0x7F) : 0;
    // One slot per channel and note: channel 2, note 60 is 2 * 128 + 60 = 316. The masks keep the
    // highest key at 15 * 128 + 127 = 2047, the last of the kKeys slots.
    const std::size_t key = std::size_t{channel} * 128 + d1;

    // A note-on is only remembered here, since its duration is unknown until the release. A second
    // note-on for the same key before that release replaces the remembered start.
    if (kind == 0x90 && event.size == 3 && d2 > 0) {
        std::lock_guard lock(playbackLock_);
        playback_.pendingRecordNotes[key] = PendingRecordNote{playback_.currentTick, d1, d2, channel};
        return;
    }
    // A note-on that gets this far has velocity 0, which MIDI treats as a note-off.
    if (kind == 0x80 || (kind == 0x90 && event.size == 3)) {
        std::optional<PendingRecordNote> entry;
        std::uint32_t now = 0;
        {
            // The start is taken out and the tick read in one locked step, and the lock is
            // released before the loop's lock is taken. Emptying the slot means a repeated
            // note-off finds nothing.
            std::lock_guard lock(playbackLock_);
            entry = std::exchange(playback_.pendingRecordNotes[key], std::nullopt);
            now = playback_.currentTick;
        }
        // No start is held for a note that was already down when recording began, or for a second
        // release, so nothing is recorded.
        if (!entry) return;
        std::lock_guard lock(bufferLock_);
        // Signed 64-bit values let the differences below go negative instead of wrapping round as
        // unsigned ones would.
        const std::int64_t length = buffer_.lengthInTicks;
        std::int64_t duration = std::int64_t{now} - entry->tick;
        // A note held across the loop end wraps; one whose start lies beyond
        // where a wrap could explain (the tick was reset) gets the shortest length.
        if (length != 0 && now < entry->tick) duration = std::int64_t{now} + length - entry->tick;
        // With length 384, a start at 370 and a release at 10, the wrap gives 10 + 384 - 370 = 24.
        // With length 96 and a start at 300 it gives -194, raised to 1. The upper bound is what
        // the 16-bit duration field can hold.
        duration = std::clamp<std::int64_t>(duration, 1, 65535);
        // Notes are added when they are released, so the list is in order of release and not of
        // start tick.
        buffer_.mutableEvents().push_back(
            {entry->tick, entry->note, entry->velocity, entry->channel, static_cast<std::uint16_t>(duration)});
        return;
    }
    if (kind == 0xB0) {
        // Controllers that drive the looper through MIDI learn are never recorded.
        const auto bindings = midiLearnBindingsForNode(chain.nodeID());
        // Only the controller number is compared, not the channel, and a match on any bound port
        // is enough to leave the message out.
        if (bindings)
            for (const auto& [port, binding] : *bindings)
                if (binding.ccNumber == d1) return;
    }
    if (kind == 0xA0 || kind == 0xB0 || kind == 0xC0 || kind == 0xD0 || kind == 0xE0) {
        std::uint32_t now = 0;
        {
            std::lock_guard lock(playbackLock_);
            now = playback_.currentTick;
        }
        std::lock_guard lock(bufferLock_);
        // The size is stored because a two-byte message has d2 set to 0 here and could not
        // otherwise be told from a three-byte one that ends in 0.
        buffer_.mutableRawEvents().push_back({now, status, d1, d2, event.size});
    }
}

void LooperProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // Remembering the chain lets work that arrives without one, such as a transition request,
    // still send its output. If the chain has no shared owner the stored one is left as it was.
    if (auto strong = chain.weak_from_this().lock()) setEngineChain(strong);

    if (event.size == 2 || event.size == 3) {
        const LooperTransport before = transport();
        const RuntimeSnapshot s = snapshot();
        // Recording does not depend on shouldPass: with inputMonitor 1 a note is recorded but not
        // passed on.
        if (before == LooperTransport::recording || before == LooperTransport::overdubbing) record(event, chain);
        // A blocked message is replaced by a placeholder with the same time stamp and isLast flag,
        // so the flag still reaches the nodes downstream.
        if (shouldPass(event, *s.config, before))
            chain.emit(event);
        else
            chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
        return;
    }
    if (event.size == 1) {
        switch (event.bytes[0]) {
            // Start rewinds the position but leaves the transport alone. Notes held at that moment
            // keep their old start tick, which record then has to allow for.
            case 0xFA: {
                std::lock_guard lock(playbackLock_);
                playback_.currentTick = 0;
                break;
            }
            case 0xF8:
                handleClock(chain, event.timeStamp, event.isLast);
                // The clock step runs whether or not the clock is passed on. No placeholder is
                // sent here when it is not; handleClock has already been given the time stamp and
                // isLast.
                if (!snapshot().config->forwardClock) return;
                break;
            // Continue and Stop, like Start, are passed on whatever forwardIn says, and they do
            // not change the looper's transport.
            case 0xFB:
            case 0xFC:
                break;
            default:
                if (!configSnapshot()->forwardIn) {
                    chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
                    return;
                }
        }
    }
    // Messages longer than three bytes, such as system exclusive, also arrive here and are passed
    // on unfiltered and unrecorded.
    chain.emit(event);
}

// --- configuration ------------------------------------------------------------------

namespace {

void writeMetronomeVolume(const LooperConfig& c, json::Json& object, std::string_view key) {
    object[std::string(key)] = shortestDouble(c.metronomeVolume);
}

// The loop travels as a base64 MIDI file.
std::optional<Error> readStoredMIDIData(LooperConfig& c, const json::Json& value,
                                        const ConfigField<LooperConfig>& field) {
    auto text = json::as<std::string>(value);
    if (!text) return config_codec::keyError("wrong type", field.key);
    // This checks only that the text is base64. Whether the bytes are a readable MIDI file is
    // found out later, in importMIDIFile.
    auto bytes = base64Decode(*text);
    if (!bytes) return Error{"storedMIDIData is not base64"};
    c.storedMIDIData = std::move(*bytes);
    return std::nullopt;
}

void writeStoredMIDIData(const LooperConfig& c, json::Json& object, std::string_view key) {
    // Without a loop the key is left out of the record altogether.
    if (c.storedMIDIData) object[std::string(key)] = base64Encode(*c.storedMIDIData);
}

// The record's keys, in the order they are written; every one optional.
const ConfigCodec<LooperConfig>& looperCodec() {
    // Built on the first call and then shared by every looper; the language makes that first
    // construction thread-safe.
    static const ConfigCodec<LooperConfig> codec{
        configField<&LooperConfig::quantizeGrid>("quantizeGrid"),
        configField<&LooperConfig::swing>("swing"),
        configField<&LooperConfig::probability>("probability"),
        configField<&LooperConfig::transpose>("transpose"),
        configField<&LooperConfig::feedback>("feedback"),
        configField<&LooperConfig::reverse>("reverse"),
        configField<&LooperConfig::speed>("speed"),
        configField<&LooperConfig::launchQuantize>("launchQuantize"),
        configField<&LooperConfig::recordLengthBars>("recordLengthBars"),
        configField<&LooperConfig::postRecordAction>("postRecordAction"),
        configField<&LooperConfig::inputMonitor>("inputMonitor"),
        configField<&LooperConfig::forwardClock>("forwardClock"),
        configField<&LooperConfig::forwardIn>("forwardIn"),
        configField<&LooperConfig::preCountBars>("preCountBars"),
        configField<&LooperConfig::metronome>("metronome"),
        customConfigField<LooperConfig>("metronomeVolume", &config_codec::readMember<&LooperConfig::metronomeVolume>,
                                        &writeMetronomeVolume),
        configField<&LooperConfig::metronomeDeviceUID>("metronomeDeviceUID"),
        customConfigField<LooperConfig>("storedMIDIData", &readStoredMIDIData, &writeStoredMIDIData),
    };
    return codec;
}

}  // namespace

Result<ConfigData> LooperProcessor::encodeConfig(const LooperConfig& c) const {
    return looperCodec().encode(c);
}

Result<LooperConfig> LooperProcessor::decodeConfig(const ConfigData& data) const {
    return looperCodec().decode(data);
}

std::optional<ConfigData> LooperProcessor::exportConfig() const {
    LooperConfig copy = configuration();
    // The loop is copied under its lock, so writing the MIDI file does not hold up the engine
    // thread. Live overrides are not read here and do not reach the export.
    const ProcessorLoopBuffer current = loop();
    copy.storedMIDIData.reset();
    if (current.hasContent())
        copy.storedMIDIData = ProcessorLooperMIDIFile::write(current.events, current.rawEvents, current.lengthInTicks);
    return exportConfiguration(copy);
}

// Data that cannot be decoded changes nothing. A record without a stored loop, or with one that
// cannot be read as a MIDI file, keeps the current loop while its other settings still apply.
void LooperProcessor::importConfig(const ConfigData& data) {
    auto decoded = decodeConfig(data);
    if (!decoded) return;
    LooperConfig config = std::move(decoded).value();
    // Read before the replacement below, since afterwards the old setting is gone.
    const bool wasOn = configSnapshot()->metronome;
    if (config.storedMIDIData) (void)importMIDIFile(*config.storedMIDIData);
    // From here the loop lives in buffer_ alone; bytes kept in the configuration would go out of
    // date with the next recording.
    config.storedMIDIData.reset();
    // These are copied out first because config is moved from when it is handed over.
    const float volume = config.metronomeVolume;
    const auto uid = config.metronomeDeviceUID;
    const bool isOn = config.metronome;
    configRef.replace(std::move(config));
    // Volume and device are set before the metronome is switched on, and it is switched only on a
    // change, so importing "on" over "on" makes no second request.
    metronome_->applyMetronomeSettings(volume, uid);
    if (wasOn != isOn) metronome_->setMetronomeEnabled(isOn);
}

// --- readers ----------------------------------------------------------------------------

LooperTransport LooperProcessor::transport() const {
    std::lock_guard lock(playbackLock_);
    return playback_.transport;
}

std::uint32_t LooperProcessor::currentTick() const {
    std::lock_guard lock(playbackLock_);
    return playback_.currentTick;
}

// Copied under the lock: the shared lists never leave the engine thread, so
// a list with one owner there may be written in place.
ProcessorLoopBuffer LooperProcessor::loop() const {
    std::lock_guard lock(bufferLock_);
    return {*buffer_.events, *buffer_.rawEvents, buffer_.lengthInTicks};
}

std::string LooperProcessor::statusText() const {
    // Read before the loop's lock is taken, because transport() locks playback and that lock must
    // not be requested while the loop's is held.
    const LooperTransport t = transport();
    std::lock_guard lock(bufferLock_);
    return std::string(looperStatusText(t, buffer_.hasContent()));
}

std::string LooperProcessor::positionText() const {
    std::lock_guard lock(playbackLock_);
    std::uint32_t length = 0;
    {
        // Nested in the permitted order, playback first, so that transport, tick and length are
        // read together.
        std::lock_guard buffer(bufferLock_);
        length = buffer_.lengthInTicks;
    }
    return looperPositionText(playback_.transport, playback_.currentTick, length);
}

bool LooperProcessor::hasUndoSnapshot() const {
    std::lock_guard lock(undoLock_);
    return undoSlots_.undo.has_value();
}

bool LooperProcessor::hasRedoSnapshot() const {
    std::lock_guard lock(undoLock_);
    return undoSlots_.redo.has_value();
}

// --- reset and disabling --------------------------------------------------------------

void LooperProcessor::resetPlaybackLocked(LooperTransport transport) {
    // The caller holds the playback lock. The counts of sounding notes are not cleared here: reset
    // and importMIDIFile call allNotesOff before they come here.
    playback_.transport = transport;
    playback_.currentTick = 0;
    playback_.tickAccumulator = false;
    playback_.pendingRecordNotes.fill(std::nullopt);
    playback_.pendingAction.reset();
    playback_.preCountTicksRemaining = 0;
    playback_.lastTickTime = 0;
    playback_.tickIntervalNs = 0;
    playback_.wrappedOnLastStep = false;
}

void LooperProcessor::reset() {
    // Called before any lock is taken, as it needs the playback state and sends output. The three
    // locks after it are held one at a time, and the refresh goes out with none held.
    allNotesOff();
    if (configSnapshot()->metronome) metronome_->releaseMetronome();
    {
        std::lock_guard lock(playbackLock_);
        resetPlaybackLocked(LooperTransport::empty);
    }
    {
        std::lock_guard lock(bufferLock_);
        // A new storage is assigned instead of emptying the lists, which other holders may share.
        buffer_ = LoopStorage{};
    }
    {
        std::lock_guard lock(undoLock_);
        undoSlots_ = UndoSlots{};
    }
    publishRefresh();
}

void LooperProcessor::enabledDidChange(bool enabled) {
    const bool was = std::exchange(wasEnabled_, enabled);
    // Only a change from enabled to disabled does anything. The flag starts as true, so the first
    // disabling counts.
    if (!was || enabled) return;
    allNotesOff();
    std::lock_guard lock(playbackLock_);
    // The loop, the tick and the undo steps are kept; only the queued action, half-recorded notes
    // and the count-in are dropped.
    playback_.transport = LooperTransport::stopped;
    playback_.pendingAction.reset();
    playback_.pendingRecordNotes.fill(std::nullopt);
    playback_.preCountTicksRemaining = 0;
}

bool LooperProcessor::importMIDIFile(std::span<const std::uint8_t> data) {
    auto read = ProcessorLooperMIDIFile::read(data);
    // The file is read before anything is touched, so a failure leaves the loop and its sounding
    // notes as they were.
    if (!read) return false;
    allNotesOff();
    {
        std::lock_guard lock(bufferLock_);
        buffer_ = LoopStorage::from({std::move(read->events), std::move(read->rawEvents), read->lengthInTicks});
    }
    {
        std::lock_guard lock(playbackLock_);
        // An imported loop waits at tick 0 as stopped and does not start by itself.
        resetPlaybackLocked(LooperTransport::stopped);
    }
    {
        std::lock_guard lock(undoLock_);
        // The held steps belong to the replaced loop, so an import cannot be undone.
        undoSlots_ = UndoSlots{};
    }
    publishRefresh();
    return true;
}

}  // namespace qv
