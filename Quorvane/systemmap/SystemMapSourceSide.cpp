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

RepeatedVoices RunNames::repeatsOf(const std::vector<MessagePtr>& batch) {
    // Counted in an open-addressed table keyed by the endpoint's place among
    // the batch's few names and the three bytes: one probe per message and
    // nothing sorted per message, so a loop's flood of tens of thousands is
    // folded at once; nothing is allocated once the table has grown, and no
    // name is copied.
    struct Slot {
        std::uint64_t key;
        std::uint32_t first;  // place in the batch of the first copy
        std::uint32_t count;  // 0: free
    };
    thread_local std::vector<Slot> table(64);
    thread_local std::vector<std::uint32_t> used;  // the slots taken, freed again below
    used.clear();
    const auto slotOf = [](std::uint64_t key, std::size_t mask) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    };
    const auto insert = [&](std::uint64_t key, std::uint32_t first, std::uint32_t count) -> Slot& {
        const std::size_t mask = table.size() - 1;
        std::size_t at = slotOf(key, mask);
        while (table[at].count != 0 && table[at].key != key) at = (at + 1) & mask;
        Slot& slot = table[at];
        if (slot.count == 0) {
            slot = {key, first, 0};
            used.push_back(static_cast<std::uint32_t>(at));
        }
        slot.count += count;
        return slot;
    };
    const auto grow = [&] {
        std::vector<Slot> taken;
        taken.reserve(used.size());
        for (const auto at : used) {
            taken.push_back(table[at]);
            table[at].count = 0;
        }
        used.clear();
        table.assign(table.size() * 2, Slot{0, 0, 0});
        for (const auto& slot : taken) insert(slot.key, slot.first, slot.count);
    };
    // The last two keys and their slots: a loop's note and its note-off
    // take turns, and are counted without a probe.
    std::uint64_t lastKey = ~std::uint64_t{0}, otherKey = ~std::uint64_t{0};
    std::size_t lastAt = 0, otherAt = 0;
    thread_local std::vector<const std::string*> firstNames;  // of each slot's first copy, by place in `used`
    firstNames.clear();
    walk(batch, [&](std::size_t i, const Message& message, const std::string* name, std::size_t endpoint) {
        const auto* voice = voiceOf(message);
        if (!voice) return;
        const std::uint64_t key = std::uint64_t{endpoint} << 24 | std::uint64_t{voice->statusByte()} << 16 |
                                  std::uint64_t{voice->dataBytes()[0]} << 8 | voice->dataBytes()[1];
        if (key == lastKey) {
            ++table[lastAt].count;
            return;
        }
        if (key == otherKey) {
            ++table[otherAt].count;
            std::swap(lastKey, otherKey);
            std::swap(lastAt, otherAt);
            return;
        }
        // A grow moves every slot: the last key's is probed for again when it comes.
        const bool grows = (used.size() + 1) * 2 > table.size();
        if (grows) grow();
        const std::size_t taken = used.size();
        Slot& slot = insert(key, static_cast<std::uint32_t>(i), 1);
        if (used.size() > taken) firstNames.push_back(name);
        otherKey = grows ? ~std::uint64_t{0} : lastKey;
        otherAt = lastAt;
        lastKey = key;
        lastAt = static_cast<std::size_t>(&slot - table.data());
    });
    struct Repeat {
        std::size_t first;
        std::int64_t count;
        const std::string* name;
    };
    thread_local std::vector<Repeat> repeats;
    repeats.clear();
    for (std::size_t k = 0; k < used.size(); ++k) {
        Slot& slot = table[used[k]];
        if (slot.count >= 2) repeats.push_back({slot.first, static_cast<std::int64_t>(slot.count), firstNames[k]});
        slot.count = 0;
    }
    used.clear();
    const auto before = [](const Repeat& a, const Repeat& b) {
        return a.count != b.count ? a.count > b.count : a.first < b.first;
    };
    if (repeats.size() > kMaxRepeatedPerBatch) {
        std::partial_sort(repeats.begin(), repeats.begin() + kMaxRepeatedPerBatch, repeats.end(), before);
        repeats.resize(kMaxRepeatedPerBatch);
    } else {
        std::sort(repeats.begin(), repeats.end(), before);
    }
    RepeatedVoices found;
    for (const auto& repeat : repeats) {
        const auto& voice = static_cast<const VoiceMessage&>(*batch[repeat.first]);
        found.items[found.count++] = {repeat.name,
                                      MessageHash{voice.statusByte(), voice.dataBytes()[0], voice.dataBytes()[1]},
                                      &voice, repeat.count};
    }
    return found;
}

void SystemMapState::countSourceRepeats(const RepeatedVoices& repeated, clock::HostTime batchTime) {
    if (repeated.empty()) return;
    // What the destination side needs to see a loop: the source fires the
    // message rapidly (twice in one batch is 0 ms apart), and it sent it just now.
    inPlace(
        [&](ArrivalMap& lastArrival, std::unordered_set<SourceHashKey>& rapidFire, RecentMap& recent) {
            for (const auto& r : repeated) {
                sourceKey_.sourceName.assign(*r.endpoint);
                sourceKey_.hash = r.hash;
                addReusing(rapidFire, spareRapidFire_, sourceKey_);
                placeReusing(lastArrival, spareArrivals_, sourceKey_).first->second = batchTime;
                const auto [found, added] = placeReusing(recent, spareRecent_, r.hash);
                auto& list = found->second;
                if (added) list.clear();
                if (list.size() < kMaxRecentSources) list.push_back({reusedName(spareNames_, *r.endpoint), batchTime});
            }
        },
        sourceLastArrival_, rapidFireHashes_, sourceRecent_);
}

const std::vector<const std::string*>* SystemMapState::withinBudget(const std::vector<MessagePtr>& batch,
                                                                    RunNames& names, Observable<CountMap>& counts,
                                                                    Observable<std::int64_t>& total, const char* side,
                                                                    RepeatedVoices& repeats) {
    const auto size = static_cast<std::int64_t>(batch.size());
    total.set(total.get() + size);
    const bool within = total.get() <= kBudgetPerSecond;
    // Once a second, as the budget is crossed: a line per batch would cost a flood its share.
    if (!within && total.get() - size <= kBudgetPerSecond)
        logLine(std::string("[RATE LIMIT] ") + side + " budget exceeded: " + std::to_string(total.get()) +
                    "/500 \u2014 skipping " + std::to_string(size) + " msgs",
                SystemMapLogFile::loop);
    const std::vector<const std::string*>* named = nullptr;
    if (within) {
        named = &names.of(batch);
    } else {
        repeats = names.repeatsOf(batch);
    }
    // A run of one endpoint's messages (a drain gathers them so) is one count.
    counts.modify([&](CountMap& c) {
        for (const auto& run : names.runs()) c[*run.name] += run.count;
    });
    return named;
}

void SystemMapState::handleSourceMessage(const std::vector<MessagePtr>& batch) {
    if (RenderGate::isMainWindowOccluded.load()) return;
    const SystemMapLog::Batch lines;  // a pass's lines go to the writer together
    // First, as the decay timer would have fired before this pass: what
    // the last pass left is pruned before this one adds its own.
    decayWithSourcePass();
    markNeedsDecay();
    const clock::HostTime batchTime = gateway_->passTime().value_or(clock::hostTimeNow());

    // Counted before any filter, and kept even when the batch is over budget.
    RepeatedVoices repeated;
    const auto* named =
        withinBudget(batch, *sourceNames_, sourceMessageCounts_, totalSourceThisSecond_, "Source", repeated);
    if (!named) {
        countSourceRepeats(repeated, batchTime);
        return;
    }
    const auto& names = *named;

    // The program's own outputs are few: looked through, not gathered into a set per batch.
    const auto isOwnOutput = [this](const std::string& name) {
        if (!virtualPortManager_) return false;
        const auto& outputs = virtualPortManager_->outputs();
        return std::any_of(outputs.begin(), outputs.end(), [&](const auto& output) { return output->name() == name; });
    };
    RunActivity activities(workSourceActivities_);
    // The key's name is set once per run of one endpoint's messages.
    const std::string* keyName = nullptr;
    std::optional<double> mediaNow;
    // One write per observed field and batch: the fields change together.
    inPlace(
        [&](ArrivalMap& lastArrival, std::unordered_set<SourceHashKey>& rapidFire, RecentMap& recent,
            RouteCountMap& routeCounts, std::vector<AnimatedParticle>& particles) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const auto& message = batch[i];
                if (!acceptedBy(*filter_, *message)) continue;
                const std::string& name = *names[i];
                EndpointActivity& activity = activities.of(names[i]);
                activity.lastActivityTime = batchTime;
                const auto* voice = voiceOf(*message);
                if (!voice) continue;
                const std::uint8_t status = voice->statusByte();
                const auto [d1, d2] = voice->dataBytes();
                activity.channelActive[status & 0x0F] = true;
                noteActiveChannels(batchTime);
                auto& summaries = activity.lastMessages;
                if (summaries.size() >= EndpointActivity::kMaxSummaries)
                    summaries.erase(summaries.begin(),
                                    summaries.begin() + static_cast<std::ptrdiff_t>(
                                                            summaries.size() - EndpointActivity::kMaxSummaries + 1));
                summaries.push_back({UUID::random(), status, d1, d2, 3, batchTime});

                const MessageHash hash{status, d1, d2};
                if (names[i] != keyName) {
                    sourceKey_.sourceName.assign(name);
                    keyName = names[i];
                }
                sourceKey_.hash = hash;
                const auto [arrival, arrived] = placeReusing(lastArrival, spareArrivals_, sourceKey_);
                if (!arrived && kSpan<kMatchMillis>.within(batchTime, arrival->second))
                    addReusing(rapidFire, spareRapidFire_, sourceKey_);
                arrival->second = batchTime;

                const auto [list, added] = placeReusing(recent, spareRecent_, hash);
                if (added) {
                    auto& entries = list->second;
                    entries.clear();
                    entries.emplace_back(reusedName(spareNames_, name), batchTime);
                    continue;
                }
                for (const auto& entry : list->second) {
                    if (entry.sourceName == name || !kSpan<kMatchMillis>.within(batchTime, entry.time)) continue;
                    // A route between one of our own outputs and another source points to the output.
                    // Looked up through a key kept for it: a name is copied only when a route begins.
                    RouteKey& route = routeKey_;
                    const bool toOwnOutput = isOwnOutput(entry.sourceName);
                    route.sourceEndpointName.assign(toOwnOutput ? name : entry.sourceName);
                    route.destEndpointName.assign(toOwnOutput ? entry.sourceName : name);
                    ++routeCounts[route];
                    auto& state = workRoutes_[route];
                    state = RouteState{1.0, batchTime, state.messageCount + 1, state.isLoop};
                    if (particles.size() < kMaxParticles) {
                        if (!mediaNow) mediaNow = clock::mediaTimeNow();
                        particles.push_back(particleOn(route, chipConfig(*voice), *mediaNow, spareNames_));
                    }
                }
                if (list->second.size() < kMaxRecentSources)
                    list->second.emplace_back(reusedName(spareNames_, name), batchTime);
            }
        },
        sourceLastArrival_, rapidFireHashes_, sourceRecent_, routeMessageCounts_, particles_);
}

}  // namespace qv
