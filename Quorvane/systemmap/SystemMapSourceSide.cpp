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
    std::unordered_map<SourceHashKey, std::size_t> index;
    RunNames names(nameOf);
    for (const auto& message : batch) {
        const auto* voice = dynamic_cast<const VoiceMessage*>(message.get());
        if (!voice || !accepts(*message)) continue;
        const std::string& name = names(*message);
        const MessageHash hash{voice->statusByte(), voice->dataBytes()[0], voice->dataBytes()[1]};
        auto [at, fresh] = index.try_emplace(SourceHashKey{name, hash}, found.size());
        if (fresh) found.push_back({name, hash, message, 0});
        ++found[at->second].count;
    }
    std::erase_if(found, [](const RepeatedVoice& r) { return r.count < 2; });
    std::stable_sort(found.begin(), found.end(),
                     [](const RepeatedVoice& a, const RepeatedVoice& b) { return a.count > b.count; });
    if (found.size() > kMaxRepeatedPerBatch) found.resize(kMaxRepeatedPerBatch);
    return found;
}

void SystemMapState::countSourceRepeats(const std::vector<MessagePtr>& batch, clock::HostTime batchTime) {
    const auto repeated = repeatedVoiceMessages(batch, endpointNameOf, [this](const Message& m) {
        return filter_->accepts(m, std::nullopt, std::nullopt);
    });
    if (repeated.empty()) return;
    // What the destination side needs to see a loop: the source fires the
    // message rapidly (twice in one batch is 0 ms apart), and it sent it just now.
    auto lastArrival = sourceLastArrival_.get();
    auto rapidFire = rapidFireHashes_.get();
    auto recent = sourceRecent_.get();
    bool touchedRecent = false;
    for (const auto& r : repeated) {
        SourceHashKey pair{r.endpoint, r.hash};
        rapidFire.insert(pair);
        lastArrival[pair] = batchTime;
        auto& list = recent[r.hash];
        if (list.size() < kMaxRecentSources) {
            list.push_back({r.endpoint, batchTime});
            touchedRecent = true;
        }
    }
    sourceLastArrival_.set(std::move(lastArrival));
    rapidFireHashes_.set(std::move(rapidFire));
    if (touchedRecent) sourceRecent_.set(std::move(recent));
}

void SystemMapState::handleSourceMessage(const std::vector<MessagePtr>& batch) {
    if (RenderGate::isMainWindowOccluded.load()) return;
    markNeedsDecay();
    const clock::HostTime batchTime = gateway_->passTime().value_or(clock::hostTimeNow());

    // Counted before any filter, and kept even when the batch is over budget.
    RunNames names(endpointNameOf);
    auto counts = sourceMessageCounts_.get();
    for (const auto& message : batch) ++counts[names(*message)];
    sourceMessageCounts_.set(std::move(counts));
    const auto size = static_cast<std::int64_t>(batch.size());
    const std::int64_t total = totalSourceThisSecond_.get() + size;
    totalSourceThisSecond_.set(total);
    if (total > kBudgetPerSecond) {
        // Once a second, as the budget is crossed: a line per batch would cost a flood its share.
        if (total - size <= kBudgetPerSecond)
            logLine("[RATE LIMIT] Source budget exceeded: " + std::to_string(total) + "/500 \u2014 skipping " +
                        std::to_string(batch.size()) + " msgs",
                    SystemMapLogFile::loop);
        countSourceRepeats(batch, batchTime);
        return;
    }

    // One write per observed field and batch: the fields change together.
    auto lastArrival = sourceLastArrival_.get();
    auto rapidFire = rapidFireHashes_.get();
    auto recent = sourceRecent_.get();
    auto routeCounts = routeMessageCounts_.get();
    auto particles = particles_.get();
    bool touchedRecent = false, touchedRoutes = false, touchedParticles = false;
    std::optional<std::unordered_set<std::string>> ownOutputs;  // read when first needed
    std::optional<double> mediaNow;

    for (const auto& message : batch) {
        if (!filter_->accepts(*message, std::nullopt, std::nullopt)) continue;
        const std::string& name = names(*message);
        EndpointActivity& activity = workSourceActivities_[name];

        if (const auto* voice = dynamic_cast<const VoiceMessage*>(message.get())) {
            const std::uint8_t status = voice->statusByte();
            const auto [d1, d2] = voice->dataBytes();
            activity.channelActive[status & 0x0F] = true;
            auto& summaries = activity.lastMessages;
            if (summaries.size() >= EndpointActivity::kMaxSummaries)
                summaries.erase(summaries.begin(),
                                summaries.begin() + static_cast<std::ptrdiff_t>(summaries.size() -
                                                                                EndpointActivity::kMaxSummaries + 1));
            summaries.push_back({UUID::random(), status, d1, d2, 3, batchTime});

            const MessageHash hash{status, d1, d2};
            SourceHashKey pair{name, hash};
            if (auto prev = lastArrival.find(pair);
                prev != lastArrival.end() && millisBetween(batchTime, prev->second) < kMatchMillis) {
                rapidFire.insert(pair);
            }
            lastArrival[pair] = batchTime;

            auto list = recent.find(hash);
            if (list != recent.end()) {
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
                    touchedRoutes = true;
                    auto& state = workRoutes_[route];
                    state = RouteState{1.0, batchTime, state.messageCount + 1, state.isLoop};
                    if (particles.size() < kMaxParticles) {
                        if (!mediaNow) mediaNow = clock::mediaTimeNow();
                        particles.push_back({UUID::random(), std::move(route), chipConfig(*voice), *mediaNow});
                        touchedParticles = true;
                    }
                }
            }
            if (list == recent.end()) {
                recent.emplace(hash, std::vector<SourceEntry>{{name, batchTime}});
                touchedRecent = true;
            } else if (list->second.size() < kMaxRecentSources) {
                list->second.push_back({name, batchTime});
                touchedRecent = true;
            }
        }
        activity.lastActivityTime = batchTime;
    }

    sourceLastArrival_.set(std::move(lastArrival));
    rapidFireHashes_.set(std::move(rapidFire));
    if (touchedRecent) sourceRecent_.set(std::move(recent));
    if (touchedRoutes) routeMessageCounts_.set(std::move(routeCounts));
    if (touchedParticles) particles_.set(std::move(particles));
}

}  // namespace qv
