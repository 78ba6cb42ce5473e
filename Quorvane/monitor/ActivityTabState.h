// ActivityTabState: the observable model of one activity tab: what it
// monitors (sources, listened destinations, own virtual inputs), how it
// filters and shows the traffic, the traffic itself (pending batches, the
// history, the displayed messages, the per-endpoint dashboard) and the
// table's selection. It owns the tab's pipeline and makes it on first use.
//
// Main thread only. Traffic is attributed by name: a listened destination's
// messages carry its display name followed by " →"; the allowed-names set,
// cached until a selection changes, bridges selected IDs and names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDISourceInfo.h"
#include "Quorvane/monitor/ActivityViewMode.h"
#include "QuorvaneCore/Message.h"
#include "platform/base/Observable.h"

namespace qv {

class ActivityTabRuntime;
class EndpointDashboardManager;
class MIDIChannelDashboardState;
class MIDIMessageFilter;
class MIDIMessageHistory;

class ActivityTabState : public std::enable_shared_from_this<ActivityTabState> {
    struct Token {};

public:
    // A space and U+2192 after a listened destination's display name.
    static constexpr std::string_view kListenerSuffix = " \u2192";

    enum class Property {
        displayedMessages,
        selectedSources,
        selectedListenerDestinations,
        selectedVirtualInputNames,
        autoSelectNewEndpoints,
        selectedMessageIDs,
        cachedSelectedMessages,
        isPaused,
        viewMode,
        showTable,
        showDashboard,
        dashboardState,
        needsDisplayRefresh,
        pendingMessages,
        cachedAllowedNames,
    };

    using IDSet = std::set<std::int32_t>;
    using NameSet = std::set<std::string, std::less<>>;
    using MessageIDSet = std::set<const Message*>;
    using Batch = std::vector<MessagePtr>;
    using Batches = std::vector<Batch>;

    // A tab whose history takes its capacity from the `maxMessages` setting.
    static std::shared_ptr<ActivityTabState> create();
    // A tab whose history keeps at most maxMessages.
    static std::shared_ptr<ActivityTabState> create(std::int64_t maxMessages);
    ActivityTabState(Token, std::shared_ptr<MIDIMessageHistory> history);
    ~ActivityTabState();
    ActivityTabState(const ActivityTabState&) = delete;
    ActivityTabState& operator=(const ActivityTabState&) = delete;

    // Called with the property after each notifying write.
    [[nodiscard]] Subscription observe(std::function<void(Property)> observer) {
        return changes_.subscribe(std::move(observer));
    }

    // Made with the state and never replaced; they notify on their own.
    MIDIMessageFilter& filter() const { return *filter_; }
    MIDIMessageHistory& history() const { return *history_; }
    EndpointDashboardManager& endpointDashboard() const { return *endpointDashboard_; }
    const std::shared_ptr<EndpointDashboardManager>& endpointDashboardPtr() const { return endpointDashboard_; }

    // The tab's pipeline, made (stopped) on first use; making it notifies nobody.
    ActivityTabRuntime& runtime();
    bool hasRuntime() const { return runtime_ != nullptr; }

    // What the table shows: the history's list as of the last display tick.
    // The list is shared with the history rather than copied, so a tick costs
    // nothing per shown row; read it again after each notification.
    const std::vector<MessagePtr>& displayedMessages() const;
    // Shows the history's current list; notifies every time.
    void publishDisplayedMessages();
    // Shows nothing; notifies every time.
    void clearDisplayedMessages();

    // The selection setters store an equal set silently, yet always clear the
    // allowed-names cache and ask for a re-filter at the next display tick.
    const IDSet& selectedSources() const { return selectedSources_; }
    void setSelectedSources(IDSet ids);
    const IDSet& selectedListenerDestinations() const { return selectedListenerDestinations_; }
    void setSelectedListenerDestinations(IDSet ids);
    const NameSet& selectedVirtualInputNames() const { return selectedVirtualInputNames_; }
    void setSelectedVirtualInputNames(NameSet names);

    bool autoSelectNewEndpoints() const { return autoSelectNewEndpoints_; }
    void setAutoSelectNewEndpoints(bool value);
    const MessageIDSet& selectedMessageIDs() const { return selectedMessageIDs_; }
    void setSelectedMessageIDs(MessageIDSet ids);
    const std::vector<MessagePtr>& cachedSelectedMessages() const { return cachedSelectedMessages_; }
    void setCachedSelectedMessages(std::vector<MessagePtr> messages);
    // Mirrors the tab's disabled flag; the pipeline never reads it.
    bool isPaused() const { return isPaused_; }
    void setIsPaused(bool value);
    ActivityViewMode viewMode() const { return viewMode_; }
    void setViewMode(ActivityViewMode mode);
    bool showTable() const { return showTable_; }
    void setShowTable(bool value);
    bool showDashboard() const { return showDashboard_; }
    void setShowDashboard(bool value);
    // An optional per-channel dashboard; none unless a caller attaches one.
    const std::shared_ptr<MIDIChannelDashboardState>& dashboardState() const { return dashboardState_; }
    void setDashboardState(std::shared_ptr<MIDIChannelDashboardState> state);
    // The history must be re-filtered at the next display tick.
    bool needsDisplayRefresh() const { return needsDisplayRefresh_; }
    void setNeedsDisplayRefresh(bool value);

    // Batches waiting for the next display tick, oldest first.
    const Batches& pendingMessages() const { return pendingMessages_; }
    // Messages in all pending batches.
    std::size_t pendingMessageCount() const { return pendingCount_; }
    // One observable change each.
    void appendPendingBatch(Batch batch);
    void dropOldestPendingBatch();
    // Moves the batches into out (cleared first) and empties the queue; both
    // keep their storage, so steady traffic does not reallocate.
    void takePendingMessages(Batches& out);

    const std::optional<NameSet>& cachedAllowedNames() const { return cachedAllowedNames_; }
    // The names of the selected sources, of the selected destinations with
    // the listener suffix, and the selected virtual input names. Served from
    // the cache while it holds a set, whatever lists are passed.
    const NameSet& allowedEndpointNames(const std::vector<MIDISourceInfo>& sources,
                                        const std::vector<MIDIDestinationInfo>& destinations);
    void invalidateAllowedNamesCache();

    // Endpoints that went away while selected: their rows stay in the history
    // (a sender that quits is not the user's choice) until the tab is cleared,
    // the user toggles an endpoint of that name, or the rows left the history.
    const NameSet& departedEndpointNames() const { return departedEndpointNames_; }
    void addDepartedEndpointNames(const NameSet& names);
    void forgetDepartedEndpointName(std::string_view name);
    // Forgets the departed names none of the history's rows carry: a name is
    // kept only while it has rows to keep, so programs that come and go do
    // not grow the tab without bound.
    void trimDepartedEndpointNames();
    // The allowed names and the departed ones: what the history keeps.
    NameSet retainedEndpointNames(const std::vector<MIDISourceInfo>& sources,
                                  const std::vector<MIDIDestinationInfo>& destinations);

    // Selects every source but the left-out ones, every destination and the
    // given virtual input names, and turns automatic selection on.
    void selectAllEndpoints(const std::vector<MIDISourceInfo>& sources,
                            const std::vector<MIDIDestinationInfo>& destinations,
                            const std::vector<std::string>& virtualInputNames, const IDSet& leftOutSources);
    // Selected external sources + selected external destinations + selected
    // virtual input names + selected own virtual outputs.
    std::int64_t monitoredEndpointCount(const IDSet& externalSources, const IDSet& externalDestinations,
                                        const IDSet& ownVirtualOutputs) const;
    // Empties the history, the pending queue, the table selection, the
    // displayed messages, both dashboards, the departed names and the counts
    // below; selection and filter stay.
    void clearMessages();

    // Messages the table never got or no longer holds, so that it can say
    // so: left out by the gateway's flood control, dropped as the oldest
    // beyond the history's capacity (or the queue's while the table is
    // hidden), and lost before the tab's input read them (the MIDI layer
    // dropped them while the program read too slowly).
    std::int64_t skippedInFlood() const { return skippedInFlood_; }
    std::int64_t droppedOverCapacity() const { return droppedOverCapacity_; }
    std::int64_t lostOnInput() const { return lostOnInput_; }
    void addSkippedInFlood(std::int64_t n) { skippedInFlood_ += n; }
    void addDroppedOverCapacity(std::int64_t n) { droppedOverCapacity_ += n; }
    void addLostOnInput(std::int64_t n) { lostOnInput_ += n; }

private:
    template <typename T>
    void assign(T& field, T value, Property property);
    void notify(Property property) { changes_.set(property); }
    void selectionChanged();

    const std::shared_ptr<MIDIMessageFilter> filter_;
    const std::shared_ptr<MIDIMessageHistory> history_;
    std::shared_ptr<ActivityTabRuntime> runtime_;
    bool displaysHistory_ = false;
    IDSet selectedSources_;
    IDSet selectedListenerDestinations_;
    NameSet selectedVirtualInputNames_;
    bool autoSelectNewEndpoints_ = true;
    MessageIDSet selectedMessageIDs_;
    std::vector<MessagePtr> cachedSelectedMessages_;
    bool isPaused_ = false;
    ActivityViewMode viewMode_ = ActivityViewMode::table;
    bool showTable_ = true;
    bool showDashboard_ = true;
    std::shared_ptr<MIDIChannelDashboardState> dashboardState_;
    const std::shared_ptr<EndpointDashboardManager> endpointDashboard_;
    bool needsDisplayRefresh_ = false;
    Batches pendingMessages_;
    std::size_t pendingCount_ = 0;
    std::int64_t skippedInFlood_ = 0;
    std::int64_t droppedOverCapacity_ = 0;
    std::int64_t lostOnInput_ = 0;
    std::optional<NameSet> cachedAllowedNames_;
    NameSet departedEndpointNames_;
    BasicObservable<Property, true> changes_{Property::displayedMessages};
};

}  // namespace qv
