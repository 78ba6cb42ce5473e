/*
 * Moves up to four playheads over one shared step pattern and turns the notes they cross into MIDI
 * notes. Clock ticks come either from incoming timing clock bytes in process or from a timer that
 * ends in timerFired, and both lead to clockTick. That takes a snapshot of settings, advances each
 * enabled playhead, and has playPosition compare the notes under every passed position with those
 * under the one before. The playing state lives in seq_ under seqLock_, apart from the stored
 * configuration, and every sounding note is recorded there so that its note-off can match it.
 */
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Quorvane/engine/EngineTimerHop.h"
#include "Quorvane/engine/PlayheadsSequenceJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/ToolConversions.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using PlayheadsConfig = PlayheadsProcessorConfig;

// Positions count MIDI clock ticks at 24 per quarter note, so a sixteenth step is 6 ticks and a
// bar of 16 steps is 96.
constexpr std::int64_t kPlayheadTicksPerStep = 6;
constexpr std::int64_t kTicksPerBar = 96;

// Each row holds a label, an increment and a threshold: a tick adds the increment, and every full
// threshold moves the playhead one position. The ÷8 row therefore moves once in eight ticks and x8
// moves eight times per tick. Configurations store the row number, so reordering rows changes the
// speed of saved documents.
constexpr PlayheadsProcessor::SpeedPreset kSpeedPresets[] = {
    {"\u00f78", 1, 8}, {"\u00f74", 1, 4}, {"\u00f72", 1, 2}, {"\u00f72.", 2, 3}, {"\u00f72T", 1, 3}, {"\u00f71.", 2, 3},
    {"x1", 1, 1},      {"x1.", 3, 2},     {"x1T", 3, 2},     {"x2", 2, 1},       {"x4", 4, 1},       {"x8", 8, 1},
};
constexpr std::int64_t kSpeedRows = static_cast<std::int64_t>(std::size(kSpeedPresets));

// The suffixes of each playhead's value ports, in port order.
constexpr std::string_view kPortNames[] = {"direction", "speedIndex", "startStepOffset", "octave",
                                           "pitch",     "velocity",   "enabled",         "invert"};
// The position of a name in kPortNames is used as a bare number in valuePortTable,
// triggerPortTable and applyLive, so a reordering has to be carried through all three.
constexpr std::size_t kPortCount = std::size(kPortNames);

std::string playheadPortID(std::size_t index, std::string_view name) {
    return "ph." + std::to_string(index) + "." + std::string(name);
}

// Port ids of the four playheads, built once so ticks look them up without
// allocating.
const std::array<std::array<std::string, kPortCount>, PlayheadsProcessor::kPlayheads>& playheadPortIDs() {
    static const auto ids = [] {
        std::array<std::array<std::string, kPortCount>, PlayheadsProcessor::kPlayheads> r;
        for (std::size_t i = 0; i < r.size(); ++i)
            for (std::size_t n = 0; n < kPortCount; ++n) r[i][n] = playheadPortID(i, kPortNames[n]);
        return r;
    }();
    return ids;
}

// Built once on first use, so the spans handed out by valuePorts stay valid for the life of the
// program. Ids count playheads from 0 while the visible labels count from 1: "ph.0.enabled" is
// shown as "1".
const std::vector<ValuePort>& valuePortTable() {
    static const auto ports = [] {
        std::vector<ValuePort> r{{"globalTranspose", "Transpose", {-24.0, 24.0}}};
        for (std::size_t i = 0; i < PlayheadsProcessor::kPlayheads; ++i) {
            const auto& ids = playheadPortIDs()[i];
            r.push_back({ids[0], "Dir", {0.0, 3.0}});
            // The upper bound is the last row of kSpeedPresets, 11 for twelve rows, and has to
            // follow when rows are added or removed.
            r.push_back({ids[1], "Spd", {0.0, 11.0}});
            // 63 is the last step of a four-bar pattern; applyLive sets the bound from the actual
            // length, such as 15 for one bar.
            r.push_back({ids[2], "START", {0.0, 63.0}});
            r.push_back({ids[3], "OCT", {-3.0, 3.0}});
            r.push_back({ids[4], "PITCH", {-12.0, 12.0}});
            r.push_back({ids[5], "VEL", {-64.0, 63.0}});
            r.push_back({ids[6], std::to_string(i + 1), {0.0, 1.0}});
            r.push_back({ids[7], "Inv", {0.0, 1.0}});
        }
        return r;
    }();
    return ports;
}

// The two toggles reuse the ids of the "enabled" and "invert" value ports, so one id can be driven
// by a continuous value through setValue or flipped through trigger.
const std::vector<TriggerPort>& triggerPortTable() {
    static const auto ports = [] {
        std::vector<TriggerPort> r{{"play", "Play", MIDILearnTriggerMode::momentary}};
        for (std::size_t i = 0; i < PlayheadsProcessor::kPlayheads; ++i) {
            r.push_back({playheadPortIDs()[i][6], std::to_string(i + 1), MIDILearnTriggerMode::toggle});
            r.push_back({playheadPortIDs()[i][7], "Inv", MIDILearnTriggerMode::toggle});
        }
        return r;
    }();
    return ports;
}

// A parsed port id. The name is a view into the parsed string and must not outlive it, and the
// index is not range-checked here: "ph.-1.octave" parses to -1, so callers must check it before
// indexing.
struct PlayheadPort {
    std::int64_t index = 0;
    std::string_view name;
};

// "ph.<decimal>.<name>", pieces split at every "." with empty ones dropped.
std::optional<PlayheadPort> parsePlayheadPort(std::string_view id) {
    std::string_view pieces[3];
    std::size_t count = 0;
    while (!id.empty()) {
        const auto dot = id.find('.');
        const auto piece = id.substr(0, dot);
        if (!piece.empty()) {
            // A fourth non-empty piece rejects the id; stray dots do not, so "ph..2.octave." still
            // gives index 2 and "octave".
            if (count == 3) return std::nullopt;
            pieces[count++] = piece;
        }
        if (dot == std::string_view::npos) break;
        id.remove_prefix(dot + 1);
    }
    if (count != 3 || pieces[0] != "ph") return std::nullopt;
    auto digits = pieces[1];
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is removed first. The
    // front() call is valid because empty pieces were never stored.
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole piece has to be a number: "2x" stops before the end and is refused, and a lone "+"
    // leaves nothing to parse.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return PlayheadPort{index, pieces[2]};
}

// Directions 0 and 2 start forward, 1 and 3 start backward; 2 and 3 then turn around at the
// pattern ends in advancePlayhead.
bool startsBackward(std::int64_t direction) {
    return direction == 1 || direction == 3;
}

// The tick before (forward) or after (backward) the start step, so that the
// first clock tick lands on the start step itself.
std::int64_t positionBeforeStart(std::int64_t startStep, bool forward) {
    // For start step 4 this gives 23 going forward or 25 going backward, and the first move
    // reaches 24 either way.
    return safe::add(safe::multiply(kPlayheadTicksPerStep, startStep), forward ? -1 : 1);
}

// Builds a three-byte note message from the kind, 0x80 for off or 0x90 for on, and the channel.
// isLast marks the event that closes a batch.
MIDIEvent note(std::uint8_t kind, std::uint8_t channel, std::uint8_t pitch, std::uint8_t velocity,
               std::uint64_t timeStamp, bool isLast) {
    return MIDIEvent::shortMessage(safe::channelStatus(kind, channel), safe::dataByte(pitch), safe::dataByte(velocity),
                                   3, timeStamp, isLast);
}

// --- JSON -----------------------------------------------------------------

// Older documents kept the start in clock ticks, under another key.
std::optional<Error> readStartInTicks(const json::Json& object, PlayheadConfigData& p) {
    // The newer key wins whenever it is present and not null, so a document holding both is not
    // overwritten by the older value.
    if (auto it = object.find("startStepOffset"); it != object.end() && !it->is_null()) return std::nullopt;
    auto ticks = json::optional<std::int64_t>(object, "startOffset");
    if (!ticks) return ticks.error();
    // Integer division drops a partial step: 24 ticks become step 4, and so do 27.
    if (*ticks) p.startStepOffset = **ticks / kPlayheadTicksPerStep;
    return std::nullopt;
}

// A playhead's keys, in the order they are written; every one optional.
const ConfigCodec<PlayheadConfigData>& playheadCodec() {
    using P = PlayheadConfigData;
    static const ConfigCodec<P> codec{{
                                          configField<&P::enabled>("enabled"),
                                          configField<&P::direction>("direction"),
                                          configField<&P::speedIndex>("speedIndex"),
                                          configField<&P::startStepOffset>("startStepOffset"),
                                          configField<&P::invert>("invert"),
                                          configField<&P::octave>("octave"),
                                          configField<&P::pitch>("pitch"),
                                          configField<&P::velocity>("velocity"),
                                          configField<&P::midiChannel>("midiChannel"),
                                      },
                                      &readStartInTicks};
    return codec;
}

// Checks the shape first, so an array or a number in the list gives a readable error instead of
// reaching the codec.
Result<PlayheadConfigData> readPlayheadEntry(const json::Json& value) {
    if (!value.is_object()) return Result<PlayheadConfigData>::failure("a playhead must be an object");
    return playheadCodec().decodeObject(value);
}

json::Json writePlayheadEntry(const PlayheadConfigData& p) {
    return playheadCodec().encodeObject(p);
}

// An empty optional means success. On failure the error is passed on and the configuration keeps
// the sequence it had.
std::optional<Error> readPlayheadsPattern(PlayheadsConfig& c, const json::Json& value,
                                          const ConfigField<PlayheadsConfig>&) {
    auto sequence = readPlayheadsSequence(value);
    if (!sequence) return sequence.error();
    c.sequence = std::move(sequence).value();
    return std::nullopt;
}

void writePlayheadsPattern(const PlayheadsConfig& c, json::Json& object, std::string_view key) {
    object[std::string(key)] = playheadsSequenceJson(c.sequence);
}

// The record's keys, in the order they are written; every one optional.
const ConfigCodec<PlayheadsConfig>& playheadsCodec() {
    static const ConfigCodec<PlayheadsConfig> codec{
        configField<&PlayheadsConfig::playheadCount>("playheadCount"),
        entryListConfigField<&PlayheadsConfig::playheadConfigs, &readPlayheadEntry, &writePlayheadEntry>(
            "playheadConfigs"),
        customConfigField<PlayheadsConfig>("sequence", &readPlayheadsPattern, &writePlayheadsPattern),
        configField<&PlayheadsConfig::useInternalClock>("useInternalClock"),
        configField<&PlayheadsConfig::forwardClock>("forwardClock"),
        configField<&PlayheadsConfig::forwardIn>("forwardIn"),
        configField<&PlayheadsConfig::bpm>("bpm"),
        configField<&PlayheadsConfig::globalTranspose>("globalTranspose"),
    };
    return codec;
}

}  // namespace

// Gives each playhead its own zero-based MIDI channel, 0 to 3, so the playheads can be told apart
// by the receiver.
std::vector<PlayheadConfigData> PlayheadsProcessorConfig::defaultPlayheads() {
    std::vector<PlayheadConfigData> r(PlayheadsProcessor::kPlayheads);
    for (std::size_t i = 0; i < r.size(); ++i) r[i].midiChannel = static_cast<std::uint8_t>(i);
    return r;
}

std::span<const PlayheadsProcessor::SpeedPreset> PlayheadsProcessor::speedPresets() {
    return kSpeedPresets;
}

PlayheadsProcessor::PlayheadsProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::playheads), timers_(timers ? *timers : ToolTimers::shared()) {
    // Starts with an empty four-bar pattern. Both shared objects are set here because clockTick
    // and applyLive's callers dereference them without a null check.
    seq_.sequence = std::make_shared<const PlayheadsSequenceData>(PlayheadsSequenceData{{}, 4});
    seq_.liveValuesByPort = std::make_shared<const LiveValues>();
    // x8 after a slow row passes at most 15 positions in one tick.
    passed_.reserve(16);
    // Reserving the scratch lists and runtime lists up front keeps ordinary ticks from allocating;
    // a list that grows past 64 entries still works but allocates.
    for (auto* v : {&current_, &ending_, &starting_}) v->reserve(64);
    for (auto& runtime : seq_.runtimes) {
        runtime.activeNoteIndices.reserve(64);
        runtime.activeNotes.reserve(64);
    }
}

// Exchanging the id for 0 means that each timer id is taken for cancelling by one caller only. A
// handler already on its way holds just a weak pointer and does nothing once the processor is
// gone.
PlayheadsProcessor::~PlayheadsProcessor() {
    timers_.cancel(timer_.exchange(0));
}

std::span<const ValuePort> PlayheadsProcessor::valuePorts() const {
    return valuePortTable();
}

std::span<const TriggerPort> PlayheadsProcessor::triggerPorts() const {
    return triggerPortTable();
}

// Length of one clock tick at 24 ticks per quarter note: 120 BPM gives 60,000,000,000 / 2880, or
// 20,833,333 ns after truncation.
std::uint64_t PlayheadsProcessor::periodNanos(double bpm) {
    // A stored tempo may be anything; the clock only runs within the range
    // the commands keep, so it neither floods the engine nor divides by zero.
    return static_cast<std::uint64_t>(60'000'000'000.0 / (safe::clamp(bpm, kMinBPM, kMaxBPM) * 24.0));
}

bool PlayheadsProcessor::isPlaying() const {
    std::lock_guard lock(seqLock_);
    return seq_.transport == 1;
}

// --- effective configuration ----------------------------------------------

void PlayheadsProcessor::applyLive(PlayheadConfigData& entry, std::size_t index, const LiveValues& live,
                                   std::int64_t lengthBars) {
    // Overlays live port values on a stored playhead entry; a port without a live value leaves its
    // field as stored. With no live values at all, the eight lookups are skipped.
    if (live.empty()) return;
    const auto lookup = [&](std::size_t n) -> std::optional<double> {
        // The first four playheads use the prebuilt ids. A configuration may list more entries,
        // and effectiveConfig passes those too, so their ids are built on demand.
        if (index < kPlayheads) return live::number(live, playheadPortIDs()[index][n]);
        return live::number(live, playheadPortID(index, kPortNames[n]));
    };
    const auto rounded = [&](std::size_t n, std::int64_t lo, std::int64_t hi, std::int64_t& field) {
        if (auto v = lookup(n)) field = safe::roundInto(*v, lo, hi, field);
    };
    rounded(0, 0, 3, entry.direction);
    rounded(1, 0, kSpeedRows - 1, entry.speedIndex);
    // The last step depends on the pattern length: 4 bars give 63. The outer max keeps the upper
    // bound from falling below the lower one when the length is zero or negative.
    rounded(2, 0, std::max<std::int64_t>(0, safe::add(safe::multiply(16, lengthBars), -1)), entry.startStepOffset);
    rounded(3, -3, 3, entry.octave);
    rounded(4, -12, 12, entry.pitch);
    rounded(5, -64, 63, entry.velocity);
    // On/off ports switch at the midpoint; setValue uses the same 0.5 to decide when to release
    // notes, and the two must agree.
    if (auto v = lookup(6)) entry.enabled = *v >= 0.5;
    if (auto v = lookup(7)) entry.invert = *v >= 0.5;
}

// Returns a full copy of the configuration with live values applied, pattern included. Ticks use
// the smaller copy from tickSettings instead.
PlayheadsProcessorConfig PlayheadsProcessor::effectiveConfig() const {
    auto config = configuration();
    std::optional<double> liveTranspose;
    std::shared_ptr<const LiveValues> live;
    {
        std::lock_guard lock(seqLock_);
        liveTranspose = seq_.liveGlobalTranspose;
        // Only the pointer is copied under the lock. setValue replaces the map and never edits a
        // published one, so it can be read after unlocking.
        live = seq_.liveValuesByPort;
    }
    if (liveTranspose)
        if (auto v = safe::roundToInt(*liveTranspose)) config.globalTranspose = *v;
    for (std::size_t i = 0; i < config.playheadConfigs.size(); ++i)
        applyLive(config.playheadConfigs[i], i, *live, config.sequence.lengthBars);
    return config;
}

// Gathers what one tick needs without copying the pattern, so settings stay the same for the whole
// tick even if a port moves meanwhile. It takes seqLock_ itself and must not be called while that
// lock is held.
PlayheadsProcessor::TickSettings PlayheadsProcessor::tickSettings() const {
    const auto config = configSnapshot();
    std::optional<double> liveTranspose;
    std::shared_ptr<const LiveValues> live;
    {
        std::lock_guard lock(seqLock_);
        liveTranspose = seq_.liveGlobalTranspose;
        live = seq_.liveValuesByPort;
    }
    TickSettings s;
    s.playheadCount = config->playheadCount;
    // This is the full number of configured entries and may exceed the size of the entries array,
    // so users must also bound their index by kPlayheads.
    s.entryCount = config->playheadConfigs.size();
    for (std::size_t i = 0; i < kPlayheads && i < s.entryCount; ++i) {
        s.entries[i] = config->playheadConfigs[i];
        applyLive(s.entries[i], i, *live, config->sequence.lengthBars);
    }
    s.globalTranspose = config->globalTranspose;
    if (liveTranspose)
        if (auto v = safe::roundToInt(*liveTranspose)) s.globalTranspose = *v;
    s.useInternalClock = config->useInternalClock;
    s.bpm = config->bpm;
    return s;
}

// Converts ticks to fractional steps: tick 27 is step 4.5. A playhead waiting to enter step 0
// forward sits at tick -1 and so reports a value slightly below zero.
std::array<std::optional<double>, PlayheadsProcessor::kPlayheads> PlayheadsProcessor::playheadPositions() const {
    std::array<std::optional<double>, kPlayheads> r;
    std::lock_guard lock(seqLock_);
    for (std::size_t i = 0; i < kPlayheads; ++i)
        r[i] = static_cast<double>(seq_.runtimes[i].positionTick) / static_cast<double>(kPlayheadTicksPerStep);
    return r;
}

// Reports only the override; an empty result means that the stored configuration applies. The
// transpose is kept outside the map and has to be tested first.
std::optional<double> PlayheadsProcessor::liveValue(std::string_view portID) const {
    std::lock_guard lock(seqLock_);
    if (portID == "globalTranspose") return seq_.liveGlobalTranspose;
    const auto it = seq_.liveValuesByPort->find(portID);
    if (it == seq_.liveValuesByPort->end()) return std::nullopt;
    return it->second;
}

// The pattern being played, which differs from the stored one during a preview. The copy is made
// after unlocking, from an object that is not modified once published.
PlayheadsSequenceData PlayheadsProcessor::liveSequence() const {
    std::shared_ptr<const PlayheadsSequenceData> pattern;
    {
        std::lock_guard lock(seqLock_);
        pattern = seq_.sequence;
    }
    return pattern ? *pattern : PlayheadsSequenceData{{}, 4};
}

// --- ports and triggers ---------------------------------------------------

void PlayheadsProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // An empty value removes the override, so the port falls back to the stored configuration.
    bool release = false;
    const auto port = parsePlayheadPort(portID);
    {
        std::lock_guard lock(seqLock_);
        if (portID == "globalTranspose") {
            seq_.liveGlobalTranspose = value;
            return;
        }
        // Copy, change, then publish: a tick still reading the old map keeps it alive through its
        // own pointer and sees no half-made change.
        auto live = std::make_shared<LiveValues>(*seq_.liveValuesByPort);
        if (value) {
            live->insert_or_assign(std::string(portID), *value);
            release = port && port->name == "enabled" && *value < 0.5;
        } else if (auto it = live->find(portID); it != live->end()) {
            live->erase(it);
        }
        seq_.liveValuesByPort = std::move(live);
    }
    // Runs after the locked block because releaseNotes takes seqLock_ itself. An index outside the
    // four playheads is ignored there.
    if (release) releaseNotes(port->index);
}

// The play port starts or stops the transport; the playhead toggles change the stored
// configuration, not the live values.
void PlayheadsProcessor::trigger(std::string_view portID) {
    if (portID == "play") {
        isPlaying() ? stopTransport() : startTransport();
        return;
    }
    const auto port = parsePlayheadPort(portID);
    if (!port || port->index < 0 || port->index >= static_cast<std::int64_t>(kPlayheads)) return;
    const auto i = static_cast<std::size_t>(port->index);
    if (port->name == "enabled") {
        bool wasEnabled = false;
        modifyConfiguration([&](PlayheadsConfig& c) {
            if (i >= c.playheadConfigs.size()) return;
            wasEnabled = c.playheadConfigs[i].enabled;
            c.playheadConfigs[i].enabled = !wasEnabled;
        });
        // clockTick skips a disabled playhead, so nothing would later end its notes; they are
        // released at the moment it is switched off. wasEnabled stays false if the entry does not
        // exist.
        if (wasEnabled) releaseNotes(port->index);
    } else if (port->name == "invert") {
        modifyConfiguration([&](PlayheadsConfig& c) {
            if (i < c.playheadConfigs.size()) c.playheadConfigs[i].invert = !c.playheadConfigs[i].invert;
        });
    }
}

// --- commands ---------------------------------------------------------------

void PlayheadsProcessor::setSequence(const PlayheadsSequenceData& sequence) {
    // Replaces both the pattern being played and the stored one. Positions are left alone, so a
    // running transport carries on from where it is.
    auto shared = std::make_shared<const PlayheadsSequenceData>(sequence);
    {
        std::lock_guard lock(seqLock_);
        seq_.sequence = std::move(shared);
    }
    modifyConfiguration([&](PlayheadsConfig& c) { c.sequence = sequence; });
}

// Changes only what is played. The stored pattern comes back with the next startTransport,
// setSequence or didImportConfig.
void PlayheadsProcessor::previewSequence(const PlayheadsSequenceData& sequence) {
    auto shared = std::make_shared<const PlayheadsSequenceData>(sequence);
    std::lock_guard lock(seqLock_);
    seq_.sequence = std::move(shared);
}

// Stops first so that sounding notes are released before their pattern disappears; the length in
// bars is kept.
void PlayheadsProcessor::clearSequence() {
    stopTransport();
    setSequence({{}, configSnapshot()->sequence.lengthBars});
}

// Starts from the stored notes, not from a preview, and passes them on unchanged. The length is
// held to 1 to 8 bars, so at least 96 ticks remain.
void PlayheadsProcessor::setLengthBars(std::int64_t bars) {
    setSequence({configSnapshot()->sequence.notes, std::clamp<std::int64_t>(bars, 1, 8)});
}

void PlayheadsProcessor::setGlobalTranspose(std::int64_t semitones) {
    modifyConfiguration([&](PlayheadsConfig& c) { c.globalTranspose = std::clamp<std::int64_t>(semitones, -24, 24); });
}

void PlayheadsProcessor::setBPM(double bpm) {
    const double stored = safe::clamp(bpm, kMinBPM, kMaxBPM);
    modifyConfiguration([&](PlayheadsConfig& c) { c.bpm = stored; });
    // A running timer keeps the period it was created with, so a new tempo needs a new timer,
    // whose grid begins now.
    if (isPlaying() && configSnapshot()->useInternalClock) startInternalClock(stored);
}

// While stopped, only the setting changes; startTransport reads it later. While playing, the timer
// is started or cancelled at once and the playheads keep their positions.
void PlayheadsProcessor::setUseInternalClock(bool useInternalClock) {
    modifyConfiguration([&](PlayheadsConfig& c) { c.useInternalClock = useInternalClock; });
    if (!isPlaying()) return;
    if (useInternalClock)
        startInternalClock(configSnapshot()->bpm);
    else
        stopInternalClock();
}

// Brings the playing state in line with a newly loaded configuration. Playheads that it leaves out
// or disables are no longer visited by clockTick, so their notes are ended here: with a count of
// 2, playheads 2 and 3 are released.
void PlayheadsProcessor::didImportConfig() {
    const auto config = configSnapshot();
    auto shared = std::make_shared<const PlayheadsSequenceData>(config->sequence);
    {
        std::lock_guard lock(seqLock_);
        seq_.sequence = std::move(shared);
    }
    const std::int64_t inUse = std::clamp<std::int64_t>(config->playheadCount, 0, kPlayheads);
    for (std::size_t i = 0; i < kPlayheads; ++i) {
        const bool plays = static_cast<std::int64_t>(i) < inUse && i < config->playheadConfigs.size() &&
                           config->playheadConfigs[i].enabled;
        if (!plays) releaseNotes(static_cast<std::int64_t>(i));
    }
}

// --- transport --------------------------------------------------------------

void PlayheadsProcessor::startTransport() {
    if (!isEnabled()) return;
    // Has to come before the runtimes are reset below, because the records cleared there are what
    // the note-offs are made from.
    releaseAllNotes();
    const auto settings = tickSettings();
    auto pattern = std::make_shared<const PlayheadsSequenceData>(configSnapshot()->sequence);
    {
        std::lock_guard lock(seqLock_);
        seq_.transport = 1;
        seq_.sequence = std::move(pattern);
        for (std::size_t i = 0; i < kPlayheads && i < settings.entryCount; ++i) {
            const auto& entry = settings.entries[i];
            auto& rt = seq_.runtimes[i];
            rt.movingForward = !startsBackward(entry.direction);
            // Parks the playhead one tick short of its start step, so the first move plays that
            // step instead of skipping its first tick.
            rt.positionTick = positionBeforeStart(entry.startStepOffset, rt.movingForward);
            rt.fractionalAcc = 0;
            rt.activeNoteIndices.clear();
            rt.activeNotes.clear();
            // Remembering the values in use keeps the first advancePlayhead from taking them for a
            // change and repositioning again.
            rt.lastDirection = entry.direction;
            rt.lastStartStepOffset = entry.startStepOffset;
        }
    }
    // Started last, because the first timer tick is due at once and needs the positions set above.
    if (settings.useInternalClock) startInternalClock(settings.bpm);
}

// Clears the transport flag before anything else, so ticks checked from here on stop at isPlaying;
// the release then ends what was sounding.
void PlayheadsProcessor::stopTransport() {
    {
        std::lock_guard lock(seqLock_);
        seq_.transport = 0;
    }
    stopInternalClock();
    releaseAllNotes();
}

void PlayheadsProcessor::startInternalClock(double bpm) {
    timers_.cancel(timer_.exchange(0));
    // Tick k is due at start + k periods, the first at once. The timers keep
    // that grid but skip deadlines missed entirely (a stalled machine); the
    // handler counts the ticks due by now and plays the missed ones too, so
    // the playheads never fall behind the tempo.
    const std::uint64_t period = periodNanos(bpm);
    const clock::HostTime start = clock::hostTimeNow();
    auto handler = [weak = weak_from_this(), start, period, delivered = std::uint64_t{0}]() mutable {
        const clock::HostTime now = clock::hostTimeNow();
        // Counts the tick at the start itself. At 120 BPM, 65 ms after the start, 65 / 20.83 gives
        // 3, plus 1 makes 4 due; with 1 delivered, 3 are played now.
        const std::uint64_t due = now < start ? 1 : (now - start) / period + 1;
        if (due <= delivered) return;
        const std::uint64_t behind = due - delivered;
        // Marks all due ticks as delivered before the cap is applied, so ticks beyond
        // kMaxCatchUpTicks are dropped, not carried over to the next call.
        delivered = due;
        if (auto self = weak.lock()) self->timerFired(std::min<std::uint64_t>(behind, kMaxCatchUpTicks));
    };
    const auto id = timers_.schedule(start, period, std::move(handler));
    // Cancels whatever id is found here, which covers another call having stored its own timer
    // since the exchange at the top.
    timers_.cancel(timer_.exchange(id));
}

void PlayheadsProcessor::stopInternalClock() {
    timers_.cancel(timer_.exchange(0));
}

void PlayheadsProcessor::timerFired(std::uint64_t ticks) {
    if (!isPlaying()) return;
    auto chain = engineChain();
    if (!chain) return;
    std::weak_ptr<PlayheadsProcessor> weakSelf = weak_from_this();
    // Both objects are held weakly and locked again inside, since either may be gone when the work
    // runs.
    onChainEngine(chain, [weakSelf, weakChain = std::weak_ptr<ProcessorChain>(chain), ticks] {
        auto self = weakSelf.lock();
        auto chain = weakChain.lock();
        if (!self || !chain) return;
        self->batchOpen_ = false;
        const auto now = clock::hostTimeNow();
        // Testing isPlaying on every pass lets a stop cut the catch-up short. Caught-up ticks all
        // carry the same time stamp.
        for (std::uint64_t k = 0; k < ticks && self->isPlaying(); ++k) self->clockTick(*chain, now);
        // A tick of our own clock is a batch of its own: end it at once.
        if (self->batchOpen_) chain->emit(MIDIEvent::placeholder(now, true));
    })();
}

// --- incoming events --------------------------------------------------------

void PlayheadsProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // Each incoming event ends in one emit, of itself or of a placeholder in its place. For the
    // timing clock, 0xF8, the playheads' notes go out first, and the clock is passed on or
    // replaced whether or not it drove them.
    const auto config = configSnapshot();
    if (event.size == 1 && event.bytes[0] == 0xF8) {
        if (!config->useInternalClock && isPlaying()) clockTick(chain, event.timeStamp);
        chain.emit(config->forwardClock ? event : MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    chain.emit(forwarded_.passes(event, config->forwardIn) ? event : MIDIEvent::placeholder(event.timeStamp, true));
}

// --- moving the playheads ---------------------------------------------------

void PlayheadsProcessor::clockTick(ProcessorChain& chain, std::uint64_t timeStamp) {
    if (!isEnabled()) return;
    const auto settings = tickSettings();
    std::shared_ptr<const PlayheadsSequenceData> pattern;
    {
        std::lock_guard lock(seqLock_);
        // Holding the pointer fixes the pattern for this tick; a preview or edit arriving
        // meanwhile takes effect on the next one.
        pattern = seq_.sequence;
    }
    const std::int64_t patternTicks = safe::multiply(kTicksPerBar, pattern->lengthBars);
    // A four-bar pattern has 384 ticks. Beyond this check patternTicks - 1 is at least 0, which
    // the clamp in advancePlayhead relies on.
    if (patternTicks <= 0) return;

    // The pitch range of the whole pattern, which sets the axis for inverted playheads. It is the
    // same for every playhead, whatever notes lie under it.
    std::int64_t low = 60, high = 60;
    if (!pattern->notes.empty()) {
        const auto [lo, hi] = std::minmax_element(pattern->notes.begin(), pattern->notes.end(),
                                                  [](const auto& a, const auto& b) { return a.pitch < b.pitch; });
        low = lo->pitch;
        high = hi->pitch;
    }

    const std::int64_t count = std::clamp<std::int64_t>(
        std::min<std::int64_t>(settings.playheadCount, static_cast<std::int64_t>(settings.entryCount)), 0, kPlayheads);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const auto& entry = settings.entries[i];
        // A disabled playhead does not move, so it resumes from the position where it was switched
        // off.
        if (!entry.enabled) continue;
        {
            std::lock_guard lock(seqLock_);
            advancePlayhead(seq_.runtimes[i], entry, patternTicks);
        }
        if (pattern->notes.empty()) continue;
        // Every passed position is played, not just the last: at x8 a tick covers 8 positions,
        // more than the 6 of a one-step note, which could otherwise be jumped over. passed_ is
        // shared scratch, so it must be used up before the next playhead advances.
        for (const std::int64_t position : passed_)
            playPosition(i, position, entry, settings, low, high, *pattern, chain, timeStamp);
    }
}

// Moves one playhead by one clock tick and leaves the positions it passed in passed_, possibly
// none. The caller must hold seqLock_, since the runtime is changed without locking here.
void PlayheadsProcessor::advancePlayhead(PlayheadRuntime& rt, const PlayheadConfigData& entry,
                                         std::int64_t patternTicks) {
    passed_.clear();
    const std::int64_t d = entry.direction, s = entry.startStepOffset;
    // A new direction turns the playhead where it stands; only a new start step, below, moves it.
    if (d != rt.lastDirection) {
        rt.lastDirection = d;
        rt.movingForward = !startsBackward(d);
    }
    if (s != rt.lastStartStepOffset) {
        rt.lastStartStepOffset = s;
        rt.movingForward = !startsBackward(d);
        rt.positionTick = positionBeforeStart(s, rt.movingForward);
        rt.fractionalAcc = 0;
        rt.activeNoteIndices.clear();
        // What sounds now is no longer under the playhead: it ends at the
        // playhead's next step.
        for (auto& sounding : rt.activeNotes) sounding.noteIndex = -1;
    }
    // Where looping directions re-enter. With start step 4 in a four-bar pattern, forward loops
    // run from tick 24 to 383 and backward ones from 24 down to 0. The clamp keeps a start beyond
    // a shortened pattern inside it.
    const std::int64_t wrap = std::clamp<std::int64_t>(safe::multiply(kPlayheadTicksPerStep, s), 0, patternTicks - 1);
    const auto& speed = kSpeedPresets[std::clamp<std::int64_t>(entry.speedIndex, 0, kSpeedRows - 1)];
    // The remainder carries over between ticks, so ratios hold exactly over time: at 3/2 the first
    // tick moves once and leaves 1, the second reaches 4 and moves twice.
    rt.fractionalAcc += speed.increment;
    while (rt.fractionalAcc >= speed.threshold) {
        rt.fractionalAcc -= speed.threshold;
        rt.positionTick = safe::add(rt.positionTick, rt.movingForward ? 1 : -1);
        std::int64_t& p = rt.positionTick;
        switch (d) {
            case 0:
                if (p >= patternTicks) p = wrap;
                break;
            case 1:
                if (p < 0) p = wrap;
                break;
            case 2:
            case 3:
                if (p >= patternTicks) {
                    // Turns without repeating the end tick: in 384 ticks, 383 is followed by 382.
                    // At the other end 0 is followed by 1 in the same way.
                    p = patternTicks - 2;
                    rt.movingForward = false;
                } else if (p < 0) {
                    p = 1;
                    rt.movingForward = true;
                }
                break;
            default:
                break;
        }
        passed_.push_back(p);
    }
}

// Notes from the playheads go through here so that timerFired can tell whether the batch still has
// to be closed.
void PlayheadsProcessor::emitNote(ProcessorChain& chain, const MIDIEvent& event) {
    batchOpen_ = !event.isLast;
    chain.emit(event);
}

// Plays one position of one playhead: finds the notes under it, ends those that were left and
// starts those that were entered. It takes seqLock_ for short stretches itself and emits with the
// lock released, so the caller must not hold it.
void PlayheadsProcessor::playPosition(std::size_t i, std::int64_t position, const PlayheadConfigData& entry,
                                      const TickSettings& settings, std::int64_t low, std::int64_t high,
                                      const PlayheadsSequenceData& pattern, ProcessorChain& chain,
                                      std::uint64_t timeStamp) {
    current_.clear();
    for (std::size_t n = 0; n < pattern.notes.size(); ++n) {
        const auto& note = pattern.notes[n];
        const std::int64_t start = safe::multiply(kPlayheadTicksPerStep, note.startStep);
        const std::int64_t end = safe::multiply(kPlayheadTicksPerStep, safe::add(note.startStep, note.durationSteps));
        // The end tick is exclusive: a note at step 4 lasting 2 steps covers ticks 24 to 35.
        // Indices are added in rising order, which std::set_difference requires of both its
        // inputs.
        if (position >= start && position < end) current_.push_back(static_cast<std::int64_t>(n));
    }
    {
        std::lock_guard lock(seqLock_);
        auto& previous = seq_.runtimes[i].activeNoteIndices;
        ending_.clear();
        starting_.clear();
        std::set_difference(previous.begin(), previous.end(), current_.begin(), current_.end(),
                            std::back_inserter(ending_));
        std::set_difference(current_.begin(), current_.end(), previous.begin(), previous.end(),
                            std::back_inserter(starting_));
        // Stores the sorted list for the next position. A note present in both lists is in neither
        // difference, so it is held without a new note-on.
        previous.assign(current_.begin(), current_.end());
    }

    // Notes left sounding when the start step moved are under no step of
    // the pattern any more: they end at this step.
    for (;;) {
        std::optional<SoundingNote> orphan;
        {
            std::lock_guard lock(seqLock_);
            auto& sounding = seq_.runtimes[i].activeNotes;
            auto it =
                std::find_if(sounding.begin(), sounding.end(), [](const SoundingNote& s) { return s.noteIndex < 0; });
            if (it == sounding.end()) break;
            orphan = *it;
            // Each pass removes one record, so the loop ends once no negative index is left.
            sounding.erase(it);
        }
        emitNote(chain, note(0x80, orphan->channel, orphan->pitch, 0, timeStamp, false));
    }

    // Each note-off goes where its note-on went, whatever changed since
    // (transposition, inversion, channel, the note itself): a note-off to a
    // newly computed pitch would leave the sounding note hanging.
    for (const std::int64_t n : ending_) {
        std::optional<SoundingNote> ended;
        {
            std::lock_guard lock(seqLock_);
            auto& sounding = seq_.runtimes[i].activeNotes;
            auto it =
                std::find_if(sounding.begin(), sounding.end(), [n](const SoundingNote& s) { return s.noteIndex == n; });
            if (it != sounding.end()) {
                ended = *it;
                sounding.erase(it);
            }
        }
        if (ended) emitNote(chain, note(0x80, ended->channel, ended->pitch, 0, timeStamp, false));
    }

    // Twice the middle of the pitch range, with the axis rounded down to a whole semitone. For 60
    // to 67 the mirror is 126, so 60 becomes 66 and 67 becomes 59.
    const std::int64_t mirror = 2 * ((low + high) / 2);
    // Added after inversion, so transposition always moves in the direction set: octave 1, pitch
    // -5 and transpose 2 raise the result by 9.
    const std::int64_t shift =
        safe::add(safe::add(safe::multiply(12, entry.octave), entry.pitch), settings.globalTranspose);
    const std::uint8_t channel = safe::channelNibble(entry.midiChannel);
    for (const std::int64_t n : starting_) {
        const auto& source = pattern.notes[static_cast<std::size_t>(n)];
        const std::int64_t base = entry.invert ? mirror - source.pitch : source.pitch;
        const std::int64_t pitch = safe::add(base, shift);
        // A pitch outside the MIDI range is left silent, not clamped to a different note. It is
        // never recorded as sounding, so its later end finds no record and sends nothing.
        if (pitch < 0 || pitch > 127) continue;
        // The lower limit is 1 because a note-on with velocity 0 counts as a note-off in MIDI. A
        // velocity of 100 with an offset of 63 is held at 127.
        const auto velocity =
            static_cast<std::uint8_t>(std::clamp<std::int64_t>(safe::add(source.velocity, entry.velocity), 1, 127));
        const auto out = static_cast<std::uint8_t>(pitch);
        emitNote(chain, note(0x90, channel, out, velocity, timeStamp, true));
        std::lock_guard lock(seqLock_);
        // Records the channel and pitch actually sent, together with the pattern index by which
        // the end of the note is found.
        seq_.runtimes[i].activeNotes.push_back({channel, out, n});
    }
}

// --- releasing notes --------------------------------------------------------

void PlayheadsProcessor::emitNoteOffs(ProcessorChain& chain, const std::vector<SoundingNote>& notes,
                                      std::uint64_t timeStamp) {
    // Only the final note-off closes the batch; an empty list emits nothing.
    for (std::size_t k = 0; k < notes.size(); ++k)
        chain.emit(note(0x80, notes[k].channel, notes[k].pitch, 0, timeStamp, k + 1 == notes.size()));
}

// Collects and clears the records of all playheads under one lock, then emits after unlocking.
// Without a chain it returns before touching the records.
void PlayheadsProcessor::releaseAllNotes() {
    auto chain = engineChain();
    if (!chain) return;
    const auto now = clock::hostTimeNow();
    std::vector<SoundingNote> taken;
    {
        std::lock_guard lock(seqLock_);
        for (auto& rt : seq_.runtimes) {
            taken.insert(taken.end(), rt.activeNotes.begin(), rt.activeNotes.end());
            rt.activeNotes.clear();
            // Forgetting the indices too means that notes still under a playhead count as newly
            // entered, and start again, if it goes on playing.
            rt.activeNoteIndices.clear();
        }
    }
    emitNoteOffs(*chain, taken, now);
}

// Ends the notes of one playhead. The index may come straight from a parsed port id, so values
// outside the four playheads are accepted and do nothing.
void PlayheadsProcessor::releaseNotes(std::int64_t index) {
    const auto now = clock::hostTimeNow();
    std::vector<SoundingNote> taken;
    if (index >= 0 && index < static_cast<std::int64_t>(kPlayheads)) {
        std::lock_guard lock(seqLock_);
        auto& rt = seq_.runtimes[static_cast<std::size_t>(index)];
        taken.assign(rt.activeNotes.begin(), rt.activeNotes.end());
        rt.activeNotes.clear();
        rt.activeNoteIndices.clear();
    }
    if (taken.empty()) return;
    if (auto chain = engineChain()) emitNoteOffs(*chain, taken, now);
}

// --- configuration JSON -------------------------------------------------------

Result<ConfigData> PlayheadsProcessor::encodeConfig(const PlayheadsConfig& config) const {
    // The same codec serves both directions, so a field added to playheadsCodec is written and
    // read alike.
    return playheadsCodec().encode(config);
}

Result<PlayheadsConfig> PlayheadsProcessor::decodeConfig(const ConfigData& data) const {
    return playheadsCodec().decode(data);
}

}  // namespace qv
