// The destination half of the system map: what other programs send to
// listened destinations, matched against what sources sent just before, and
// the fast-loop count that, with a path back, confirms a feedback loop.
// Nothing here writes a log line per message: the watch runs behind every
// studio, and its cost must stay far below theirs.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/systemmap/SystemMapInternal.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

using namespace systemmap;

// A destination batch's time and the observed fields it changes in place.
struct SystemMapState::DestBatch {
    clock::HostTime time = 0;
    std::optional<double> mediaNow;
    RecentMap& recent;
    RouteCountMap& routeCounts;
    WindowMap& windows;
    std::vector<AnimatedParticle>& particles;
    // The entries of the route counted last (lastRoute_), while they stand:
    // a run of one destination's messages mostly comes by one route, and is
    // counted without hashing its names again. Nothing in a batch removes
    // entries but a confirmed loop, which forgets them.
    std::int64_t* lastCount = nullptr;
    RouteState* lastState = nullptr;
};

void SystemMapState::handleDestinationMessage(const std::vector<MessagePtr>& batch) {
    if (RenderGate::isMainWindowOccluded.load()) return;
    const SystemMapLog::Batch lines;  // a pass's lines go to the writer together
    markNeedsDecay();
    // Heard in a source pass: judged at its time, as the source side is.
    const clock::HostTime time = gateway_->passTime().value_or(clock::hostTimeNow());

    RepeatedVoices repeated;
    const auto* named =
        withinBudget(batch, *destinationNames_, destMessageCounts_, totalDestThisSecond_, "Dest", repeated);
    if (!named) {
        countDestinationRepeats(repeated, time);
        return;
    }
    const auto& names = *named;

    withDestBatch(time, [&](DestBatch& work) {
        // Looked up once per run of one destination's messages, and again
        // after a confirmed loop, which may change the map.
        std::optional<RunActivity> activities(std::in_place, workDestActivities_);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto& message = batch[i];
            if (!acceptedBy(*filter_, *message)) continue;
            const std::string& name = *names[i];
            EndpointActivity& activity = activities->of(names[i]);
            activity.lastActivityTime = work.time;
            const auto* voice = voiceOf(*message);
            if (!voice) continue;
            const std::uint8_t status = voice->statusByte();
            activity.channelActive[status & 0x0F] = true;
            noteActiveChannels(work.time);
            auto& summaries = activity.lastMessages;
            summaries.push_back({UUID::random(), status, voice->dataBytes()[0], voice->dataBytes()[1], 3, work.time});
            if (summaries.size() > EndpointActivity::kMaxSummaries)
                summaries.erase(summaries.begin(),
                                summaries.begin() +
                                    static_cast<std::ptrdiff_t>(summaries.size() - EndpointActivity::kMaxSummaries));
            if (correlateAtDestination(work, *voice, name)) activities.emplace(workDestActivities_);
        }
    });
}

template <typename Handle>
void SystemMapState::withDestBatch(clock::HostTime time, Handle&& handle) {
    inPlace(
        [&](RecentMap& recent, RouteCountMap& routeCounts, WindowMap& windows,
            std::vector<AnimatedParticle>& particles) {
            DestBatch work{time, std::nullopt, recent, routeCounts, windows, particles};
            handle(work);
        },
        sourceRecent_, routeMessageCounts_, routeCorrelationWindow_, particles_);
}

void SystemMapState::countDestinationRepeats(const RepeatedVoices& repeated, clock::HostTime time) {
    if (repeated.empty()) return;
    // Each repeated message is matched once and counts as often as it came.
    withDestBatch(time, [&](DestBatch& work) {
        // A destination that also sends the message itself (a bus echoing
        // what reaches it) is where a zero-delay loop shows: its repeats are
        // judged first, so such a loop is stopped before the copies it
        // spreads to other destinations are accounted.
        // Put in order by hand: std::stable_partition takes a buffer from the heap each time.
        std::array<const RepeatedVoice*, kMaxRepeatedPerBatch> order{};
        std::array<bool, kMaxRepeatedPerBatch> echoes{};
        std::size_t n = 0;
        for (const auto& r : repeated) {
            const auto list = work.recent.find(r.hash);
            echoes[n++] = list != work.recent.end() &&
                          std::any_of(list->second.begin(), list->second.end(),
                                      [&](const SourceEntry& e) { return e.sourceName == *r.endpoint; });
        }
        std::size_t placed = 0;
        for (const bool first : {true, false})
            for (std::size_t k = 0; k < n; ++k)
                if (echoes[k] == first) order[placed++] = &repeated.items[k];
        for (std::size_t k = 0; k < n; ++k)
            correlateAtDestination(work, static_cast<const VoiceMessage&>(*order[k]->message), *order[k]->endpoint,
                                   order[k]->count);
    });
}

bool SystemMapState::correlateAtDestination(DestBatch& work, const VoiceMessage& message, const std::string& destName,
                                            std::int64_t repeats) {
    const MessageHash hash{message.statusByte(), message.dataBytes()[0], message.dataBytes()[1]};
    auto list = work.recent.find(hash);
    if (list == work.recent.end()) return false;
    // Nothing below changes the candidates: they are read in place.
    const std::vector<SourceEntry>& candidates = list->second;
    const auto& rapidFireSet = rapidFireHashes_.get();
    const auto rapidFire = [&](const SourceEntry& candidate) {
        sourceKey_.sourceName.assign(candidate.sourceName);
        sourceKey_.hash = hash;
        return rapidFireSet.contains(sourceKey_);
    };
    const auto matches = [&](const SourceEntry& candidate) {
        return kSpan<kMatchMillis>.within(work.time, candidate.time);
    };
    bool anyTaken = false, confirmed = false;
    // The first 64 candidates taken, by place (a list holds kMaxRecentSources).
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        if (!matches(candidate)) continue;
        // A source that fires this message rapidly keeps its entry until the
        // decay tick drops it, so every copy of a flush counts: a flush
        // carries a whole 0.1 s of a loop's traffic, far more than the few
        // entries one message has. Normal thru counts once.
        const bool fast = rapidFire(candidate);
        anyTaken = anyTaken || !fast;
        if (!fast && i < 64) taken |= std::uint64_t{1} << i;

        RouteKey& route = routeKey_;
        route.sourceEndpointName.assign(candidate.sourceName);
        route.destEndpointName.assign(destName);
        if (!work.lastCount || route != lastRoute_) {
            lastRoute_ = route;
            work.lastCount = &work.routeCounts[route];
            work.lastState = nullptr;
        }
        *work.lastCount += repeats;
        if (fast && fastLoopPath(work, route, hash, repeats)) {
            confirmed = true;
            work.lastCount = nullptr;
            work.lastState = nullptr;
        }
        RouteState* state = work.lastState;
        bool added = false;
        if (!state) {
            const auto [at, inserted] = workRoutes_.try_emplace(route);
            state = &at->second;
            added = inserted;
            if (work.lastCount) work.lastState = state;  // beside the count's, which a confirmed loop forgot
        }
        if (fast && !added && state->isLoop) continue;  // marked loops are not refreshed
        *state = RouteState{1.0, work.time, state->messageCount + repeats, state->isLoop};
        if (work.particles.size() < kMaxParticles) {
            if (!work.mediaNow) work.mediaNow = clock::mediaTimeNow();
            work.particles.push_back(particleOn(route, chipConfig(message), *work.mediaNow, spareNames_));
        }
    }
    if (!anyTaken) return confirmed;
    // Asked of each entry once, in order.
    std::size_t at = 0;
    eraseEntriesKeeping(list->second, spareNames_, [&](const SourceEntry& c) {
        const std::size_t i = at++;
        return i < 64 ? (taken >> i & 1) != 0 : matches(c) && !rapidFire(c);
    });
    if (list->second.empty()) eraseKeeping(work.recent, spareRecent_, list);
    return confirmed;
}

bool SystemMapState::carriesTraffic(const std::string& from, const std::string& to) const {
    if (carriesTraffic_) return carriesTraffic_(from, to);
    if (!virtualPortManager_) return false;
    bool fromOwnInput = false, toOwnOutput = false;
    for (const auto& input : virtualPortManager_->inputs()) fromOwnInput = fromOwnInput || input->name() == from;
    for (const auto& output : virtualPortManager_->outputs()) toOwnOutput = toOwnOutput || output->name() == to;
    return fromOwnInput && toOwnOutput;
}

bool SystemMapState::pathComesBack(const DestBatch& work, const RouteKey& route, const MessageHash& hash) const {
    const std::string& src = route.sourceEndpointName;
    const std::string& dst = route.destEndpointName;
    // The watch cannot tell which way a route runs: a source and a
    // destination carrying one message at once may be a sender and its
    // receiver, or a bus and the echo of its input. Only a way back from the
    // destination to the source makes the repeats go round.
    if (src != dst) {
        const auto live = [&](clock::HostTime at) {
            return kSpan<kFastCorrelationWindowMillis>.withinOrAt(at, work.time);
        };
        auto back = work.windows.find(RouteHashKey{RouteKey{dst, src}, hash});
        if (back != work.windows.end() && back->second.count > 0 && live(back->second.windowStart)) return true;
        // Or seen the other way without being counted (a source's entries
        // are few): the destination's name sends the message too, and the
        // source's name receives it.
        const auto sent = sourceLastArrival_.get().find(SourceHashKey{dst, hash});
        const auto received = workDestActivities_.find(src);
        if (sent != sourceLastArrival_.get().end() && live(sent->second) && received != workDestActivities_.end() &&
            std::any_of(received->second.lastMessages.begin(), received->second.lastMessages.end(),
                        [&](const EndpointActivity::MessageSummary& m) {
                            return m.status == hash.status && m.data1 == hash.d1 && m.data2 == hash.d2 && live(m.time);
                        }))
            return true;
    }
    return carriesTraffic(dst, src);
}

bool SystemMapState::fastLoopPath(DestBatch& work, const RouteKey& route, const MessageHash& hash,
                                  std::int64_t repeats) {
    const std::string& src = route.sourceEndpointName;
    const std::string& dst = route.destEndpointName;
    // Looked up through a key kept for it: a name is copied only when a window begins.
    RouteHashKey& key = windowKey_;
    key.route.sourceEndpointName.assign(src);
    key.route.destEndpointName.assign(dst);
    key.hash = hash;
    auto found = work.windows.find(key);
    const bool fresh = found == work.windows.end();
    CorrelationWindow window = fresh ? CorrelationWindow{0, work.time} : found->second;

    // A window's start and end write no line: plain traffic that repeats
    // (a melody, a controller) starts and ends one with nearly every copy.
    // The lines below, written once per window, say what was decided.
    double age = millisBetween(window.windowStart, work.time);
    if (!fresh && age > kFastCorrelationWindowMillis) window = CorrelationWindow{0, work.time};
    window.count += repeats;
    if (fresh)
        insertReusing(work.windows, spareWindows_, key) = window;
    else
        found->second = window;
    age = millisBetween(window.windowStart, work.time);

    auto state = workRoutes_.find(route);
    const bool isLoop = state != workRoutes_.end() && state->second.isLoop;
    if (window.count < kFastCorrelationCount || isLoop) return false;
    // The lines are written as the count first reaches the threshold in a window.
    const bool reached = window.count - repeats < kFastCorrelationCount;
    if (!pathComesBack(work, route, hash)) {
        if (reached)
            logLine("[FAST LOOP] " + src + " \u2192 " + dst + " hash=" + hash.text() + " corr=" +
                        std::to_string(window.count) + " windowAge=" + format("%.0f", age) + "ms: nothing takes " +
                        dst + " back to " + src + ", so the repeats do not multiply (a pass-through, not a loop)",
                    SystemMapLogFile::loop);
        return false;
    }
    // A window that is 0 ms old gives an infinite rate, logged as such.
    const double rate =
        age > 0 ? static_cast<double>(window.count) / (age / 1000.0) : std::numeric_limits<double>::infinity();
    // Its line is written once the loop is stopped.
    const ThresholdReached at{clock::mediaTimeNow(), hash, window.count};
    // Copies: confirmLoop may change the maps these names live in.
    confirmLoop(std::string(src), std::string(dst), rate, &at);
    return true;
}

}  // namespace qv
