/*
 * Keeps a capped message list, its capacity and a running count in three observables, and changes
 * them through those so that subscribers hear of it. Appending grows the list, raises the count
 * and then trims the front, in that order. Filtering rewrites the list alone, so the count can
 * exceed what is held.
 */
#include "Quorvane/midi/MIDIMessageHistory.h"

#include <algorithm>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "platform/defaults/Defaults.h"

namespace qv {

MIDIMessageHistory::MIDIMessageHistory() : MIDIMessageHistory(maxMessagesSetting(Defaults::standard().get())) {}

MIDIMessageHistory::MIDIMessageHistory(std::int64_t maxCount) : maxCount_(std::max<std::int64_t>(maxCount, 0)) {}

std::int64_t MIDIMessageHistory::maxMessagesSetting(const Defaults* defaults) {
    const auto stored = defaults ? defaults->integer("maxMessages") : std::nullopt;
    // A negative count is no capacity: treat it like any other unusable value.
    return stored && *stored >= 0 ? *stored : kDefaultMaxMessages;
}

void MIDIMessageHistory::setMaxCount(std::int64_t maxCount) {
    maxCount_.set(std::max<std::int64_t>(maxCount, 0));
}

void MIDIMessageHistory::setTotalAdded(std::int64_t totalAdded) {
    if (totalAdded != totalAdded_.get()) totalAdded_.set(totalAdded);
}

void MIDIMessageHistory::append(const std::vector<MessagePtr>& batch) {
    // In place: a long history is neither copied to grow nor to trim.
    messages_.modify([&](std::vector<MessagePtr>& list) { list.insert(list.end(), batch.begin(), batch.end()); });
    totalAdded_.set(totalAdded_.get() + static_cast<std::int64_t>(batch.size()));

    const auto cap = static_cast<std::size_t>(maxCount_.get());
    if (messages_.get().size() > cap) {
        // Skipped when the list fits, so such an append notifies list observers once, not twice.
        // With 999 held, 5 added and a cap of 1000, the first 4 go.
        messages_.modify([cap](std::vector<MessagePtr>& list) {
            list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(cap));
        });
    }
}

void MIDIMessageHistory::clear() {
    messages_.set({});
    // totalAdded_ notifies on every write, so this check keeps a second clear from reporting a
    // zero again.
    if (totalAdded_.get() != 0) totalAdded_.set(0);
}

void MIDIMessageHistory::retainMatching(const std::set<std::string, std::less<>>& allowedNames,
                                        const MIDIMessageFilter& filter, const std::optional<MPEZone>& lowerZone,
                                        const std::optional<MPEZone>& upperZone) {
    std::vector<MessagePtr> kept;
    for (const auto& m : messages_.get()) {
        const auto name = m->originatingEndpointName();
        // A message without an endpoint name is dropped, whatever allowedNames holds.
        if (name && allowedNames.contains(*name) && filter.accepts(*m, lowerZone, upperZone)) kept.push_back(m);
    }
    messages_.set(std::move(kept));
}

}  // namespace qv
