/*
 * Runs the life of a radar session and holds the small helpers that the rest of the class leans
 * on. startSession hooks the gateway's source and listener sides to the batch handlers, seeds an
 * activity record per endpoint and sets the decay and rate timers; stopSession undoes the hooks
 * and timers and empties the session's maps. In between, decay is driven either by a source pass
 * or by its own timer, and both share needsDecay_, lastDecay_ and the parked flag. Log text goes
 * from logLine through logLineAt to appendLog, and observe ties one callback to one field.
 */
#include "Quorvane/systemmap/SystemMapState.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/systemmap/SystemMapInternal.h"
#include "QuorvaneCore/ChordData.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/log/AppendOnlyLogFile.h"

namespace qv {

using namespace systemmap;

namespace {

// The current date as "2026-12-13 21:07:48 +0000".
std::string utcDateText() {
    const auto seconds = static_cast<std::time_t>(clock::wallClockNow());
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char buffer[40];
    // The text takes 25 characters, well inside the 40. The "+0000" is plain text in the pattern,
    // which holds because gmtime_r fills tm in UTC.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return std::string(buffer, n);
}

// A template so that the source and destination lists can both be passed; an element needs only a
// displayName. Two endpoints A and B give "A, B", and an empty list gives an empty string.
template <typename List>
std::string joinedNames(const List& endpoints) {
    std::string out;
    for (const auto& e : endpoints) {
        if (!out.empty()) out += ", ";
        out += e.displayName;
    }
    return out;
}

// Built by appending because the character takes several bytes in UTF-8, while std::string's
// repeating constructor takes a single char.
const std::string kSeparator = [] {
    std::string s;
    for (int i = 0; i < 43; ++i) s += "\u2550";
    return s;
}();

}  // namespace

// The order of the endpoints is part of the key, so A to B and B to A are two different loops. The
// arrow goes before each name but the first: one endpoint gives its bare name, none gives an empty
// key.
std::string LoopPath::key() const {
    std::string out;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        if (i > 0) out += kArrow;
        out += endpoints[i];
    }
    return out;
}

// Two hex digits per byte: status 0x90 with data 60 and 100 reads "90 3C 64".
std::string MessageHash::text() const {
    return format("%02X %02X %02X", status, d1, d2);
}

// The constructor is private, so std::make_shared can't reach it and new is used here. The object
// has to be owned by a shared_ptr, because startSession takes weak_from_this for its callbacks.
std::shared_ptr<SystemMapState> SystemMapState::create(std::shared_ptr<MIDIManager> midiManager,
                                                       std::shared_ptr<VirtualPortManager> virtualPortManager,
                                                       std::shared_ptr<MIDIGateway> gateway,
                                                       SystemMapLogPaths logPaths) {
    return std::shared_ptr<SystemMapState>(
        new SystemMapState(std::move(midiManager), std::move(virtualPortManager), std::move(gateway), logPaths));
}

// Subscribes to nothing and starts no timer: weak_from_this is still empty while the constructor
// runs, so that work waits for startSession.
SystemMapState::SystemMapState(std::shared_ptr<MIDIManager> midiManager,
                               std::shared_ptr<VirtualPortManager> virtualPortManager,
                               std::shared_ptr<MIDIGateway> gateway, const SystemMapLogPaths& logPaths)
    : midiManager_(std::move(midiManager)),
      virtualPortManager_(std::move(virtualPortManager)),
      gateway_(std::move(gateway)),
      filter_(std::make_unique<MIDIMessageFilter>()),
      sourceNames_(std::make_unique<RunNames>(endpointNameOf)),
      destinationNames_(std::make_unique<RunNames>(destinationNameOf)),
      mainLoop_(runtime::RunLoop::main()),
      loopLog_(AppendOnlyLogFile::shared(logPaths.loop)),
      radarLog_(AppendOnlyLogFile::shared(logPaths.radar)) {
    // Every kind, every channel, both zones; never changed.
    filter_->setFilterMask(MessageTypeMask::all);
    filter_->setChannelMask(0xFFFF);
    filter_->setMPEZoneFilter(MPEZoneFilter(3));
}

// Timers and subscriptions hold the state weakly; the owner stops the session
// first. One dropped while running still gives its timers back.
SystemMapState::~SystemMapState() {
    cancelTimer(decayTimer_);
    cancelTimer(rateTimer_);
    cancelTimer(reconnectTimer_);
}

// Clearing the id makes a repeated call harmless: after stopSession the destructor finds no ids
// and cancels nothing.
void SystemMapState::cancelTimer(Observable<std::optional<runtime::TimerId>>& timer) {
    if (const auto id = timer.get()) mainLoop_->cancelTimer(*id);
    timer.set(std::nullopt);
    // Compared by address, since only the decay timer can be parked. A flag left true would make
    // markNeedsDecay resume the next session's timer although it is already running.
    if (&timer == &decayTimer_) decayTimerParked_ = false;
}

void SystemMapState::markNeedsDecay() {
    // Set before the timer is woken: a timer tick that finds it false parks the timer again.
    needsDecay_.set(true);
    if (!decayTimerParked_) return;
    decayTimerParked_ = false;
    if (const auto id = decayTimer_.get()) mainLoop_->resumeTimer(*id);
}

// Turns the time since the last tick into whole decay intervals of about 33.3 ms. 100 ms gives 3,
// 40 ms gives 1, and 10 ms rounds to 0 but is raised to 1. After a minute without a tick the 1800
// intervals are cut to 1000.
int SystemMapState::decayTicksSince(clock::HostTime now) const {
    const auto ticks = std::lround(millisBetween(lastDecay_, now) / (kDecayInterval * 1000.0));
    return static_cast<int>(std::clamp<long>(ticks, 1, 1000));
}

void SystemMapState::decayWithSourcePass() {
    const auto id = decayTimer_.get();
    // Without a decay timer no session is running, so there is nothing to decay or to put off.
    if (!id) return;
    // The drain's passes come its interval apart (a decay interval, or a
    // tenth of a second while only this watch reads), give or take how
    // early it may ride another pass (less than half an interval) and the
    // main thread's lateness: each decays unless one came a quarter of a
    // decay interval before it (the timer's own), for the intervals gone
    // since, and the timer waits for two of the drain's intervals, which no
    // pass leaves between itself and the next.
    constexpr double kRideAfter = kDecayInterval / 4;
    const auto* stream = gateway_->portInputStream();
    // Asked anew on each pass because the drain's interval can change. At 1/30 s, or without a
    // stream, the wait is about 67 ms; at a tenth of a second it is 200 ms.
    const double timerWait = 2 * (stream ? stream->drainInterval() : kDecayInterval);
    const clock::HostTime now = clock::hostTimeNow();
    // A quarter of the interval is about 8.3 ms: a pass 5 ms after the timer's tick is skipped,
    // one 33 ms after it decays by one interval.
    if (needsDecay_.get() && !kSpan<kRideAfter * 1000.0>.within(now, lastDecay_)) decayTick(decayTicksSince(now));
    decayTimerParked_ = false;
    // Each pass pushes the deadline further on, so the timer fires only once passes stop coming.
    // This is done even when nothing needs decay, which is why the parked flag is cleared just
    // before: the timer has a deadline again, and parks itself if it fires with nothing to fade.
    mainLoop_->setTimerDeadline(*id, now + clock::secondsToHostTime(timerWait));
}

void SystemMapState::startSession() {
    // A second start would overwrite the ids of the running timers, and nothing could cancel them
    // any more.
    if (isRunning_.get()) return;
    isRunning_.set(true);
    // The first tick measures from here; an older value would make it fade by up to 1000 intervals
    // at once.
    lastDecay_ = clock::hostTimeNow();

    const auto& sources = midiManager_->sources();
    const auto& destinations = midiManager_->destinations();
    logLine("", SystemMapLogFile::loop);
    logLine(kSeparator, SystemMapLogFile::loop);
    logLine("[SESSION START] Quorvane Loop Detection \u2014 " + utcDateText(), SystemMapLogFile::loop);
    // These numbers are typed out, not read from kFastCorrelationCount,
    // kFastCorrelationWindowMillis, kHoldSeconds and kDismissSeconds (3600 s is the 60min), so a
    // change to a constant has to be repeated here.
    logLine("[SESSION START] Thresholds: fastCorrelation=100 msgs in 250ms | hold=10s | dismiss=60min",
            SystemMapLogFile::loop);
    logLine("[SESSION START] Sources (" + std::to_string(sources.size()) + "): " + joinedNames(sources),
            SystemMapLogFile::loop);
    logLine("[SESSION START] Destinations (" + std::to_string(destinations.size()) + "): " + joinedNames(destinations),
            SystemMapLogFile::loop);
    logLine(kSeparator, SystemMapLogFile::loop);

    // The gateway keeps the callbacks and this state owns a share of the gateway. A strong pointer
    // in them would close a cycle and keep the state alive for as long as it is subscribed.
    std::weak_ptr<SystemMapState> weak = weak_from_this();
    // The whole traffic, not flood control's sample: a loop at full speed is
    // a flood, and its repeats are what confirms it.
    MIDIGateway::Subscription sourceSide{[weak](const std::vector<MessagePtr>& batch) {
        // The locked pointer also keeps the state alive until the handler returns.
        if (auto self = weak.lock()) self->handleSourceMessage(batch);
    }};
    sourceSide.wholeTraffic = true;
    MIDIGateway::Subscription destinationSide{[weak](const std::vector<MessagePtr>& batch) {
        if (auto self = weak.lock()) self->handleDestinationMessage(batch);
    }};
    destinationSide.wholeTraffic = true;
    gateway_->sourceSubscribers()[kSubscriberKey] = std::move(sourceSide);
    gateway_->listenerSubscribers()[kSubscriberKey] = std::move(destinationSide);
    gateway_->applyPatience();

    // Copies: connecting may not change the lists, but nothing here relies on it.
    const auto sourceList = sources;
    const auto destinationList = destinations;
    // Filled as a copy and set once after the loop, so observers hear one change instead of one
    // per endpoint.
    auto sourceActivities = sourceActivities_.get();
    for (const auto& source : sourceList) {
        // Without an input stream the source is not connected here but still gets its records.
        // Records are keyed by display name, so endpoints of the same name share one.
        if (auto* stream = gateway_->portInputStream()) stream->connectSource(source);
        sourceActivities[source.displayName] = EndpointActivity{};
        workSourceActivities_[source.displayName] = EndpointActivity{};
    }
    sourceActivities_.set(std::move(sourceActivities));
    auto destActivities = destActivities_.get();
    for (const auto& destination : destinationList) {
        if (auto* interceptor = gateway_->interceptor()) interceptor->tapDestination(destination);
        destActivities[destination.displayName] = EndpointActivity{};
        workDestActivities_[destination.displayName] = EndpointActivity{};
    }
    destActivities_.set(std::move(destActivities));

    // Common modes: both keep firing while the user drags or tracks a menu.
    decayTimer_.set(mainLoop_->addTimer(
        kDecayInterval, kDecayInterval,
        [weak] {
            auto self = weak.lock();
            // The test comes before the parking, so a hidden window leaves the timer running. The
            // next tick makes up the missed intervals through decayTicksSince, up to its limit.
            if (!self || RenderGate::isMainWindowOccluded.load()) return;
            if (!self->needsDecay_.get()) {
                // Nothing fades: the timer sleeps until a message needs it.
                if (const auto id = self->decayTimer_.get()) self->mainLoop_->setTimerDeadline(*id, std::nullopt);
                // Parked is not cancelled: the id stays in decayTimer_, and this flag tells
                // markNeedsDecay that the timer has to be resumed.
                self->decayTimerParked_ = true;
                return;
            }
            self->decayTick(self->decayTicksSince(clock::hostTimeNow()));
        },
        runtime::RunLoopMode::common));
    rateTimer_.set(mainLoop_->addTimer(
        kRateInterval, kRateInterval,
        [weak] {
            // While the window is hidden this timer publishes nothing, though the handlers go on
            // writing the work copies.
            if (RenderGate::isMainWindowOccluded.load()) return;
            if (auto self = weak.lock()) self->rateTick();
        },
        runtime::RunLoopMode::common));
}

void SystemMapState::stopSession() {
    if (!isRunning_.get()) return;
    isRunning_.set(false);
    // Logged before the lists are emptied below, or the loop counts would read 0.
    logLine("[SESSION END] Quorvane Loop Detection stopped \u2014 detectedLoops=" +
                std::to_string(detectedLoops_.get().size()) + " heldLoops=" + std::to_string(heldLoops_.get().size()) +
                " dismissed=" + std::to_string(dismissedLoops_.get().size()),
            SystemMapLogFile::loop);
    cancelTimer(decayTimer_);
    cancelTimer(rateTimer_);
    cancelTimer(reconnectTimer_);
    gateway_->sourceSubscribers().erase(kSubscriberKey);
    gateway_->listenerSubscribers().erase(kSubscriberKey);
    gateway_->applyPatience();

    // dismissedLoops_ is left out of the clearing, so dismissal times carry over into the next
    // session. The work copies are cleared along with the published maps; otherwise old records
    // would be there when a new session seeds its own.
    sourceActivities_.set({});
    destActivities_.set({});
    routes_.set({});
    particles_.set({});
    workSourceActivities_.clear();
    workDestActivities_.clear();
    workRoutes_.clear();
    sourceRecent_.set({});
    sourceMessageCounts_.set({});
    destMessageCounts_.set({});
    routeMessageCounts_.set({});
    routeCorrelationWindow_.set({});
    sourceLastArrival_.set({});
    rapidFireHashes_.set({});
    detectedLoops_.set({});
    stoppedLoops_.clear();
    loopEndpoints_.set({});
    loopLastSeenAt_.set({});
    heldLoops_.set({});
    // Endpoints muted by loop handling deliver again; the owner's selection
    // governs the connections from here on.
    gateway_->mutedEndpoints().clear();
}

// ---------------------------------------------------------------- logs

const std::shared_ptr<AppendOnlyLogFile>& SystemMapState::fileFor(SystemMapLogFile file) const {
    // Any value other than radar goes to the loop log.
    return file == SystemMapLogFile::radar ? radarLog_ : loopLog_;
}

void SystemMapState::logLine(const std::string& text, SystemMapLogFile file) {
    // The time is taken at the call, so the stamp doesn't depend on when the queue gets to write
    // the line.
    logLineAt(clock::mediaTimeNow(), text, file);
}

// A time of 12.3456 with the text "x" becomes "[12.346] x" and a newline.
void SystemMapState::logLineAt(double at, const std::string& text, SystemMapLogFile file) {
    appendLog(format("[%.3f] ", at) + text + "\n", file);
}

// Adds neither stamp nor newline; a caller that comes here directly brings its own.
void SystemMapState::appendLog(std::string text, SystemMapLogFile file) {
    SystemMapLog::append(fileFor(file), std::move(text));
}

// ---------------------------------------------------------------- chips

std::string SystemMapState::noteName(std::uint8_t note) {
    return ChordData::noteName(note);
}

AnimatedParticle::ChipConfig SystemMapState::chipConfig(const VoiceMessage& message) {
    using Color = AnimatedParticle::ParticleColor;
    const std::uint8_t d1 = message.dataBytes()[0];
    // The mask drops the channel, so 0x93 is treated as 0x90, a note-on.
    switch (message.statusByte() & 0xF0) {
        case 0x90:
            // In MIDI a note-on with velocity 0 means note-off, so 90 3C 00 shows as "C4" in the
            // note-off colour.
            return {noteName(d1), message.dataBytes()[1] != 0 ? Color::noteOn : Color::noteOff};
        case 0x80:
            return {noteName(d1), Color::noteOff};
        case 0xB0:
            return {"CC" + std::to_string(d1), Color::cc};
        case 0xC0:
            return {"PC" + std::to_string(d1), Color::program};
        case 0xE0:
            return {"Bend", Color::pitchBend};
        // Key pressure (0xA0), channel pressure (0xD0) and system messages (0xF0) end up here and
        // get no label.
        default:
            return {"", Color::realTime};
    }
}

// ---------------------------------------------------------------- observation

Subscription SystemMapState::observe(Field field, std::function<void()> onChange) {
    // The fields hold different types, so a generic lambda takes the new value of any of them and
    // drops it; the observer reads the field itself. onChange must not be empty, since calling an
    // empty std::function throws.
    auto call = [fn = std::move(onChange)](const auto&) { fn(); };
    // There is no default case, so a compiler that warns about unhandled enumerators will point at
    // a Field added without its line here.
    switch (field) {
        case Field::sourceActivities:
            return sourceActivities_.subscribe(call);
        case Field::destActivities:
            return destActivities_.subscribe(call);
        case Field::routes:
            return routes_.subscribe(call);
        case Field::particles:
            return particles_.subscribe(call);
        case Field::detectedLoops:
            return detectedLoops_.subscribe(call);
        case Field::loopEndpoints:
            return loopEndpoints_.subscribe(call);
        case Field::isRunning:
            return isRunning_.subscribe(call);
        case Field::sourceMessageCounts:
            return sourceMessageCounts_.subscribe(call);
        case Field::destMessageCounts:
            return destMessageCounts_.subscribe(call);
        case Field::routeMessageCounts:
            return routeMessageCounts_.subscribe(call);
        case Field::sourceRecent:
            return sourceRecent_.subscribe(call);
        case Field::routeCorrelationWindow:
            return routeCorrelationWindow_.subscribe(call);
        case Field::sourceLastArrival:
            return sourceLastArrival_.subscribe(call);
        case Field::rapidFireHashes:
            return rapidFireHashes_.subscribe(call);
        case Field::loopLastSeenAt:
            return loopLastSeenAt_.subscribe(call);
        case Field::heldLoops:
            return heldLoops_.subscribe(call);
        case Field::dismissedLoops:
            return dismissedLoops_.subscribe(call);
        case Field::totalSourceThisSecond:
            return totalSourceThisSecond_.subscribe(call);
        case Field::totalDestThisSecond:
            return totalDestThisSecond_.subscribe(call);
        case Field::decayTimer:
            return decayTimer_.subscribe(call);
        case Field::rateTimer:
            return rateTimer_.subscribe(call);
        case Field::reconnectTimer:
            return reconnectTimer_.subscribe(call);
        case Field::needsDecay:
            return needsDecay_.subscribe(call);
    }
    // Reached only for a value without a case; the caller gets a default Subscription and onChange
    // is never called.
    return {};
}

}  // namespace qv
