// The two periodic ticks: decay (1/30 s) ages what the handlers write; rate
// (1 s) turns counts into rates, publishes the work copies, writes the rate
// and radar lines, ends dismissals and releases held loops.
#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/systemmap/SystemMapInternal.h"
#include "Quorvane/systemmap/SystemMapState.h"

namespace qv {

using namespace systemmap;

namespace {

// Highest count first; equal counts by name, so the lines are stable.
template <typename Map, typename Name>
std::vector<std::pair<std::string, std::int64_t>> byCount(const Map& counts, Name name) {
    // An empty map gives an empty vector, which the callers rely on to skip a line or print
    // "none". The key goes through name() first, so plain names and route keys come out as the
    // same kind of pair.
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(counts.size());
    for (const auto& [key, count] : counts) out.emplace_back(name(key), count);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return out;
}

// Joins at most limit items in the order given, so the caller must sort first: {a,3}, {b,1}, {c,1}
// with a limit of 2 gives "a=3, b=1". No items gives an empty string.
std::string countList(const std::vector<std::pair<std::string, std::int64_t>>& items, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
        if (i > 0) out += ", ";
        out += items[i].first + "=" + std::to_string(items[i].second);
    }
    return out;
}

std::string routeName(const RouteKey& k) {
    return k.sourceEndpointName + std::string(kArrow) + k.destEndpointName;
}

// One observed write of the work copy: assigned into the published map's own
// storage, and not at all when it is the same (at rest it mostly is).
template <typename Published, typename Map>
void publish(Published& published, const Map& work) {
    published.modify([&](Map& value) {
        if (!(value == work)) value = work;
    });
}

}  // namespace

// Only the heat fade depends on ticks, the number of steps this call stands for; all other ageing
// compares timestamps. Particles are timed on the media clock and the rest on the host clock, so
// the two readings must not be mixed.
void SystemMapState::decayTick(int ticks) {
    const double now = clock::mediaTimeNow();
    const clock::HostTime hostNow = clock::hostTimeNow();
    lastDecay_ = hostNow;
    // In place, and only when one has lived its time: a copy of the list
    // on each tick cost the watch more than its traffic.
    const auto expired = [now](const AnimatedParticle& p) { return now - p.spawnTime > kParticleLifetime; };
    // The read-only check comes first so that modify() is not entered on a tick where no particle
    // has expired.
    if (std::any_of(particles_.get().begin(), particles_.get().end(), expired))
        particles_.modify([&](std::vector<AnimatedParticle>& particles) {
            // Their route names' storage goes to the next entries and particles.
            for (auto& p : particles) {
                // Two names are added per particle, so room for both is needed before either is
                // moved. Once the store is full, further expired particles simply lose their names
                // with the erase below.
                if (!expired(p) || spareNames_.size() + 2 > kSpareNodes) continue;
                spareNames_.push_back(std::move(p.routeKey.sourceEndpointName));
                spareNames_.push_back(std::move(p.routeKey.destEndpointName));
            }
            // The names of these particles may already be moved out, which does no harm because
            // the predicate reads only spawnTime.
            std::erase_if(particles, expired);
        });
    // Raising to the number of ticks makes one late call fade as much as several prompt ones:
    // ticks = 3 gives 0.97^3, about 0.913.
    const double fade = std::pow(0.97, ticks);
    for (auto& [key, route] : workRoutes_) {
        route.heat *= fade;
        // Multiplying alone would leave a tiny remainder for a very long time, and the tests for
        // heat == 0 below need an exact zero. From 1.0, single ticks get there after 152 steps,
        // roughly five seconds.
        if (route.heat < 0.01) route.heat = 0;
    }

    // The held time lets most ticks skip the scan: nothing is looked at until that time is older
    // than the silence span. With no value there is no channel waiting to go silent.
    if (oldestActiveChannels_ && !kSpan<kChannelSilenceMillis>.withinOrAt(hostNow, *oldestActiveChannels_)) {
        std::optional<clock::HostTime> oldest;
        for (auto* activities : {&workSourceActivities_, &workDestActivities_}) {
            for (auto& [name, activity] : *activities) {
                if (!kSpan<kChannelSilenceMillis>.withinOrAt(hostNow, activity.lastActivityTime)) {
                    // Activity time is kept per endpoint, not per channel, so all its channels go
                    // dark together.
                    activity.channelActive = {};
                } else if (std::find(activity.channelActive.begin(), activity.channelActive.end(), true) !=
                               activity.channelActive.end() &&
                           (!oldest || activity.lastActivityTime < *oldest)) {
                    // Only endpoints that still have a lit channel count here. An idle one would
                    // otherwise keep an old time in play and bring the scan back for nothing. If
                    // none is lit, the result stays empty and scanning stops.
                    oldest = activity.lastActivityTime;
                }
            }
        }
        oldestActiveChannels_ = oldest;
    }

    if (!sourceRecent_.get().empty()) {
        sourceRecent_.modify([this, hostNow](RecentMap& recent) {
            for (auto it = recent.begin(); it != recent.end();) {
                eraseEntriesKeeping(it->second, spareNames_, [hostNow](const SourceEntry& e) {
                    return !kSpan<kRecentMillis>.within(hostNow, e.time);
                });
                // A source left without entries is removed as well, since the test at the end of
                // this tick asks whether the whole map is empty. The erase supplies the next
                // iterator, because the erased one can't be advanced.
                it = it->second.empty() ? eraseKeeping(recent, spareRecent_, it) : std::next(it);
            }
        });
    }

    if (!sourceLastArrival_.get().empty()) {
        // Both containers are changed in one step because an expired arrival takes its rapid-fire
        // key with it.
        inPlace(
            [this, hostNow](ArrivalMap& arrivals, std::unordered_set<SourceHashKey>& rapidFire) {
                const auto expired = [hostNow](const auto& arrival) {
                    return !kSpan<kArrivalMillis>.withinOrAt(hostNow, arrival.second);
                };
                // The few rapidly fired keys go with their arrivals: looked up
                // from their side, not each arrival in theirs.
                for (auto it = rapidFire.begin(); it != rapidFire.end();) {
                    // This pass must run before the arrivals are erased: it finds out whether a
                    // key has expired by looking up its arrival. With the arrival already gone the
                    // lookup would fail and the key would stay.
                    const auto arrival = arrivals.find(*it);
                    it = arrival != arrivals.end() && expired(*arrival) ? eraseKeeping(rapidFire, spareRapidFire_, it)
                                                                        : std::next(it);
                }
                for (auto it = arrivals.begin(); it != arrivals.end();)
                    it = expired(*it) ? eraseKeeping(arrivals, spareArrivals_, it) : std::next(it);
            },
            sourceLastArrival_, rapidFireHashes_);
    }

    bool anyHeat = false;
    for (auto& [key, route] : workRoutes_) {
        // A route keeps its loop mark while it has any heat and loses it on the tick that the fade
        // reaches zero.
        if (route.heat == 0 && route.isLoop) route.isLoop = false;
        anyHeat = anyHeat || route.heat != 0;
    }
    // Decay is declared finished only when no route has heat and no particles or recent entries
    // are left; one of these is enough to keep the flag as it is.
    if (!anyHeat && particles_.get().empty() && sourceRecent_.get().empty()) needsDecay_.set(false);
}

// The message counts gathered since the last call serve directly as per-second rates, which holds
// only while this runs once a second. They are read throughout and cleared near the end, so no
// step that needs them may move below the clearing.
void SystemMapState::rateTick() {
    const SystemMapLog::Batch lines;  // the tick's lines go to the writer together
    totalSourceThisSecond_.set(0);
    totalDestThisSecond_.set(0);
    const auto rateOf = [](const CountMap& counts, const std::string& name) {
        auto found = counts.find(name);
        // A name without a count gets 0, so an endpoint that fell quiet drops to zero instead of
        // keeping its last rate.
        return found != counts.end() ? static_cast<double>(found->second) : 0.0;
    };
    for (auto& [name, activity] : workSourceActivities_)
        activity.messagesPerSecond = rateOf(sourceMessageCounts_.get(), name);
    for (auto& [name, activity] : workDestActivities_)
        activity.messagesPerSecond = rateOf(destMessageCounts_.get(), name);
    // Publishing has to follow the two rate loops, or the published copies would show the previous
    // second's rates.
    publish(sourceActivities_, workSourceActivities_);
    publish(destActivities_, workDestActivities_);
    publish(routes_, workRoutes_);

    const auto identity = [](const std::string& s) { return s; };
    const auto sources = byCount(sourceMessageCounts_.get(), identity);
    const auto dests = byCount(destMessageCounts_.get(), identity);
    const auto routeCounts = byCount(routeMessageCounts_.get(), routeName);
    // Passing the full size as the limit lists every endpoint here, while the radar lines below
    // cut the same sorted lists to five. A second without traffic writes no rate line.
    if (!sources.empty()) logLine("[RATE] Source msg/s: " + countList(sources, sources.size()), SystemMapLogFile::loop);
    if (!dests.empty()) logLine("[RATE] Dest msg/s: " + countList(dests, dests.size()), SystemMapLogFile::loop);
    if (!routeCounts.empty())
        logLine("[RATE] Route msg/s: " + countList(routeCounts, routeCounts.size()), SystemMapLogFile::loop);

    std::vector<std::pair<RouteKey, RouteState>> active;
    for (const auto& [key, route] : workRoutes_)
        if (route.heat > 0.01) active.emplace_back(key, route);
    std::sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
        if (a.second.heat != b.second.heat) return a.second.heat > b.second.heat;
        return a.first < b.first;  // source name first, then destination
    });
    std::string topRoutes;
    for (std::size_t i = 0; i < active.size() && i < 5; ++i) {
        if (i > 0) topRoutes += ", ";
        topRoutes += routeName(active[i].first) + format(" heat=%.2f", active[i].second.heat) +
                     " msgs=" + std::to_string(active[i].second.messageCount);
    }
    const auto orNone = [](std::string s) { return s.empty() ? std::string("none") : s; };
    // The first three figures are numbers of distinct endpoints and routes counted this second,
    // not numbers of messages.
    logLine("[RADAR] srcEndpoints=" + std::to_string(sourceMessageCounts_.get().size()) +
                " destEndpoints=" + std::to_string(destMessageCounts_.get().size()) + " routeEndpoints=" +
                std::to_string(routeMessageCounts_.get().size()) + " activeRoutes=" + std::to_string(active.size()),
            SystemMapLogFile::radar);
    logLine("[RADAR] topSources: " + orNone(countList(sources, 5)), SystemMapLogFile::radar);
    logLine("[RADAR] topDests: " + orNone(countList(dests, 5)), SystemMapLogFile::radar);
    logLine("[RADAR] topRoutes: " + orNone(topRoutes), SystemMapLogFile::radar);

    const double now = clock::mediaTimeNow();
    auto dismissed = dismissedLoops_.get();
    for (auto it = dismissed.begin(); it != dismissed.end();) {
        if (now - it->second > kDismissSeconds) {
            logLine("[LOOP] Dismiss expired for: " + it->first, SystemMapLogFile::loop);
            it = dismissed.erase(it);
        } else {
            ++it;
        }
    }
    // Stored before the held loops are examined, because that loop reads dismissedLoops_ again: a
    // dismissal that ended on this tick no longer suppresses its loop.
    dismissedLoops_.set(std::move(dismissed));

    std::vector<LoopPath> kept;
    std::set<std::string> keptNames;
    auto seen = loopLastSeenAt_.get();
    const auto& muted = gateway_->mutedEndpoints();
    for (const auto& loop : heldLoops_.get()) {
        const std::string key = loop.key();
        // A dismissed loop is left out of the kept list at once, even if its endpoints are muted
        // or its hold time is still running.
        if (dismissedLoops_.get().contains(key)) continue;
        std::vector<std::string> stillMuted;
        for (const auto& e : loop.endpoints)
            if (muted.contains(e)) stillMuted.push_back(e);
        auto lastSeen = seen.find(key);
        // Muting outranks the timer: one muted endpoint is enough to hold the loop, however long
        // ago it was last seen.
        if (!stillMuted.empty()) {
            std::string list = "[";
            for (std::size_t i = 0; i < stillMuted.size(); ++i) list += (i > 0 ? ", \"" : "\"") + stillMuted[i] + "\"";
            logLine("[LOOP] Holding loop " + key + " \u2014 endpoints still muted: " + list + "]",
                    SystemMapLogFile::loop);
        } else if (lastSeen != seen.end() && now - lastSeen->second < kHoldSeconds) {
            // Truncated to whole seconds, so 4.7 s left is logged as 4 and the final second as 0.
            const auto remaining = static_cast<std::int64_t>(std::trunc(kHoldSeconds - (now - lastSeen->second)));
            logLine("[LOOP] Holding loop " + key + " \u2014 " + std::to_string(remaining) + "s remaining",
                    SystemMapLogFile::loop);
        } else {
            // A loop with no last-seen time is released too, but without the expiry line.
            if (lastSeen != seen.end()) {
                seen.erase(lastSeen);
                logLine("[LOOP] Hold expired for: " + key, SystemMapLogFile::loop);
            }
            continue;
        }
        kept.push_back(loop);
        keptNames.insert(loop.endpoints.begin(), loop.endpoints.end());
    }
    loopLastSeenAt_.set(std::move(seen));
    // Read before the lists are replaced, as the change line below needs the old size.
    const std::size_t before = detectedLoops_.get().size();
    heldLoops_.set(kept);
    // Held and detected loops both become the kept list, and the endpoint names are rebuilt from
    // it, so an endpoint shared by two loops stays until both are gone.
    detectedLoops_.set(kept);
    loopEndpoints_.set(std::move(keptNames));
    if (before != kept.size()) {
        logLine("[LOOP] === Loop state changed: " + std::to_string(before) + " \u2192 " + std::to_string(kept.size()) +
                    " active loops ===",
                SystemMapLogFile::loop);
    }

    sourceMessageCounts_.set({});
    destMessageCounts_.set({});
    routeMessageCounts_.set({});

    // A window past its 250 ms only restarts with its route's next copy of
    // that message; kept for ever, every distinct message a route once
    // carried would hold one. One over for a while is dropped (its next
    // copy starts a new one, as its restart would).
    const clock::HostTime hostNow = clock::hostTimeNow();
    const auto spent = [hostNow](const auto& entry) {
        return !kSpan<kSpentWindowMillis>.withinOrAt(hostNow, entry.second.windowStart);
    };
    const auto& windows = routeCorrelationWindow_.get();
    // Checked first so that modify() is entered only when at least one window is to be dropped.
    if (std::any_of(windows.begin(), windows.end(), spent))
        routeCorrelationWindow_.modify([&](WindowMap& w) {
            for (auto it = w.begin(); it != w.end();)
                it = spent(*it) ? eraseKeeping(w, spareWindows_, it) : std::next(it);
        });
}

}  // namespace qv
