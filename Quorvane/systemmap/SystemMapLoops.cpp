// Loop confirmation, muting, dismissal and reconnection.
#include <cmath>
#include <utility>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/systemmap/SystemMapInternal.h"
#include "Quorvane/systemmap/SystemMapState.h"

namespace qv {

using namespace systemmap;

namespace {

// Cuts the fraction instead of rounding, so 1234.9 gives "1234"; NaN and infinities give "0".
std::string rateText(double rate) {
    if (!std::isfinite(rate)) return "0";
    // Far inside the 64-bit range in practice; clamp rather than overflow.
    if (std::fabs(rate) >= 9.2e18) return format("%.0f", std::trunc(rate));
    // The cast is defined here only because larger magnitudes left above: 9.2e18 lies just under
    // the 64-bit limit of about 9.223e18.
    return std::to_string(static_cast<std::int64_t>(rate));
}

}  // namespace

void SystemMapState::confirmLoop(const std::string& sourceName, const std::string& destName, double rate) {
    confirmLoop(sourceName, destName, rate, nullptr);
}

// Takes one of four ways out: an endpoint already muted or a dismissed loop returns early, a new
// loop is stopped and listed, and a known one skips the listing. The last two share the tail that
// mutes, disconnects and sets the timer. `reached` may be null; it only adds the threshold line to
// the log.
void SystemMapState::confirmLoop(const std::string& sourceName, const std::string& destName, double rate,
                                 const ThresholdReached* reached) {
    // A loop runs on while this decides: it is stopped first, and what is
    // said of it written after, each line at the moment it tells of.
    const double calledAt = clock::mediaTimeNow();
    // A reference to the live set, which the tail of this function inserts into, so both answers
    // are read out now and the log tells of the state at the call.
    const auto& muted = gateway_->mutedEndpoints();
    const bool mutedSrc = muted.contains(sourceName);
    const bool mutedDst = muted.contains(destName);
    const RouteKey route{sourceName, destName};
    // Looked up before the flag is set further down; read later, alreadyLoop would be true for
    // every known route.
    auto existing = workRoutes_.find(route);
    const bool alreadyLoop = existing != workRoutes_.end() && existing->second.isLoop;
    const std::size_t detectedCount = detectedLoops_.get().size();
    // Captures by reference and runs once on each path, after the decision. The lines still carry
    // the time of the call, because calledAt was taken at the top.
    const auto writeCallLines = [&] {
        if (reached)
            logLineAt(reached->at,
                      "[FAST LOOP] *** THRESHOLD REACHED: " + sourceName + " \u2192 " + destName +
                          " hash=" + reached->hash.text() + " corr=" + std::to_string(reached->count) + " rate=" +
                          format("%.0f", rate) + " msg/s rapidFire=true pathBack=true \u2192 calling confirmLoop",
                      SystemMapLogFile::loop);
        logLineAt(calledAt,
                  "[CONFIRM] confirmLoop called: " + sourceName + " \u2192 " + destName + " rate=" + rateText(rate) +
                      " mutedSrc=" + flagText(mutedSrc) + " mutedDst=" + flagText(mutedDst) +
                      " alreadyLoop=" + flagText(alreadyLoop) + " detectedCount=" + std::to_string(detectedCount),
                  SystemMapLogFile::loop);
    };
    // One muted end is enough: while A and B are muted for A → B, a call for B → C stops here as
    // well, and no last-seen time is refreshed.
    if (mutedSrc || mutedDst) {
        writeCallLines();
        logLine("[CONFIRM] Skipped \u2014 endpoints already muted", SystemMapLogFile::loop);
        return;
    }
    // Marks a route that is already tracked and adds none. It comes before the dismissal check, so
    // the route of a dismissed loop is marked too.
    if (existing != workRoutes_.end()) existing->second.isLoop = true;

    // The key is made now because `loop` is moved into the list below, while the last-seen entry
    // at the end still needs it.
    LoopPath loop{UUID::random(), {sourceName, destName}, rate, clock::mediaTimeNow()};
    const std::string key = loop.key();
    bool duplicate = false;
    for (const auto& known : detectedLoops_.get()) duplicate = duplicate || known == loop;
    // No return here: autoReconnectTick lifts the mutes but leaves detectedLoops_ alone, so a loop
    // that is still running after a reconnect comes back as a duplicate and has to be muted and
    // disconnected again.
    if (duplicate) {
        writeCallLines();
        logLine("[CONFIRM] Skipped duplicate \u2014 loop already in detectedLoops for " + sourceName + " \u2192 " +
                    destName,
                SystemMapLogFile::loop);
    } else {
        // Returning here leaves both endpoints connected and unmuted. Only the key's presence
        // counts; the time stored with it is not compared.
        if (dismissedLoops_.get().contains(key)) {
            writeCallLines();
            logLine("[CONFIRM] Skipped \u2014 loop is dismissed (key=" + key + ")", SystemMapLogFile::loop);
            return;
        }
        // Muting only stops the monitor hearing the loop: where it runs
        // through this program, the program stops passing it on.
        std::vector<std::string> stopped;
        // The names are swapped on purpose: the question is whether this program carries the way
        // back, from the destination to the source. If not, `stopped` stays empty and the log says
        // the loop runs outside.
        if (stopCarrying_ && carriesTraffic(destName, sourceName)) stopped = stopCarrying_(destName, sourceName);
        // Taken right after the stop, so the lines written later show when the loop was cut, not
        // when they were formatted.
        const double confirmedAt = clock::mediaTimeNow();
        if (!stopped.empty()) stoppedLoops_[key] = stopped;
        auto loops = detectedLoops_.get();
        loops.push_back(std::move(loop));
        detectedLoops_.set(std::move(loops));
        writeCallLines();
        logLineAt(confirmedAt,
                  "[LOOP] *** CONFIRMED (fast): " + sourceName + " \u2192 " + destName + " rate=" + rateText(rate) +
                      " totalDetected=" + std::to_string(detectedLoops_.get().size()),
                  SystemMapLogFile::loop);
        std::string stoppedText;
        for (const auto& s : stopped) stoppedText += (stoppedText.empty() ? "" : ", ") + s;
        logLineAt(confirmedAt,
                  stopped.empty() ? "[LOOP] The loop runs outside Quorvane: only the monitor let go of " + sourceName +
                                        " and " + destName
                                  : "[LOOP] Switched off " + stoppedText + ": the loop no longer runs through Quorvane",
                  SystemMapLogFile::loop);
    }

    // New and duplicate loops both arrive here; the set absorbs names it already holds.
    auto endpoints = loopEndpoints_.get();
    endpoints.insert(sourceName);
    endpoints.insert(destName);
    loopEndpoints_.set(std::move(endpoints));
    // From here on, confirmLoop skips any pair with either name until the mutes are lifted.
    gateway_->mutedEndpoints().insert(sourceName);
    gateway_->mutedEndpoints().insert(destName);
    disconnectEndpoints({sourceName, destName});
    auto seen = loopLastSeenAt_.get();
    seen[key] = clock::mediaTimeNow();
    loopLastSeenAt_.set(std::move(seen));
    heldLoops_.set(detectedLoops_.get());
    startAutoReconnectTimer();
}

// Each name is tried as a source, as a destination and as one of the program's own inputs, since a
// loop's endpoint can be any of them. Matching is by exact display name, so devices that share a
// name are all disconnected.
void SystemMapState::disconnectEndpoints(const NameSet& names) {
    // Copies: the lists may not change here, but nothing relies on it.
    const auto sources = midiManager_->sources();
    const auto destinations = midiManager_->destinations();
    for (const auto& source : sources) {
        if (!names.contains(source.displayName)) continue;
        if (auto* stream = gateway_->portInputStream()) stream->disconnectSource(source);
        logLine("[LOOP] Disconnected source: " + source.displayName, SystemMapLogFile::loop);
    }
    for (const auto& destination : destinations) {
        if (!names.contains(destination.displayName)) continue;
        if (auto* interceptor = gateway_->interceptor()) interceptor->untapDestination(destination);
        logLine("[LOOP] Disconnected listener: " + destination.displayName, SystemMapLogFile::loop);
    }
    // The application's own inputs are heard from the inputs themselves.
    auto* own = dynamic_cast<MIDIInterceptor*>(gateway_->interceptor());
    // `own` is null when there is no interceptor or it is of another type; own inputs are then
    // left alone. The loop walks a copy of the input list.
    if (own && virtualPortManager_)
        for (const auto& input : std::vector(virtualPortManager_->inputs()))
            if (names.contains(input->name())) own->untapOwnInput(*input);
}

// Mirrors disconnectEndpoints and leaves the mutes to its callers. A name that matches nothing
// present, such as an unplugged device, is passed over.
void SystemMapState::reconnectEndpoints(const NameSet& names) {
    const auto sources = midiManager_->sources();
    const auto destinations = midiManager_->destinations();
    for (const auto& source : sources) {
        if (!names.contains(source.displayName)) continue;
        if (auto* stream = gateway_->portInputStream()) stream->connectSource(source);
        logLine("[LOOP] Reconnected source: " + source.displayName, SystemMapLogFile::loop);
    }
    for (const auto& destination : destinations) {
        if (!names.contains(destination.displayName)) continue;
        if (auto* interceptor = gateway_->interceptor()) interceptor->tapDestination(destination);
        logLine("[LOOP] Reconnected listener: " + destination.displayName, SystemMapLogFile::loop);
    }
    auto* own = dynamic_cast<MIDIInterceptor*>(gateway_->interceptor());
    if (own && virtualPortManager_)
        for (const auto& input : std::vector(virtualPortManager_->inputs()))
            if (names.contains(input->name())) own->tapOwnInput(input);
}

void SystemMapState::startAutoReconnectTimer() {
    // One timer serves all loops; a second confirmation keeps the running one and its phase.
    if (reconnectTimer_.get()) return;
    std::weak_ptr<SystemMapState> weak = weak_from_this();
    std::weak_ptr<runtime::RunLoop> loop = mainLoop_;
    // The callback holds weak pointers only, so the timer keeps neither the state nor the run loop
    // alive. Each is locked when needed, as either may be gone by then.
    reconnectTimer_.set(mainLoop_->addTimer(
        kReconnectInterval, kReconnectInterval,
        [weak, loop] {
            if (auto l = loop.lock()) {
                l->post([weak] {
                    if (auto self = weak.lock()) self->autoReconnectTick();
                });
            }
        },
        runtime::RunLoopMode::defaultMode));
    logLine("[LOOP] Auto-reconnect timer started (every 30s)", SystemMapLogFile::loop);
}

// Gives every muted endpoint another try. Suppose a loop is confirmed at 0 s and starts the timer:
// the tick at 30 s reconnects and clears the mutes. If the loop returns, confirmLoop mutes again;
// if not, the tick at 60 s finds no mutes and cancels the timer.
void SystemMapState::autoReconnectTick() {
    if (gateway_->mutedEndpoints().empty()) {
        cancelTimer(reconnectTimer_);
        return;
    }
    // A copy, since the set itself is emptied at the end.
    const NameSet muted = gateway_->mutedEndpoints();
    logLine("[LOOP] Auto-reconnect: trying " + nameSetText(muted) + "...", SystemMapLogFile::loop);
    // Correlations from before the mute are dropped, so they do not count towards confirming the
    // loop anew.
    routeCorrelationWindow_.set({});
    gateway_->clearFloodState();
    reconnectEndpoints(muted);
    gateway_->mutedEndpoints().clear();
}

void SystemMapState::dismissLoop(const LoopPath& given) {
    // A copy: callers pass elements of the lists this removes from.
    const LoopPath loop = given;
    const std::string key = loop.key();
    auto dismissed = dismissedLoops_.get();
    dismissed[key] = clock::mediaTimeNow();
    dismissedLoops_.set(std::move(dismissed));

    // Matches by endpoints, not by the random id, so an entry for the same path goes whichever
    // copy the caller passed.
    auto without = [&loop](std::vector<LoopPath> loops) {
        std::erase_if(loops, [&loop](const LoopPath& l) { return l.endpoints == loop.endpoints; });
        return loops;
    };
    stoppedLoops_.erase(key);
    detectedLoops_.set(without(detectedLoops_.get()));
    heldLoops_.set(without(heldLoops_.get()));

    const NameSet names(loop.endpoints.begin(), loop.endpoints.end());
    auto endpoints = loopEndpoints_.get();
    for (const auto& name : names) {
        endpoints.erase(name);
        gateway_->unmute(name);  // the mute, the flood state and the flooding mark
    }
    loopEndpoints_.set(std::move(endpoints));
    // Runs after the unmuting above, so the endpoints are no longer muted when their traffic
    // returns.
    reconnectEndpoints(names);

    // Any window touching either name goes: dismissing A → B also drops A → C but keeps C → D.
    auto windows = routeCorrelationWindow_.get();
    std::erase_if(windows, [&names](const auto& entry) {
        return names.contains(entry.first.route.sourceEndpointName) ||
               names.contains(entry.first.route.destEndpointName);
    });
    routeCorrelationWindow_.set(std::move(windows));
    // Other detected loops may still wait for a reconnect, so the timer ends only with the last
    // one.
    if (detectedLoops_.get().empty()) cancelTimer(reconnectTimer_);
    logLine("[LOOP] Dismissed: " + key + " (won't show for 1 hour, endpoints reconnected)", SystemMapLogFile::loop);
}

void SystemMapState::resumeTracking() {
    // Takes the names and empties the set in one step; they are needed for the reconnect at the
    // end.
    const NameSet muted = std::exchange(gateway_->mutedEndpoints(), {});
    loopLastSeenAt_.set({});
    heldLoops_.set({});
    detectedLoops_.set({});
    stoppedLoops_.clear();
    loopEndpoints_.set({});
    routeCorrelationWindow_.set({});
    // The per-name counts and the totals are reset together so that they agree. dismissedLoops_ is
    // not touched, so dismissed loops stay dismissed.
    routeMessageCounts_.set({});
    sourceMessageCounts_.set({});
    destMessageCounts_.set({});
    totalSourceThisSecond_.set(0);
    totalDestThisSecond_.set(0);
    gateway_->clearFloodState();
    cancelTimer(reconnectTimer_);
    logLine("[LOOP] Tracking resumed \u2014 reconnecting " + nameSetText(muted), SystemMapLogFile::loop);
    // Comes last, so returning traffic meets cleared state and is counted from zero.
    reconnectEndpoints(muted);
}

}  // namespace qv
