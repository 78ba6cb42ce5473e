// The source half of the system map: what arrives from source endpoints.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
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

std::vector<RepeatedVoice> systemmap::repeatedVoiceMessages(const std::vector<MessagePtr>& batch,
                                                            RunNames::NameOf nameOf,
                                                            const std::function<bool(const Message&)>& accepts) {
    std::vector<RepeatedVoice> found;
    // Keyed by the endpoint's place among the batch's few names and the three
    // bytes: no name is copied per message.
    std::vector<EndpointName> endpoints;
    std::unordered_map<std::uint64_t, std::size_t> index;
    EndpointName last;
    std::uint64_t endpoint = 0;
    bool named = false;
    for (const auto& message : batch) {
        const auto* voice = dynamic_cast<const VoiceMessage*>(message.get());
        if (!voice || !accepts(*message)) continue;
        if (!named || message->endpointName() != last) {
            last = message->endpointName();
            named = true;
            const auto at = std::find(endpoints.begin(), endpoints.end(), last);
            endpoint = static_cast<std::uint64_t>(at - endpoints.begin());
            if (at == endpoints.end()) endpoints.push_back(last);
        }
        const MessageHash hash{voice->statusByte(), voice->dataBytes()[0], voice->dataBytes()[1]};
        const std::uint64_t key =
            endpoint << 24 | std::uint64_t{hash.status} << 16 | std::uint64_t{hash.d1} << 8 | hash.d2;
        auto [at, fresh] = index.try_emplace(key, found.size());
        if (fresh) found.push_back({{}, hash, message, 0});
        ++found[at->second].count;
    }
    std::erase_if(found, [](const RepeatedVoice& r) { return r.count < 2; });
    std::stable_sort(found.begin(), found.end(),
                     [](const RepeatedVoice& a, const RepeatedVoice& b) { return a.count > b.count; });
    if (found.size() > kMaxRepeatedPerBatch) found.resize(kMaxRepeatedPerBatch);
    for (auto& r : found) r.endpoint = nameOf(*r.message);  // named only when kept
    return found;
}

void SystemMapState::countSourceRepeats(const std::vector<MessagePtr>& batch, clock::HostTime batchTime) {
    const auto repeated = repeatedVoiceMessages(
        batch, endpointNameOf, [this](const Message& m) { return filter_->accepts(m, std::nullopt, std::nullopt); });
    if (repeated.empty()) return;
    // What the destination side needs to see a loop: the source fires the
    // message rapidly (twice in one batch is 0 ms apart), and it sent it just now.
    inPlace(
        [&](ArrivalMap& lastArrival, std::unordered_set<SourceHashKey>& rapidFire, RecentMap& recent) {
            for (const auto& r : repeated) {
                SourceHashKey pair{r.endpoint, r.hash};
                rapidFire.insert(pair);
                lastArrival[pair] = batchTime;
                auto& list = recent[r.hash];
                if (list.size() < kMaxRecentSources) list.push_back({r.endpoint, batchTime});
            }
        },
        sourceLastArrival_, rapidFireHashes_, sourceRecent_);
}

bool SystemMapState::withinBudget(const std::vector<MessagePtr>& batch, RunNames& names, Observable<CountMap>& counts,
                                  Observable<std::int64_t>& total, const char* side) {
    counts.modify([&](CountMap& c) {
        for (const auto& message : batch) ++c[names(*message)];
    });
    const auto size = static_cast<std::int64_t>(batch.size());
    total.set(total.get() + size);
    if (total.get() <= kBudgetPerSecond) return true;
    // Once a second, as the budget is crossed: a line per batch would cost a flood its share.
    if (total.get() - size <= kBudgetPerSecond)
        logLine(std::string("[RATE LIMIT] ") + side + " budget exceeded: " + std::to_string(total.get()) +
                    "/500 \u2014 skipping " + std::to_string(size) + " msgs",
                SystemMapLogFile::loop);
    return false;
}

void SystemMapState::handleSourceMessage(const std::vector<MessagePtr>& batch) {
    if (RenderGate::isMainWindowOccluded.load()) return;
    markNeedsDecay();
    const clock::HostTime batchTime = gateway_->passTime().value_or(clock::hostTimeNow());

    // Counted before any filter, and kept even when the batch is over budget.
    RunNames names(endpointNameOf);
    if (!withinBudget(batch, names, sourceMessageCounts_, totalSourceThisSecond_, "Source")) {
        countSourceRepeats(batch, batchTime);
        return;
    }

    std::optional<std::unordered_set<std::string>> ownOutputs;  // read when first needed
    std::optional<double> mediaNow;
    // One write per observed field and batch: the fields change together.
    inPlace(
        [&](ArrivalMap& lastArrival, std::unordered_set<SourceHashKey>& rapidFire, RecentMap& recent,
            RouteCountMap& routeCounts, std::vector<AnimatedParticle>& particles) {
            for (const auto& message : batch) {
                if (!filter_->accepts(*message, std::nullopt, std::nullopt)) continue;
                const std::string& name = names(*message);
                EndpointActivity& activity = workSourceActivities_[name];
                activity.lastActivityTime = batchTime;
                const auto* voice = dynamic_cast<const VoiceMessage*>(message.get());
                if (!voice) continue;
                const std::uint8_t status = voice->statusByte();
                const auto [d1, d2] = voice->dataBytes();
                activity.channelActive[status & 0x0F] = true;
                auto& summaries = activity.lastMessages;
                if (summaries.size() >= EndpointActivity::kMaxSummaries)
                    summaries.erase(summaries.begin(),
                                    summaries.begin() + static_cast<std::ptrdiff_t>(
                                                            summaries.size() - EndpointActivity::kMaxSummaries + 1));
                summaries.push_back({UUID::random(), status, d1, d2, 3, batchTime});

                const MessageHash hash{status, d1, d2};
                SourceHashKey pair{name, hash};
                auto [arrival, first] = lastArrival.try_emplace(pair, batchTime);
                if (!first) {
                    if (millisBetween(batchTime, arrival->second) < kMatchMillis) rapidFire.insert(pair);
                    arrival->second = batchTime;
                }

                auto list = recent.find(hash);
                if (list == recent.end()) {
                    recent.emplace(hash, std::vector<SourceEntry>{{name, batchTime}});
                    continue;
                }
                if (!ownOutputs) {
                    ownOutputs.emplace();
                    if (virtualPortManager_)
                        for (const auto& output : virtualPortManager_->outputs()) ownOutputs->insert(output->name());
                }
                for (const auto& entry : list->second) {
                    if (entry.sourceName == name || millisBetween(batchTime, entry.time) >= kMatchMillis) continue;
                    // A route between one of our own outputs and another source points to the output.
                    RouteKey route = ownOutputs->contains(entry.sourceName) ? RouteKey{name, entry.sourceName}
                                                                            : RouteKey{entry.sourceName, name};
                    ++routeCounts[route];
                    auto& state = workRoutes_[route];
                    state = RouteState{1.0, batchTime, state.messageCount + 1, state.isLoop};
                    if (particles.size() < kMaxParticles) {
                        if (!mediaNow) mediaNow = clock::mediaTimeNow();
                        particles.push_back({UUID::random(), std::move(route), chipConfig(*voice), *mediaNow});
                    }
                }
                if (list->second.size() < kMaxRecentSources) list->second.push_back({name, batchTime});
            }
        },
        sourceLastArrival_, rapidFireHashes_, sourceRecent_, routeMessageCounts_, particles_);
}

}  // namespace qv
