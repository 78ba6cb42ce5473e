/*
 * Holds what one activity tab has selected, queued and shown, and notifies observers property by
 * property. Selection setters drop the cached allowed names and raise the refresh flag, which the
 * display tick of the runtime made here acts on. Incoming batches wait in the pending queue until
 * that tick takes them; the displayed list is the history itself, switched on or off by a flag,
 * and not a copy. Names of departed endpoints are kept beside the allowed ones until a trim finds
 * no row from them in the history. pendingCount_ must move with every change to the queue.
 */
#include "Quorvane/monitor/ActivityTabState.h"

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/MIDIChannelDashboardState.h"

namespace qv {

std::shared_ptr<ActivityTabState> ActivityTabState::create() {
    return std::make_shared<ActivityTabState>(Token{}, MIDIMessageHistory::create());
}

std::shared_ptr<ActivityTabState> ActivityTabState::create(std::int64_t maxMessages) {
    return std::make_shared<ActivityTabState>(Token{}, std::make_shared<MIDIMessageHistory>(maxMessages));
}

ActivityTabState::ActivityTabState(Token, std::shared_ptr<MIDIMessageHistory> history)
    : filter_(MIDIMessageFilter::create()),
      history_(std::move(history)),
      endpointDashboard_(EndpointDashboardManager::create()) {}

ActivityTabState::~ActivityTabState() = default;

// Stores and notifies only on a real change, so setting an equal value is silent. The notification
// comes after the store, so an observer reads the new value.
template <typename T>
void ActivityTabState::assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
}

// Made on first use, which is when the runtime reads its process-wide settings; change those
// earlier. The runtime gets only a weak pointer back, so the two do not keep each other alive.
ActivityTabRuntime& ActivityTabState::runtime() {
    if (!runtime_) {
        runtime_ = ActivityTabRuntime::create();
        runtime_->setState(weak_from_this());
    }
    return *runtime_;
}

// Returns the history's own list by reference, so it changes with the history; copy it to keep a
// snapshot. kNone is static so the empty case also has something lasting to refer to.
const std::vector<MessagePtr>& ActivityTabState::displayedMessages() const {
    static const std::vector<MessagePtr> kNone;
    return displaysHistory_ ? history_->messages() : kNone;
}

// Notifies even if the flag was already set, because the rows behind it may have changed.
void ActivityTabState::publishDisplayedMessages() {
    displaysHistory_ = true;
    notify(Property::displayedMessages);
}

void ActivityTabState::clearDisplayedMessages() {
    displaysHistory_ = false;
    notify(Property::displayedMessages);
}

// Runs after a setter even when the set was equal, so setting the same selection again still asks
// for a re-filter at the next tick.
void ActivityTabState::selectionChanged() {
    invalidateAllowedNamesCache();
    setNeedsDisplayRefresh(true);
}

void ActivityTabState::setSelectedSources(IDSet ids) {
    assign(selectedSources_, std::move(ids), Property::selectedSources);
    selectionChanged();
}

void ActivityTabState::setSelectedListenerDestinations(IDSet ids) {
    assign(selectedListenerDestinations_, std::move(ids), Property::selectedListenerDestinations);
    selectionChanged();
}

void ActivityTabState::setSelectedVirtualInputNames(NameSet names) {
    assign(selectedVirtualInputNames_, std::move(names), Property::selectedVirtualInputNames);
    selectionChanged();
}

void ActivityTabState::setAutoSelectNewEndpoints(bool value) {
    assign(autoSelectNewEndpoints_, value, Property::autoSelectNewEndpoints);
}

void ActivityTabState::setSelectedMessageIDs(MessageIDSet ids) {
    assign(selectedMessageIDs_, std::move(ids), Property::selectedMessageIDs);
}

void ActivityTabState::setCachedSelectedMessages(std::vector<MessagePtr> messages) {
    cachedSelectedMessages_ = std::move(messages);
    notify(Property::cachedSelectedMessages);
}

void ActivityTabState::setIsPaused(bool value) {
    assign(isPaused_, value, Property::isPaused);
}

void ActivityTabState::setViewMode(ActivityViewMode mode) {
    assign(viewMode_, mode, Property::viewMode);
}

void ActivityTabState::setShowTable(bool value) {
    assign(showTable_, value, Property::showTable);
}

void ActivityTabState::setShowDashboard(bool value) {
    assign(showDashboard_, value, Property::showDashboard);
}

void ActivityTabState::setDashboardState(std::shared_ptr<MIDIChannelDashboardState> state) {
    dashboardState_ = std::move(state);
    notify(Property::dashboardState);
}

void ActivityTabState::setNeedsDisplayRefresh(bool value) {
    assign(needsDisplayRefresh_, value, Property::needsDisplayRefresh);
}

void ActivityTabState::appendPendingBatch(Batch batch) {
    pendingCount_ += batch.size();
    pendingMessages_.push_back(std::move(batch));
    notify(Property::pendingMessages);
}

void ActivityTabState::dropOldestPendingBatch() {
    if (pendingMessages_.empty()) return;
    pendingCount_ -= pendingMessages_.front().size();
    droppedOverCapacity_ += static_cast<std::int64_t>(pendingMessages_.front().size());
    pendingMessages_.erase(pendingMessages_.begin());
    notify(Property::pendingMessages);
}

void ActivityTabState::takePendingMessages(Batches& out) {
    // Cleared first, as the swap makes out the new queue. A caller that passes the same vector
    // each time lets the two storages take turns instead of being allocated again.
    out.clear();
    std::swap(out, pendingMessages_);
    pendingCount_ = 0;
    notify(Property::pendingMessages);
}

const ActivityTabState::NameSet& ActivityTabState::allowedEndpointNames(
    const std::vector<MIDISourceInfo>& sources, const std::vector<MIDIDestinationInfo>& destinations) {
    // A filled cache ignores both arguments, so a caller whose endpoint lists have changed must
    // call invalidateAllowedNamesCache first.
    if (cachedAllowedNames_) return *cachedAllowedNames_;
    NameSet names;
    for (const auto& source : sources) {
        if (selectedSources_.contains(source.uniqueID)) names.insert(source.displayName);
    }
    for (const auto& destination : destinations) {
        if (selectedListenerDestinations_.contains(destination.uniqueID)) {
            // The suffix keeps a destination apart from a source of the same name: selecting one
            // does not let the other's messages through.
            names.insert(destination.displayName + std::string(kListenerSuffix));
        }
    }
    names.insert(selectedVirtualInputNames_.begin(), selectedVirtualInputNames_.end());
    cachedAllowedNames_ = std::move(names);
    notify(Property::cachedAllowedNames);
    return *cachedAllowedNames_;
}

void ActivityTabState::invalidateAllowedNamesCache() {
    if (!cachedAllowedNames_) return;
    cachedAllowedNames_.reset();
    notify(Property::cachedAllowedNames);
}

void ActivityTabState::addDepartedEndpointNames(const NameSet& names) {
    departedEndpointNames_.insert(names.begin(), names.end());
}

void ActivityTabState::forgetDepartedEndpointName(std::string_view name) {
    if (const auto found = departedEndpointNames_.find(name); found != departedEndpointNames_.end())
        departedEndpointNames_.erase(found);
}

// Keeps the departed names that still have a row. With names A and B and rows from A and Keys, A
// moves to kept and B is dropped at the end.
void ActivityTabState::trimDepartedEndpointNames() {
    if (departedEndpointNames_.empty()) return;
    NameSet kept;
    EndpointName last;
    for (const auto& message : history_->messages()) {
        // Rows come in long runs from one sender: one look-up per run.
        const EndpointName name = message->endpointName();
        if (!name || name == last) continue;
        last = name;
        // extract moves the node over without copying the string, and shrinks the set so the scan
        // can stop once every name is found.
        if (const auto found = departedEndpointNames_.find(name.view()); found != departedEndpointNames_.end())
            kept.insert(departedEndpointNames_.extract(found));
        if (departedEndpointNames_.empty()) break;
    }
    departedEndpointNames_ = std::move(kept);
}

ActivityTabState::NameSet ActivityTabState::retainedEndpointNames(
    const std::vector<MIDISourceInfo>& sources, const std::vector<MIDIDestinationInfo>& destinations) {
    NameSet names = allowedEndpointNames(sources, destinations);
    names.insert(departedEndpointNames_.begin(), departedEndpointNames_.end());
    return names;
}

void ActivityTabState::selectAllEndpoints(const std::vector<MIDISourceInfo>& sources,
                                          const std::vector<MIDIDestinationInfo>& destinations,
                                          const std::vector<std::string>& virtualInputNames,
                                          const IDSet& leftOutSources) {
    IDSet sourceIDs;
    for (const auto& source : sources) {
        if (!leftOutSources.contains(source.uniqueID)) sourceIDs.insert(source.uniqueID);
    }
    setSelectedSources(std::move(sourceIDs));
    IDSet destinationIDs;
    for (const auto& destination : destinations) destinationIDs.insert(destination.uniqueID);
    setSelectedListenerDestinations(std::move(destinationIDs));
    setSelectedVirtualInputNames(NameSet(virtualInputNames.begin(), virtualInputNames.end()));
    setAutoSelectNewEndpoints(true);
}

std::int64_t ActivityTabState::monitoredEndpointCount(const IDSet& externalSources, const IDSet& externalDestinations,
                                                      const IDSet& ownVirtualOutputs) const {
    const auto countIn = [](const IDSet& given, const IDSet& selected) {
        std::int64_t n = 0;
        for (auto id : given) n += selected.contains(id) ? 1 : 0;
        return n;
    };
    // Own outputs are looked up among the selected sources too, so they must not also be in
    // externalSources or they count twice.
    return countIn(externalSources, selectedSources_) + countIn(externalDestinations, selectedListenerDestinations_) +
           static_cast<std::int64_t>(selectedVirtualInputNames_.size()) + countIn(ownVirtualOutputs, selectedSources_);
}

// Clears traffic and its counters but keeps the selection, the allowed names cache and the filter.
// It notifies directly and not through assign, so observers hear of a clear even when there was
// nothing to remove.
void ActivityTabState::clearMessages() {
    history_->clear();
    departedEndpointNames_.clear();
    skippedInFlood_ = 0;
    lostOnInput_ = 0;
    droppedOverCapacity_ = 0;
    for (auto& batch : pendingMessages_) batch.clear();
    pendingMessages_.clear();  // keeps the capacity
    pendingCount_ = 0;
    notify(Property::pendingMessages);
    selectedMessageIDs_.clear();  // notifies even when already empty
    notify(Property::selectedMessageIDs);
    setCachedSelectedMessages({});
    clearDisplayedMessages();
    if (dashboardState_) dashboardState_->reset();
    endpointDashboard_->reset();
}

}  // namespace qv
