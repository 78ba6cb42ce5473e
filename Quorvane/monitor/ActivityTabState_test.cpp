// The tab model on its own: selection setters and their side effects, the
// allowed names and their cache, select-all, the endpoint count, clearing.
#include "Quorvane/monitor/ActivityTabState.h"

#include <gtest/gtest.h>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/monitor/ActivityViewMode.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {
namespace {

using Property = ActivityTabState::Property;
using NameSet = ActivityTabState::NameSet;

// Only the ID and the display name are filled in: a selection stores the ID, and the allowed names
// are built from the display name.
MIDISourceInfo source(std::int32_t id, std::string name) {
    MIDISourceInfo s;
    s.uniqueID = id;
    s.displayName = std::move(name);
    return s;
}

MIDIDestinationInfo destination(std::int32_t id, std::string name) {
    MIDIDestinationInfo d;
    d.uniqueID = id;
    d.displayName = std::move(name);
    return d;
}

// The observer writes into seen through this, so seen is declared before sub: it exists before the
// first notification and outlives the subscription, since members are destroyed in reverse order.
class ActivityTabStateTest : public ::testing::Test {
protected:
    // Counts the notifications for one property since seen was last cleared, so a test clears seen
    // just before the step it measures.
    std::size_t count(Property p) const { return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), p)); }

    std::shared_ptr<ActivityTabState> state = ActivityTabState::create(1000);
    std::vector<Property> seen;
    Subscription sub = state->observe([this](Property p) { seen.push_back(p); });
    std::vector<MIDISourceInfo> sources{source(1, "Keys"), source(2, "Pads"), source(3, "Own Out")};
    std::vector<MIDIDestinationInfo> destinations{destination(11, "Synth A"), destination(12, "Drums")};
};

TEST_F(ActivityTabStateTest, ANewStateMonitorsNothingAndShowsTheTable) {
    EXPECT_TRUE(state->selectedSources().empty());
    EXPECT_TRUE(state->selectedListenerDestinations().empty());
    EXPECT_TRUE(state->selectedVirtualInputNames().empty());
    EXPECT_TRUE(state->autoSelectNewEndpoints());
    EXPECT_EQ(state->viewMode(), ActivityViewMode::table);
    EXPECT_TRUE(state->showTable());
    EXPECT_TRUE(state->showDashboard());
    EXPECT_FALSE(state->isPaused());
    EXPECT_FALSE(state->needsDisplayRefresh());
    EXPECT_FALSE(state->hasRuntime());
    EXPECT_EQ(state->dashboardState(), nullptr);
    EXPECT_EQ(state->filter().filterMask(), MessageTypeMask::all);
    EXPECT_EQ(state->filter().channelMask(), 0xFFFF);
    // With nothing selected the result is an empty set, not every endpoint. The lists passed in do
    // hold endpoints, so only the empty selection can explain it.
    EXPECT_TRUE(state->allowedEndpointNames(sources, destinations).empty());
}

TEST_F(ActivityTabStateTest, AssigningAnEqualSelectionNotifiesNoneOfItButStillClearsTheCacheAndAsksForARefresh) {
    state->setSelectedSources({1});
    (void)state->allowedEndpointNames(sources, destinations);
    // The first selection already asked for a refresh. Taking the flag back makes the next request
    // a real change that can be counted.
    state->setNeedsDisplayRefresh(false);
    seen.clear();

    state->setSelectedSources({1});
    EXPECT_EQ(count(Property::selectedSources), 0u);
    // The call to allowedEndpointNames above filled the cache, so the equal selection has
    // something to clear. Without that call this line would not prove that a set was dropped.
    EXPECT_EQ(count(Property::cachedAllowedNames), 1u);
    EXPECT_FALSE(state->cachedAllowedNames().has_value());
    EXPECT_TRUE(state->needsDisplayRefresh());
    EXPECT_EQ(count(Property::needsDisplayRefresh), 1u);

    state->setSelectedSources({1, 2});
    EXPECT_EQ(count(Property::selectedSources), 1u);
    EXPECT_EQ(count(Property::needsDisplayRefresh), 1u);  // it was already set
}

TEST_F(ActivityTabStateTest, AllowedNamesBridgeSelectedIDsToNamesAndStayCachedUntilCleared) {
    state->setSelectedSources({1, 99});  // 99 matches no endpoint
    state->setSelectedListenerDestinations({11});
    EXPECT_EQ(state->allowedEndpointNames(sources, destinations), (NameSet{"Keys", "Synth A \u2192"}));
    // The virtual input has the same name as source 1. Names form a set, so the two fall together
    // and two names remain, not three. The setter also cleared the cache, so this is a fresh
    // computation.
    state->setSelectedVirtualInputNames({"Keys"});
    EXPECT_EQ(state->allowedEndpointNames(sources, destinations), (NameSet{"Keys", "Synth A \u2192"}));

    // A rename changes no selection, so nothing clears the cache and the old name is still served,
    // even when empty lists are passed. Only after the explicit invalidation does "Synth B" show
    // up, so code that learns of a rename must invalidate the cache itself.
    destinations[0].displayName = "Synth B";
    EXPECT_EQ(state->allowedEndpointNames(sources, destinations), (NameSet{"Keys", "Synth A \u2192"}));
    EXPECT_EQ(state->allowedEndpointNames({}, {}), (NameSet{"Keys", "Synth A \u2192"}));
    state->invalidateAllowedNamesCache();
    EXPECT_EQ(state->allowedEndpointNames(sources, destinations), (NameSet{"Keys", "Synth B \u2192"}));
}

TEST_F(ActivityTabStateTest, SelectAllLeavesOutOnlyTheGivenSourcesAndCountsWhatIsMonitored) {
    // Automatic selection starts out on. Turning it off first makes the later check show that
    // select-all turned it on.
    state->setAutoSelectNewEndpoints(false);
    state->selectAllEndpoints(sources, destinations, {"Own In", "Loop"}, {2, 3});
    EXPECT_EQ(state->selectedSources(), ActivityTabState::IDSet{1});
    EXPECT_EQ(state->selectedListenerDestinations(), (ActivityTabState::IDSet{11, 12}));
    EXPECT_EQ(state->selectedVirtualInputNames(), (NameSet{"Loop", "Own In"}));
    EXPECT_TRUE(state->autoSelectNewEndpoints());

    // Two external sources, one external destination, two virtual inputs and
    // one own output selected; IDs outside the given sets do not count.
    state->setSelectedSources({1, 2, 3, 50});
    state->setSelectedListenerDestinations({11, 60});
    // Sources 1 and 2 give two, destination 11 one, own output 3 one, and the virtual inputs still
    // selected by select-all two: 2 + 1 + 1 + 2 = 6. Destination 12 is external but no longer
    // selected, because the setter replaced the set.
    EXPECT_EQ(state->monitoredEndpointCount({1, 2}, {11, 12}, {3}), 6);
}

TEST_F(ActivityTabStateTest, ClearMessagesEmptiesTheTrafficButKeepsSelectionAndFilter) {
    state->setSelectedSources({1});
    state->filter().setChannelMask(0x0001);
    const auto m = VoiceMessage::create(1, 0x90, 60, 100, "Keys");
    state->history().append({m});
    state->appendPendingBatch({m, m});
    state->publishDisplayedMessages();
    // Message IDs are plain pointers that own nothing. The local m keeps the message alive past
    // the clearing.
    state->setSelectedMessageIDs({m.get()});
    state->setCachedSelectedMessages({m});
    seen.clear();

    state->clearMessages();
    EXPECT_TRUE(state->history().messages().empty());
    // Clearing resets the running total as well as the list.
    EXPECT_EQ(state->history().totalAdded(), 0);
    EXPECT_TRUE(state->pendingMessages().empty());
    EXPECT_EQ(state->pendingMessageCount(), 0u);
    EXPECT_TRUE(state->displayedMessages().empty());
    EXPECT_TRUE(state->selectedMessageIDs().empty());
    EXPECT_TRUE(state->cachedSelectedMessages().empty());
    EXPECT_EQ(state->selectedSources(), ActivityTabState::IDSet{1});
    EXPECT_EQ(state->filter().channelMask(), 0x0001);

    seen.clear();
    state->clearMessages();  // already empty: still one change each
    for (auto p : {Property::pendingMessages, Property::selectedMessageIDs, Property::cachedSelectedMessages,
                   Property::displayedMessages}) {
        EXPECT_EQ(count(p), 1u);
    }
}

TEST(ActivityViewModeTest, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(activityViewModeFromRaw("table"), ActivityViewMode::table);
    EXPECT_EQ(activityViewModeFromRaw("dashboard"), ActivityViewMode::dashboard);
    EXPECT_EQ(activityViewModeFromRaw("Table"), std::nullopt);
    EXPECT_EQ(encodeActivityViewMode(ActivityViewMode::dashboard), "\"dashboard\"");
    EXPECT_EQ(decodeActivityViewMode("\"table\"").value(), ActivityViewMode::table);
    // In turn: wrong case, a number, null, an unterminated string and an empty document. Each must
    // come back as an error, not as a default mode.
    for (const char* bad : {"\"Table\"", "1", "null", "\"tab", ""})
        EXPECT_FALSE(decodeActivityViewMode(bad).ok()) << bad;
}

}  // namespace
}  // namespace qv
