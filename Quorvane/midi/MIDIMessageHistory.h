// MIDIMessageHistory: the bounded list of monitored messages one activity tab
// keeps, oldest first. An observable model of the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvaneCore/MPEZone.h"
#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"

namespace qv {

class Defaults;
class MIDIMessageFilter;

class MIDIMessageHistory {
public:
    static constexpr std::int64_t kDefaultMaxMessages = 1000;

    // Empty, with the capacity read from the standard user defaults.
    MIDIMessageHistory();
    // Empty, with the given capacity (negative reads as 0).
    explicit MIDIMessageHistory(std::int64_t maxCount);
    static std::shared_ptr<MIDIMessageHistory> create() { return std::make_shared<MIDIMessageHistory>(); }
    MIDIMessageHistory(const MIDIMessageHistory&) = delete;
    MIDIMessageHistory& operator=(const MIDIMessageHistory&) = delete;

    // The capacity setting `maxMessages`: its integer value when that is 0 or
    // more, else (absent, not an integer, negative) 1000.
    static std::int64_t maxMessagesSetting(const Defaults* defaults);

    const std::vector<MessagePtr>& messages() const { return messages_.get(); }
    std::int64_t maxCount() const { return maxCount_.get(); }
    std::int64_t totalAdded() const { return totalAdded_.get(); }

    // Writing the value a field holds notifies nobody. A lower capacity takes
    // effect at the next append; a negative one is 0.
    void setMaxCount(std::int64_t maxCount);
    void setTotalAdded(std::int64_t totalAdded);

    [[nodiscard]] Subscription observeMessages(std::function<void(const std::vector<MessagePtr>&)> observer) {
        return messages_.subscribe(std::move(observer));
    }
    [[nodiscard]] Subscription observeMaxCount(std::function<void(const std::int64_t&)> observer) {
        return maxCount_.subscribe(std::move(observer));
    }
    [[nodiscard]] Subscription observeTotalAdded(std::function<void(const std::int64_t&)> observer) {
        return totalAdded_.subscribe(std::move(observer));
    }

    // Adds batch at the end, counts it, then drops the oldest beyond maxCount.
    // Observers see each step; an empty batch still notifies messages and totalAdded.
    void append(const std::vector<MessagePtr>& batch);
    // Empties messages and zeroes totalAdded.
    void clear();
    // Keeps, in one change, the messages from an endpoint named in allowedNames
    // that filter accepts with the given zones.
    void retainMatching(const std::set<std::string, std::less<>>& allowedNames, const MIDIMessageFilter& filter,
                        const std::optional<MPEZone>& lowerZone, const std::optional<MPEZone>& upperZone);

private:
    ObservableList<MessagePtr> messages_;
    Observable<std::int64_t> maxCount_;
    // Notifies on every write: append reports even an empty batch.
    BasicObservable<std::int64_t, true> totalAdded_{0};
};

}  // namespace qv
