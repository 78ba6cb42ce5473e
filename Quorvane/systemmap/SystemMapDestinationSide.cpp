// The destination half of the system map: what other programs send to
// listened destinations, matched against what sources sent just before, and
// the fast-loop count that confirms a feedback loop.
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/systemmap/SystemMapInternal.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

using namespace systemmap;

// The observed fields a destination batch changes, written back once.
struct SystemMapState::DestBatch {
    clock::HostTime time = 0;
    std::optional<double> mediaNow;
    RecentMap recent;
    RouteCountMap routeCounts;
    WindowMap windows;
    std::vector<AnimatedParticle> particles;
    bool touchedRecent = false, touchedRoutes = false, touchedWindows = false, touchedParticles = false;
};

void SystemMapState::handleDestinationMessage(const std::vector<MessagePtr>& batch) {
    if (RenderGate::isMainWindowOccluded.load()) return;
    markNeedsDecay();
    DestBatch work;
    // Heard in a source pass: judged at its time, as the source side is.
    work.time = gateway_->passTime().value_or(clock::hostTimeNow());

    const std::function<std::string(const Message&)> destName = [](const Message& message) {
        std::string name = endpointNameOf(message);
        if (name.size() >= kListenerSuffix.size() && name.ends_with(kListenerSuffix))
            name.resize(name.size() - kListenerSuffix.size());
        return name;
    };
    auto counts = destMessageCounts_.get();
    for (const auto& message : batch) ++counts[destName(*message)];
    destMessageCounts_.set(std::move(counts));
    const std::int64_t total = totalDestThisSecond_.get() + static_cast<std::int64_t>(batch.size());
    totalDestThisSecond_.set(total);
    if (total > kBudgetPerSecond) {
        logLine("[RATE LIMIT] Dest budget exceeded: " + std::to_string(total) + "/500 \u2014 skipping " +
                    std::to_string(batch.size()) + " msgs",
                SystemMapLogFile::loop);
        countDestinationRepeats(batch, work, destName);
        return;
    }

    work.recent = sourceRecent_.get();
    work.routeCounts = routeMessageCounts_.get();
    work.windows = routeCorrelationWindow_.get();
    work.particles = particles_.get();

    for (const auto& message : batch) {
        if (!filter_->accepts(*message, std::nullopt, std::nullopt)) continue;
        const std::string name = destName(*message);
        auto found = workDestActivities_.find(name);
        EndpointActivity activity = found != workDestActivities_.end() ? found->second : EndpointActivity{};
        if (const auto* voice = dynamic_cast<const VoiceMessage*>(message.get())) {
            const std::uint8_t status = voice->statusByte();
            activity.channelActive[status & 0x0F] = true;
            auto& summaries = activity.lastMessages;
            summaries.push_back({UUID::random(), status, voice->dataBytes()[0], voice->dataBytes()[1], 3, work.time});
            if (summaries.size() > EndpointActivity::kMaxSummaries)
                summaries.erase(summaries.begin(),
                                summaries.begin() +
                                    static_cast<std::ptrdiff_t>(summaries.size() - EndpointActivity::kMaxSummaries));
            correlateAtDestination(work, *voice, name);
        }
        activity.lastActivityTime = work.time;
        workDestActivities_[name] = std::move(activity);
    }

    if (work.touchedRecent) sourceRecent_.set(std::move(work.recent));
    if (work.touchedRoutes) routeMessageCounts_.set(std::move(work.routeCounts));
    if (work.touchedWindows) routeCorrelationWindow_.set(std::move(work.windows));
    if (work.touchedParticles) particles_.set(std::move(work.particles));
}

void SystemMapState::countDestinationRepeats(const std::vector<MessagePtr>& batch, DestBatch& work,
                                             const std::function<std::string(const Message&)>& destName) {
    const auto repeated = repeatedVoiceMessages(
        batch, destName, [this](const Message& m) { return filter_->accepts(m, std::nullopt, std::nullopt); });
    if (repeated.empty()) return;
    work.recent = sourceRecent_.get();
    work.routeCounts = routeMessageCounts_.get();
    work.windows = routeCorrelationWindow_.get();
    work.particles = particles_.get();
    // Each repeated message is matched once and counts as often as it came.
    for (const auto& r : repeated)
        correlateAtDestination(work, static_cast<const VoiceMessage&>(*r.message), r.endpoint, r.count);
    if (work.touchedRecent) sourceRecent_.set(std::move(work.recent));
    if (work.touchedRoutes) routeMessageCounts_.set(std::move(work.routeCounts));
    if (work.touchedWindows) routeCorrelationWindow_.set(std::move(work.windows));
    if (work.touchedParticles) particles_.set(std::move(work.particles));
}

void SystemMapState::correlateAtDestination(DestBatch& work, const VoiceMessage& message, const std::string& destName,
                                            std::int64_t repeats) {
    const MessageHash hash{message.statusByte(), message.dataBytes()[0], message.dataBytes()[1]};
    auto list = work.recent.find(hash);
    if (list == work.recent.end()) return;
    const std::vector<SourceEntry> candidates = list->second;
    const std::string hashText = hash.text();

    logLine("[CORRELATE] dest=" + destName + " msg=" + hashText + " candidates=" + std::to_string(candidates.size()),
            SystemMapLogFile::loop);
    std::vector<SourceEntry> kept;
    bool anyMatch = false;
    for (const auto& candidate : candidates) {
        const double dt = millisBetween(work.time, candidate.time);
        const bool match = dt < kMatchMillis;
        logLine("[CORRELATE]   src=" + candidate.sourceName + format(" dt=%.1fms ", dt) +
                    (match ? std::string("\u2713 MATCH") : format("\u2717 stale(%.1fms > 5ms)", dt)),
                SystemMapLogFile::loop);
        if (!match) {
            kept.push_back(candidate);
            continue;
        }
        anyMatch = true;
        // A source that fires this message rapidly keeps its entry until the
        // decay tick drops it, so every copy of a flush counts towards the
        // loop: a flush carries a whole 0.1 s of a loop's traffic, far more
        // than the few entries one message has. Normal thru counts once.
        const bool rapidFire = rapidFireHashes_.get().contains(SourceHashKey{candidate.sourceName, hash});
        if (rapidFire) kept.push_back(candidate);

        RouteKey route{candidate.sourceName, destName};
        work.routeCounts[route] += repeats;
        work.touchedRoutes = true;
        if (rapidFire) {
            fastLoopPath(work, route, hash, repeats);
            auto state = workRoutes_.find(route);
            if (state != workRoutes_.end() && state->second.isLoop) continue;  // marked loops are not refreshed
        } else {
            logLine("[PASSTHROUGH] " + candidate.sourceName + " \u2192 " + destName + " hash=" + hashText +
                        ": no rapid-fire on source, skipping loop check (normal MIDI Thru)",
                    SystemMapLogFile::loop);
        }
        auto& state = workRoutes_[route];
        state = RouteState{1.0, work.time, state.messageCount + repeats, state.isLoop};
        if (work.particles.size() < kMaxParticles) {
            if (!work.mediaNow) work.mediaNow = clock::mediaTimeNow();
            work.particles.push_back({UUID::random(), std::move(route), chipConfig(message), *work.mediaNow});
            work.touchedParticles = true;
        }
    }
    if (anyMatch) {
        work.touchedRecent = true;
        if (kept.empty()) {
            work.recent.erase(hash);
        } else {
            work.recent[hash] = std::move(kept);
        }
    }
}

void SystemMapState::fastLoopPath(DestBatch& work, const RouteKey& route, const MessageHash& hash,
                                  std::int64_t repeats) {
    const std::string& src = route.sourceEndpointName;
    const std::string& dst = route.destEndpointName;
    const std::string hashText = hash.text();
    const RouteHashKey key{route, hash};
    auto found = work.windows.find(key);
    CorrelationWindow window = found != work.windows.end() ? found->second : CorrelationWindow{0, work.time};

    double age = millisBetween(window.windowStart, work.time);
    if (age > kFastCorrelationWindowMillis) {
        logLine("[FAST LOOP] Route " + src + " \u2192 " + dst + " hash=" + hashText + ": window expired (" +
                    format("%.0f", age) + "ms > 250ms), reset count " + std::to_string(window.count) + " \u2192 0",
                SystemMapLogFile::loop);
        window = CorrelationWindow{0, work.time};
    }
    window.count += repeats;
    work.windows[key] = window;
    work.touchedWindows = true;
    age = millisBetween(window.windowStart, work.time);

    auto state = workRoutes_.find(route);
    const bool isLoop = state != workRoutes_.end() && state->second.isLoop;
    logLine("[FAST LOOP] Route " + src + " \u2192 " + dst + " hash=" + hashText +
                ": corr=" + std::to_string(window.count) + "/100 windowAge=" + format("%.0f", age) +
                "ms isLoop=" + flagText(isLoop) + " rapidFire=true",
            SystemMapLogFile::loop);
    if (window.count >= kFastCorrelationCount && !isLoop) {
        // A window that is 0 ms old gives an infinite rate, logged as such.
        const double rate =
            age > 0 ? static_cast<double>(window.count) / (age / 1000.0) : std::numeric_limits<double>::infinity();
        logLine("[FAST LOOP] *** THRESHOLD REACHED: " + src + " \u2192 " + dst + " hash=" + hashText +
                    " corr=" + std::to_string(window.count) + " rate=" + format("%.0f", rate) +
                    " msg/s rapidFire=true \u2192 calling confirmLoop",
                SystemMapLogFile::loop);
        // Copies: confirmLoop may change the maps these names live in.
        confirmLoop(std::string(src), std::string(dst), rate);
    }
}

}  // namespace qv
