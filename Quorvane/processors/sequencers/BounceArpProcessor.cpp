/*
 * Turns MIDI clock into notes from bouncing balls: a ball counts ticks, sounds the pitch of its
 * column when the count reaches its lane's period, and starts again from 0. Clock and transport
 * events enter through process, which hands the handlers a stored config; sounding notes, tick
 * counters and timing live in runtime_, guarded by runtimeLock_. Edits change the stored config
 * first, then bring the runtime into line under the lock. Events and display updates leave after
 * the lock is released, so code further down the chain does not run while it is held.
 */
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"

#include <algorithm>
#include <cmath>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/sequencers/StepToolConfigFields.h"
#include "Quorvane/processors/sequencers/StepToolSupport.h"
#include "Quorvane/processors/sequencers/StepToolTransport.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

using namespace steptools;
using BounceArpConfig = BounceArpProcessorConfig;

// Clock ticks between two hits, indexed by lane. At MIDI's 24 clocks per quarter note, lane 17 (24
// ticks) hits once per quarter and lane 25 (96 ticks) once every four quarters.
constexpr std::array<std::int64_t, BounceArpProcessor::kLanes> kLanePeriods{
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 30, 36, 42, 48, 60, 72, 84, 96};

// Semitones above the root. Scales differ in length, so count tells how many offsets are real; the
// remaining slots are zero and must not be read as degrees.
struct Scale {
    std::array<std::int64_t, 7> offsets{};
    std::int64_t count = 0;
};
// The position in this table is the stored scaleIndex, so reordering it changes the sound of saved
// configs. The labels below must keep the same order, and a sixth scale also needs the limits of 4
// raised in the port, the normalizing, the live values and the pitch lookup.
constexpr std::array<Scale, 5> kScales{{
    {{0, 2, 4, 7, 9}, 5},
    {{0, 2, 4, 5, 7, 9, 11}, 7},
    {{0, 2, 4, 7, 9, 11}, 6},
    {{0, 2, 3, 4, 7, 9}, 6},
    {{0, 4, 5, 7, 11}, 5},
}};
constexpr std::string_view kScaleLabels[] = {"Pentatonic", "Diatonic", "Pentatonic + IIV", "Major Blues", "Ryukyu"};

// The channel port counts from 1 to 16 while the stored channel runs from 0 to 15; settings
// applies the offset of -1.
const ValuePort kBounceArpValuePorts[] = {
    {"channel", "Channel", {1.0, 16.0}},     {"baseNote", "Root", {0.0, 127.0}},
    {"scaleIndex", "Scale", {0.0, 4.0}},     {"velocity", "Velocity", {1.0, 127.0}},
    {"gatePercent", "Gate %", {5.0, 100.0}},
};
// The ids must match the strings compared in trigger.
const TriggerPort kBounceArpTriggerPorts[] = {
    {"reset", "Reset", MIDILearnTriggerMode::momentary},
    {"run", "Run", MIDILearnTriggerMode::toggle},
    {"clear", "Clear", MIDILearnTriggerMode::momentary},
};

constexpr const char* kHitColumnKey = "bounceArp.hitColumn";
constexpr const char* kClockSerialKey = "bounceArp.clockSerial";
constexpr const char* kIsRunningKey = "isRunning";

// Enough for every ball sounding a few overlapping notes: ticks rarely allocate.
constexpr std::size_t kReservedNotes = 64;
constexpr std::size_t kReservedEvents = 96;

// A live number rounded into lo..hi; none for NaN, so the stored value stays.
std::optional<std::int64_t> liveInto(const std::map<std::string, double, std::less<>>& live, std::string_view key,
                                     std::int64_t offset, std::int64_t lo, std::int64_t hi) {
    auto it = live.find(key);
    if (it == live.end()) return std::nullopt;
    const auto rounded = safe::roundToInt(it->second);
    if (!rounded) return std::nullopt;
    // The offset is added before clamping, so lo and hi are in stored units: a live channel of 16
    // becomes 15, and 20 becomes 19 and is then held at 15.
    return std::clamp(safe::add(*rounded, offset), lo, hi);
}

}  // namespace

// --- configuration ----------------------------------------------------------

BounceArpConfig BounceArpConfig::normalized(const BounceArpConfig& config) {
    // Starting from a copy carries over the fields not touched below, such as isArmed and
    // forwardClock.
    BounceArpConfig n = config;
    // Walk backwards so the latest ball of a column wins, then restore order.
    std::array<bool, BounceArpProcessor::kColumns> seen{};
    n.balls.clear();
    for (auto it = config.balls.rbegin(); it != config.balls.rend(); ++it) {
        // A ball off the grid is dropped, whereas a lane out of range is pulled to the nearest
        // one.
        if (it->column < 0 || it->column >= BounceArpProcessor::kColumns) continue;
        auto& taken = seen[static_cast<std::size_t>(it->column)];
        if (taken) continue;
        taken = true;
        n.balls.push_back({it->id, it->column, std::clamp<std::int64_t>(it->lane, 0, BounceArpProcessor::kLanes - 1)});
    }
    // With balls A in column 0, B in column 1 and C in column 0, the backward walk keeps C and B;
    // reversing gives B, C.
    std::reverse(n.balls.begin(), n.balls.end());
    n.channel = std::min<std::uint8_t>(config.channel, 15);
    n.baseNote = std::min<std::uint8_t>(config.baseNote, 127);
    n.scaleIndex = std::clamp<std::int64_t>(config.scaleIndex, 0, 4);
    // Velocity starts at 1 because a MIDI note-on with velocity 0 means note-off.
    n.velocity = std::clamp<std::uint8_t>(config.velocity, 1, 127);
    n.gatePercent = std::clamp<std::int64_t>(config.gatePercent, 5, 100);
    return n;
}

namespace {

std::optional<Error> readBalls(BounceArpProcessorConfig& c, const json::Json& balls,
                               const ConfigField<BounceArpProcessorConfig>&) {
    if (!balls.is_array()) return Error{"wrong type for key \"balls\""};
    // The first bad ball fails the whole list, and the balls before it are already in c by then.
    // Column and lane ranges are not checked here; normalizing deals with them.
    for (const auto& b : balls) {
        auto id = json::require<std::string>(b, "id");
        auto column = json::require<std::int64_t>(b, "column");
        auto lane = json::require<std::int64_t>(b, "lane");
        if (!id) return id.error();
        if (!column) return column.error();
        if (!lane) return lane.error();
        auto uuid = UUID::parse(*id);
        if (!uuid) return Error{"ball id is not a UUID"};
        c.balls.push_back({*uuid, *column, *lane});
    }
    return std::nullopt;
}

// Counterpart of readBalls: the three keys and the text form of the id must stay the same in both.
void writeBalls(const BounceArpProcessorConfig& c, json::Json& o, std::string_view key) {
    json::Json balls = json::Json::array();
    for (const auto& b : c.balls) {
        json::Json ball = json::Json::object();
        ball["id"] = b.id.string();
        ball["column"] = b.column;
        ball["lane"] = b.lane;
        balls.push_back(std::move(ball));
    }
    o[std::string(key)] = std::move(balls);
}

const ConfigCodec<BounceArpProcessorConfig>& bounceArpCodec() {
    using C = BounceArpProcessorConfig;
    // Stored normalized, so every reader sees one ball per column in range.
    static const ConfigCodec<C> codec = steptools::stepToolCodec<C>({
        customConfigField<C>("balls", &readBalls, &writeBalls).required(),
        configField<&C::channel>("channel").required(),
        configField<&C::baseNote>("baseNote").required(),
        configField<&C::scaleIndex>("scaleIndex").required(),
        configField<&C::velocity>("velocity").required(),
        configField<&C::gatePercent>("gatePercent").required(),
    });
    return codec;
}

}  // namespace

Result<ConfigData> BounceArpProcessor::encodeConfig(const BounceArpConfig& stored) const {
    return encodeNormalized(bounceArpCodec(), stored);
}

Result<BounceArpConfig> BounceArpProcessor::decodeConfig(const ConfigData& data) const {
    return bounceArpCodec().decode(data);
}

// --- runtime state ------------------------------------------------------------

std::int64_t* BounceArpProcessor::RuntimeState::counter(const UUID& id) {
    // The pointer aims into the list itself, so it is good only until an entry is added or erased.
    // Null means the ball has not been counted yet.
    for (auto& [ball, ticks] : tickByBallID)
        if (ball == id) return &ticks;
    return nullptr;
}

void BounceArpProcessor::RuntimeState::setCounter(const UUID& id, std::int64_t ticks) {
    if (auto* c = counter(id))
        *c = ticks;
    else
        tickByBallID.emplace_back(id, ticks);
}

void BounceArpProcessor::RuntimeState::eraseCounter(const UUID& id) {
    std::erase_if(tickByBallID, [&](const auto& entry) { return entry.first == id; });
}

// Drops counters whose ball is gone. Balls without a counter get none here; advanceTick treats
// them as standing at 0.
void BounceArpProcessor::RuntimeState::keepCounters(const std::vector<BounceArpBallData>& balls) {
    std::erase_if(tickByBallID, [&](const auto& entry) {
        return std::none_of(balls.begin(), balls.end(), [&](const auto& b) { return b.id == entry.first; });
    });
}

void BounceArpProcessor::RuntimeState::clearTiming() {
    // -1 stands for no hit yet, and a last clock time of 0 for no earlier clock, so the next tick
    // measures no interval across the gap.
    lastHitColumn = -1;
    lastClockMachTime = 0;
    estimatedClockIntervalMach = 0;
}

// --- tool -------------------------------------------------------------------

BounceArpProcessor::BounceArpProcessor() : ConfiguredProcessor(ToolType::bounceArp) {
    // Room is taken up front so that the clock path, which runs under the lock, seldom has to
    // allocate.
    runtime_.tickByBallID.reserve(kColumns);
    runtime_.activeNotes.reserve(kReservedNotes);
    scratch_.reserve(kReservedEvents);
}

std::span<const ValuePort> BounceArpProcessor::valuePorts() const {
    return kBounceArpValuePorts;
}

std::span<const TriggerPort> BounceArpProcessor::triggerPorts() const {
    return kBounceArpTriggerPorts;
}

std::span<const std::string_view> BounceArpProcessor::scaleLabels() {
    return kScaleLabels;
}

std::int64_t BounceArpProcessor::lanePeriod(std::int64_t lane) {
    return kLanePeriods[static_cast<std::size_t>(std::clamp<std::int64_t>(lane, 0, kLanes - 1))];
}

std::uint8_t BounceArpProcessor::pitchForColumn(std::int64_t column, std::int64_t root, std::int64_t scaleIndex) {
    const Scale& scale = kScales[static_cast<std::size_t>(std::clamp<std::int64_t>(scaleIndex, 0, 4))];
    const std::int64_t n = scale.count;
    // Floor division, so columns left of 0 keep walking down the scale.
    const std::int64_t a = safe::add(column, n - 2);
    std::int64_t octave = a / n;
    std::int64_t degree = a % n;
    // Integer division in C++ rounds toward zero. For a = -1 and n = 5 it yields octave 0 and
    // degree -1; the correction makes that octave -1 and degree 4, so root 60 gives 57.
    if (degree < 0) {
        degree += n;
        octave -= 1;
    }
    const std::int64_t pitch =
        safe::add(safe::add(safe::multiply(octave, 12), root), scale.offsets[static_cast<std::size_t>(degree)]);
    return safe::dataByte(pitch);
}

// Turns the gate share into whole ticks, at least 1 and at most the period: 80 % of 6 is 4.8 and
// becomes 5, while 5 % of 1 rounds to 0 and is raised to 1. Working in double keeps the product
// from overflowing.
std::int64_t BounceArpProcessor::gateTicks(std::int64_t period, std::int64_t gatePercent) {
    const std::int64_t percent = std::clamp<std::int64_t>(gatePercent, 1, 100);
    const double ticks = std::round(static_cast<double>(percent) * static_cast<double>(period) / 100.0);
    std::int64_t result = ticks >= static_cast<double>(period) ? period : static_cast<std::int64_t>(ticks);
    return std::max<std::int64_t>(result, 1);
}

void BounceArpProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues_, value, portID);
}

// Live port values win over the stored ones for as long as they are present; the stored config
// itself is not changed. The limits match those in normalized.
BounceArpProcessor::Settings BounceArpProcessor::settings(const BounceArpConfig& stored) const {
    Settings s{stored.channel, stored.baseNote, stored.scaleIndex, stored.velocity, stored.gatePercent};
    const auto live = liveValues_.snapshot();
    // The common case without live values skips the five lookups.
    if (live->empty()) return s;
    if (auto v = liveInto(*live, "channel", -1, 0, 15)) s.channel = static_cast<std::uint8_t>(*v);
    if (auto v = liveInto(*live, "baseNote", 0, 0, 127)) s.baseNote = static_cast<std::uint8_t>(*v);
    if (auto v = liveInto(*live, "scaleIndex", 0, 0, 4)) s.scaleIndex = *v;
    if (auto v = liveInto(*live, "velocity", 0, 1, 127)) s.velocity = static_cast<std::uint8_t>(*v);
    if (auto v = liveInto(*live, "gatePercent", 0, 5, 100)) s.gatePercent = *v;
    return s;
}

// Lays the live values over a normalized copy, ball list included, which makes it dearer than
// settings alone.
BounceArpProcessorConfig BounceArpProcessor::effectiveConfig() const {
    BounceArpConfig config = BounceArpConfig::normalized(*configSnapshot());
    const Settings s = settings(config);
    config.channel = s.channel;
    config.baseNote = s.baseNote;
    config.scaleIndex = s.scaleIndex;
    config.velocity = s.velocity;
    config.gatePercent = s.gatePercent;
    return BounceArpConfig::normalized(config);
}

void BounceArpProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The stored record is always normalized (import and every edit store it
    // so), which spares the per-event path a copy of the ball list.
    route(
        event, chain, forwarded_, [&] { return configSnapshot(); },
        [&](const BounceArpConfig& config) { handleClock(event, config, settings(config), chain); },
        [&](const BounceArpConfig& config, Transport transport) { handleTransport(event, transport, config, chain); });
}

void BounceArpProcessor::handleClock(const MIDIEvent& event, const BounceArpConfig& config, const Settings& s,
                                     ProcessorChain& chain) {
    // Read before taking the lock, so time spent waiting for it does not enter the measured clock
    // interval.
    const clock::HostTime now = clock::hostTimeNow();
    BorrowedEvents lease(scratch_);
    std::vector<MIDIEvent>& events = lease.events();
    std::optional<std::int64_t> landed;
    {
        std::lock_guard lock(runtimeLock_);
        landed = advanceTick(now, event, config, s, events);
    }
    // Display updates are skipped on ticks without a hit.
    if (landed && chain.displayBuffer()) {
        chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), kHitColumnKey, static_cast<double>(*landed)});
        std::int64_t serial = 0;
        {
            // The serial is read again under the lock, since an edit on another thread may have
            // raised it after the tick.
            std::lock_guard lock(runtimeLock_);
            serial = runtime_.clockSerial;
        }
        chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), kClockSerialKey, static_cast<double>(serial)});
    }
    emitForClock(events, event, config.forwardClock, chain);
}

std::optional<std::int64_t> BounceArpProcessor::advanceTick(std::uint64_t now, const MIDIEvent& clockEvent,
                                                            const BounceArpConfig& config, const Settings& s,
                                                            std::vector<MIDIEvent>& out) {
    // The caller must hold runtimeLock_, because everything below reads or writes the shared
    // state.
    RuntimeState& r = runtime_;
    // Skips the first clock, and a time that did not move forward, which would wrap the unsigned
    // difference.
    if (r.lastClockMachTime != 0 && r.lastClockMachTime < now) {
        const std::uint64_t d = now - r.lastClockMachTime;
        // Wide arithmetic: a clock that jumped far must not wrap the estimate.
        r.estimatedClockIntervalMach =
            r.estimatedClockIntervalMach == 0
                ? d
                : static_cast<std::uint64_t>((static_cast<unsigned __int128>(r.estimatedClockIntervalMach) * 3 + d) /
                                             4);
    }
    r.lastClockMachTime = now;
    r.clockSerial += 1;

    // Counting down comes before the running check, so notes still end while the balls stand
    // still. It also comes before new hits, so a note added on this tick keeps its full count, and
    // one ending now is released ahead of a new hit on the same pitch.
    countDown<&ActiveNote::remainingTicks>(r.activeNotes, clockEvent.timeStamp, out);

    if (!r.isRunning || !config.isArmed) return std::nullopt;
    r.keepCounters(config.balls);
    std::optional<std::int64_t> landed;
    for (const auto& ball : config.balls) {
        const std::int64_t period = lanePeriod(ball.lane);
        const std::int64_t* stored = r.counter(ball.id);
        // A ball without a counter starts at 0, so in a lane of period 6 it first sounds on its
        // sixth tick.
        std::int64_t c = safe::add(stored ? *stored : 0, 1);
        // Compared with >= because an import can move a ball to a shorter lane: a count of 40 hits
        // at once when the period drops from 48 to 6.
        if (c >= period) {
            const std::uint8_t pitch = pitchForColumn(ball.column, s.baseNote, s.scaleIndex);
            out.push_back(noteOn(s.channel, pitch, s.velocity, clockEvent.timeStamp));
            // Pitch and channel are kept with the note, so its note-off still matches after root,
            // scale or channel change.
            r.activeNotes.push_back({pitch, s.channel, gateTicks(period, s.gatePercent)});
            // When several balls hit on one tick, the last in list order is the one shown.
            landed = ball.column;
            c = 0;
        }
        r.setCounter(ball.id, c);
    }
    if (landed) r.lastHitColumn = *landed;
    return landed;
}

// The caller must hold runtimeLock_.
void BounceArpProcessor::flushActiveNotes(std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    releaseAll(runtime_.activeNotes, timeStamp, out);
}

void BounceArpProcessor::handleTransport(const MIDIEvent& event, Transport transport, const BounceArpConfig& config,
                                         ProcessorChain& chain) {
    BorrowedEvents lease(scratch_);
    std::vector<MIDIEvent>& offs = lease.events();
    {
        std::lock_guard lock(runtimeLock_);
        if (transport == Transport::start) {
            flushActiveNotes(event.timeStamp, offs);
            runtime_.isRunning = config.isArmed;
            // Clearing the counters lines the balls up: they all count from 0 at the next clock.
            // Without this option they go on from where they stood.
            if (config.resetOnStart) {
                runtime_.tickByBallID.clear();
                runtime_.clearTiming();
                runtime_.clockSerial += 1;
            }
        } else if (transport == Transport::resume) {
            // Resume leaves counters and sounding notes as they are, so the balls go on in
            // mid-bounce.
            runtime_.isRunning = config.isArmed;
        } else {
            runtime_.isRunning = false;
            flushActiveNotes(event.timeStamp, offs);
        }
    }
    // The note-offs go out before the display hears of the change.
    emitAfter(offs, event, config.forwardClock, chain);
    // Works out the same value that was stored under the lock, without taking it again.
    publishRunning(chain, transport != Transport::stop && config.isArmed);
    forwardOrEnd(event, config.forwardClock, chain);
}

void BounceArpProcessor::publishRunning(ProcessorChain& chain, bool running) {
    chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), kIsRunningKey, running ? 1.0 : 0.0});
}

void BounceArpProcessor::enabledDidChange(bool enabled) {
    // Enabling needs no work here. Disabling ends the sounding notes, but leaves counters and the
    // running flag alone.
    if (enabled) return;
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        flushActiveNotes(0, offs);
    }
    if (auto chain = engineChain()) emitOwnBatch(offs, *chain);
}

// Forgets sounding notes without sending note-offs. Counters and the clock estimate are kept.
void BounceArpProcessor::reset() {
    forwarded_.clear();
    std::lock_guard lock(runtimeLock_);
    runtime_.isRunning = false;
    runtime_.activeNotes.clear();
}

void BounceArpProcessor::importConfig(const ConfigData& data) {
    // Must be noted before the base class replaces the record; didImportConfig compares it with
    // the new flag.
    armedBeforeImport_ = configSnapshot()->isArmed;
    ConfiguredProcessor::importConfig(data);
}

void BounceArpProcessor::didImportConfig() {
    const auto config = configSnapshot();
    std::lock_guard lock(runtimeLock_);
    // The running flag follows the import only when the armed flag changed, so importing new balls
    // or a new scale does not restart a stopped tool.
    if (armedBeforeImport_ != config->isArmed) runtime_.isRunning = config->isArmed;
    runtime_.keepCounters(config->balls);
    if (!runtime_.isRunning) runtime_.clearTiming();
    runtime_.clockSerial += 1;
}

// --- triggers and editing -------------------------------------------------------

void BounceArpProcessor::trigger(std::string_view portID) {
    // Ids other than these three are ignored.
    if (portID == "reset")
        resetRuntime();
    else if (portID == "run")
        setArmed(!configSnapshot()->isArmed);
    else if (portID == "clear")
        clearBalls();
}

void BounceArpProcessor::resetRuntime() {
    bool running = false;
    {
        std::lock_guard lock(runtimeLock_);
        // All balls start again from 0, while sounding notes run out normally and the running
        // state stays.
        runtime_.tickByBallID.clear();
        runtime_.clearTiming();
        runtime_.clockSerial += 1;
        running = runtime_.isRunning;
    }
    if (auto chain = engineChain()) {
        publishRunning(*chain, running);
        chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
    }
}

void BounceArpProcessor::setArmed(bool armed) {
    storeArmed(configRef, [&](bool) { return armed; });
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        // Arming starts the balls at the next clock, without waiting for a transport start;
        // disarming also ends what sounds.
        runtime_.isRunning = armed;
        if (!armed) flushActiveNotes(0, offs);
    }
    if (auto chain = engineChain()) {
        emitOwnBatch(offs, *chain);
        publishRunning(*chain, armed);
    }
}

void BounceArpProcessor::clearBalls() {
    configRef.modify([](BounceArpConfig& c) {
        // Normalizing inside modify means the edit starts from a record in range.
        c = BounceArpConfig::normalized(c);
        c.balls.clear();
    });
    std::vector<MIDIEvent> offs;
    {
        std::lock_guard lock(runtimeLock_);
        runtime_.tickByBallID.clear();
        flushActiveNotes(0, offs);
    }
    if (auto chain = engineChain()) {
        emitOwnBatch(offs, *chain);
        chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
    }
}

void BounceArpProcessor::addBall(std::int64_t column, std::int64_t lane) {
    lane = std::clamp<std::int64_t>(lane, 0, kLanes - 1);
    column = std::clamp<std::int64_t>(column, 0, kColumns - 1);
    const UUID id = UUID::random();
    configRef.modify([&](BounceArpConfig& c) {
        c = BounceArpConfig::normalized(c);
        // A column holds one ball, so the new one replaces the old. The old id goes too, and
        // keepCounters below drops its counter.
        std::erase_if(c.balls, [&](const BounceArpBallData& b) { return b.column == column; });
        c.balls.push_back({id, column, lane});
        c = BounceArpConfig::normalized(c);
    });
    const auto config = configSnapshot();
    {
        std::lock_guard lock(runtimeLock_);
        runtime_.keepCounters(config->balls);
        const std::int64_t period = lanePeriod(lane);
        // Half-way through its bounce, so a new ball sounds soon.
        runtime_.setCounter(id, std::max<std::int64_t>(0, std::min(period / 2, period - 1)));
        runtime_.clockSerial += 1;
    }
    if (auto chain = engineChain()) chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
}

void BounceArpProcessor::removeBall(const UUID& ballID) {
    configRef.modify([&](BounceArpConfig& c) {
        c = BounceArpConfig::normalized(c);
        std::erase_if(c.balls, [&](const BounceArpBallData& b) { return b.id == ballID; });
    });
    {
        std::lock_guard lock(runtimeLock_);
        // Just the counter goes; a note the ball already started ends through its own countdown.
        runtime_.eraseCounter(ballID);
        runtime_.clockSerial += 1;
    }
    if (auto chain = engineChain()) chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
}

void BounceArpProcessor::clearColumn(std::int64_t column) {
    configRef.modify([&](BounceArpConfig& c) {
        c = BounceArpConfig::normalized(c);
        std::erase_if(c.balls, [&](const BounceArpBallData& b) { return b.column == column; });
    });
    const auto config = configSnapshot();
    {
        std::lock_guard lock(runtimeLock_);
        // The removed ball's id is not at hand here, so its counter is found by comparing with the
        // balls that remain.
        runtime_.keepCounters(config->balls);
    }
    if (auto chain = engineChain()) chain->publish(DisplayEvent::RuntimeRefresh{chain->nodeID()});
}

void BounceArpProcessor::previewColumn(std::int64_t column) {
    auto chain = engineChain();
    // Without a chain there is nowhere to send the preview. It needs no ball in the column and
    // does not look at the running state.
    if (!chain) return;
    const Settings s = settings(*configSnapshot());
    sendPreview(*chain, s.channel, pitchForColumn(column, s.baseNote, s.scaleIndex), s.velocity);
}

BounceArpSnapshot BounceArpProcessor::snapshot() const {
    BounceArpSnapshot snap;
    // Config and runtime are read one after the other, so an edit in between can leave a ball
    // without a counter or a counter without a ball. Readers should look ids up, not assume a
    // match.
    snap.config = BounceArpConfig::normalized(*configSnapshot());
    decltype(runtime_.tickByBallID) counters;
    counters.reserve(kColumns);  // outside the lock: the engine waits on it
    {
        std::lock_guard lock(runtimeLock_);
        counters.assign(runtime_.tickByBallID.begin(), runtime_.tickByBallID.end());
        snap.isRunning = runtime_.isRunning;
        snap.lastHitColumn = runtime_.lastHitColumn;
        snap.clockSerial = runtime_.clockSerial;
        snap.lastClockMachTime = runtime_.lastClockMachTime;
        snap.estimatedClockIntervalMach = runtime_.estimatedClockIntervalMach;
    }
    // The map is built after the lock is released, since its nodes are allocated one by one.
    snap.tickByBallID = std::map<UUID, std::int64_t>(counters.begin(), counters.end());
    return snap;
}

}  // namespace qv
