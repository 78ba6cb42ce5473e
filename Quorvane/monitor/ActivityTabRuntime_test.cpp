// The tab pipeline driven directly: caps per batch, the allowed endpoints,
// the display tick and the runtime's life cycle, over the built-in server.
#include "Quorvane/monitor/ActivityTabRuntime.h"

#include <gtest/gtest.h>

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/MIDIMessageHistory.h"
#include "Quorvane/midi/NRPNAssembler.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/monitor/ActivityIntakeLog.h"
#include "Quorvane/monitor/ChannelActivityTracker.h"
#include "Quorvane/monitor/testing/ActivityTestSupport.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "platform/runtime/SerialQueue.h"

namespace qv {
namespace {

using Batch = std::vector<MessagePtr>;
using Property = ActivityTabState::Property;

// Gives the tests a selection of two sources and one destination, so "Keys", "Pads" and the
// suffixed "Synth A →" are the names that pass.
class ActivityTabRuntimeTest : public testing::ActivityFixture {
protected:
    void SetUp() override {
        keys = addSource("Keys");
        pads = addSource("Pads");
        synth = addDestination("Synth A");
        state->setSelectedSources({keys.uniqueID, pads.uniqueID});
        state->setSelectedListenerDestinations({synth.uniqueID});
    }
    // Counts notifications since record was called; seen is not emptied between ticks, so a later
    // check compares against the running total.
    std::size_t count(Property p) const { return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), p)); }
    Subscription record() {
        return state->observe([this](Property p) { seen.push_back(p); });
    }

    MIDISourceInfo keys, pads;
    MIDIDestinationInfo synth;
    std::vector<Property> seen;
};

// The batch is one opener, 1499 notes from Keys and 1000 from Pads. The newest 1000 are therefore
// exactly the Pads notes, and any trace of Keys in the tracker or dashboard would show that the
// wrong end was cut.
TEST_F(ActivityTabRuntimeTest, ALargeBatchGivesTheTrackerAndTheDashboardItsNewestThousandAndTheAssemblerAll) {
    start();
    // An NRPN opener first: only the assembler sees it and holds it back.
    Batch batch{note("Keys", 0xB2, 99, 1)};
    for (const auto& m : notes("Keys", 1499)) batch.push_back(m);
    for (const auto& m : notes("Pads", 1000, 0x91)) batch.push_back(m);
    ASSERT_EQ(batch.size(), 2500u);
    feed(batch);

    const auto& tracker = runtime().channelActivity();
    EXPECT_EQ(tracker.totalMessageCount(), 1000);
    EXPECT_FALSE(tracker.channelActive()[0]);
    EXPECT_TRUE(tracker.channelActive()[1]);
    // Status 0xB2 is key 3 here because the assembler counts channels from 1, while the tracker's
    // channelActive is indexed from 0.
    EXPECT_EQ(runtime().nrpnAssembler().state().count(3), 1u);
    ASSERT_EQ(state->pendingMessages().size(), 1u);
    // The queue is not capped at 1000: all 2500 messages arrive less the one opener the assembler
    // holds, so the first queued message is batch[1].
    EXPECT_EQ(state->pendingMessages()[0].size(), 2499u);
    EXPECT_EQ(state->pendingMessages()[0].front(), batch[1]);
    const auto& keysOnDashboard = state->endpointDashboard().availableKeys();
    ASSERT_FALSE(keysOnDashboard.empty());
    for (const auto& key : keysOnDashboard) EXPECT_EQ(key.endpointName, "Pads");
}

TEST_F(ActivityTabRuntimeTest, TheTrackerCapStartsAtTheSecondMessageOfAThousandAndOne) {
    start();
    struct Case {
        std::size_t size;
        bool firstCounted;
    };
    for (const auto& c : {Case{1000, true}, Case{1001, false}}) {
        runtime().channelActivity().reset();
        Batch batch{note("Keys", 0x94)};  // the first message, on channel 5
        // The filler is on channel index 0, so only the first message can light index 4. With 1001
        // messages the newest 1000 start at batch[1] and leave it out.
        for (const auto& m : notes("Keys", c.size - 1)) batch.push_back(m);
        feed(batch);
        // Both sizes give 1000, so the count cannot tell which end was cut; the channel check
        // below does.
        EXPECT_EQ(runtime().channelActivity().totalMessageCount(), std::min<std::int64_t>(1000, c.size));
        EXPECT_EQ(runtime().channelActivity().channelActive()[4], c.firstCounted) << c.size;
    }
}

TEST_F(ActivityTabRuntimeTest, OnlyNamedMessagesFromTheSelectionPassAndAnEmptySelectionDropsEverything) {
    start();
    EXPECT_EQ(state->allowedEndpointNames(manager->sources(), manager->destinations()),
              (ActivityTabState::NameSet{"Keys", "Pads", "Synth A \u2192"}));
    // Indexes 0 and 3 carry selected names. Index 1 is unselected, index 2 has no endpoint name,
    // and index 4 lacks the arrow suffix that marks a destination's traffic, so it reads as an
    // unselected source.
    const Batch batch{note("Keys"), note("Other"), VoiceMessage::create(1, 0x90, 1, 1), note("Synth A \u2192"),
                      note("Synth A")};
    EXPECT_EQ(runtime().filterToAllowedEndpoints(batch, *manager), (Batch{batch[0], batch[3]}));

    // Each setter drops the cached name set that the check above filled; without that the feed
    // would still pass the old names.
    state->setSelectedSources({});
    state->setSelectedListenerDestinations({});
    feed(batch);
    EXPECT_TRUE(state->pendingMessages().empty());
    // Zero also shows that the filter runs ahead of the tracker, and that calling the filter
    // directly counts nothing.
    EXPECT_EQ(runtime().channelActivity().totalMessageCount(), 0);
}

TEST_F(ActivityTabRuntimeTest, TheSelectionIsConnectedAndTappedExceptOwnVirtualPortsWhichAreUntapped) {
    ports->setClientRef(manager->clientRef().get());
    auto own = ports->createInput("Own In");
    manager->rescan();
    MIDIDestinationInfo ownDestination;
    for (const auto& d : manager->destinations()) {
        if (d.uniqueID == own->uniqueID()) ownDestination = d;
    }
    ASSERT_NE(ownDestination.endpointRef, 0u);
    state->setSelectedSources({keys.uniqueID});
    // The own port is selected on purpose: its absence from the tapped set must come from it being
    // an own port, not from being unselected.
    state->setSelectedListenerDestinations({synth.uniqueID, ownDestination.uniqueID});
    start();
    EXPECT_EQ(runtime().gateway()->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{keys.endpointRef});
    EXPECT_EQ(interceptor->tapped, std::set<std::uint32_t>{synth.endpointRef});

    interceptor->tapDestination(ownDestination);  // as a radar session taps everything
    state->setSelectedSources({pads.uniqueID});
    runtime().applySelection(*manager, ports.get());
    EXPECT_EQ(interceptor->tapped, std::set<std::uint32_t>{synth.endpointRef});
    EXPECT_EQ(interceptor->untaps, std::vector<std::string>{"Own In"});
    EXPECT_EQ(runtime().gateway()->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{pads.endpointRef});
}

TEST_F(ActivityTabRuntimeTest, TheLoopWatchHearsTheOwnOutputsThatTheTableLeavesOut) {
    ports->setClientRef(manager->clientRef().get());
    const auto own = ports->createOutput("Own Out");
    manager->rescan();
    state->setSelectedSources({keys.uniqueID});
    start(true);
    ASSERT_TRUE(runtime().systemMapState());
    // Bound by reference, so the check after the mute reads the gateway's current set without
    // fetching it again.
    const auto& connected = runtime().gateway()->portInputStream()->connectedEndpoints();
    EXPECT_EQ(connected, (std::set<std::uint32_t>{keys.endpointRef, own->endpointRef()}));
    feed({note("Own Out")});
    EXPECT_EQ(state->pendingMessageCount(), 0u);

    // Muted by the loop watch, it is let go of; without a radar it is never heard.
    runtime().gateway()->mutedEndpoints().insert("Own Out");
    runtime().applySelection(*manager, ports.get());
    EXPECT_EQ(connected, std::set<std::uint32_t>{keys.endpointRef});
    runtime().stop();
    start(false);
    EXPECT_EQ(runtime().gateway()->portInputStream()->connectedEndpoints(), std::set<std::uint32_t>{keys.endpointRef});
}

TEST_F(ActivityTabRuntimeTest, TheTickFiltersPendingBatchesIntoTheHistoryAndPublishesIt) {
    start();
    // Masks the note-off first[1], which still waits in the queue because the type filter runs at
    // the tick and not on arrival.
    state->filter().setFilterMask(MessageTypeMask::noteOn);
    const Batch first{note("Keys"), note("Keys", 0x80)}, second{note("Pads")};
    feed(first);
    interceptor->onMessages(second);  // through the gateway's listener road
    EXPECT_EQ(state->pendingMessages().size(), 2u);
    auto sub = record();
    tick();
    EXPECT_TRUE(state->pendingMessages().empty());
    EXPECT_EQ(state->history().messages(), (Batch{first[0], second[0]}));
    EXPECT_EQ(state->displayedMessages(), state->history().messages());
    EXPECT_EQ(count(Property::displayedMessages), 1u);

    // Nothing pending and no refresh asked: the displayed list is left alone.
    tick();
    EXPECT_EQ(count(Property::displayedMessages), 1u);

    // Asked to, the tick traces each message it appends to the history.
    const auto traced = ActivityIntakeLog::droppedLineCount();
    // The log has no open handle here, so each traced line lands in the dropped count, which
    // serves as the probe.
    feed(first);
    runtime().refreshDisplay(*manager, true);
    // Lines go through the log's serial queue; this empty job returns after those queued before
    // it, so the count is settled.
    ActivityIntakeLog::queue().sync([] {});
    // One line for two fed messages, because the note-off is filtered out before the history. The
    // text holds hex bytes: 3C is note 60 and 64 is velocity 100.
    EXPECT_EQ(ActivityIntakeLog::droppedLineCount(), traced + 1);
    EXPECT_EQ(ActivityIntakeLog::lastDroppedText(), std::string(ActivityIntakeLog::kNoHandlePrefix) + "V:90:3C:64");
}

TEST_F(ActivityTabRuntimeTest, ARefilterDropsForGoodAndDeselectingASourceDropsItsMessages) {
    start();
    const Batch batch{note("Keys"), note("Keys", 0xB0, 7, 1), note("Pads")};
    feed(batch);
    tick();
    ASSERT_EQ(state->history().messages().size(), 3u);

    state->filter().setFilterMask(MessageTypeMask::noteOn);
    state->setNeedsDisplayRefresh(true);
    tick();
    EXPECT_EQ(state->displayedMessages(), (Batch{batch[0], batch[2]}));
    EXPECT_FALSE(state->needsDisplayRefresh());

    // Widening the mask does not bring batch[1] back: the earlier pass removed it from the history
    // itself, not just from view.
    state->filter().setFilterMask(MessageTypeMask::all);
    state->setSelectedSources({pads.uniqueID});  // asks for a refresh itself
    tick();
    EXPECT_EQ(state->displayedMessages(), (Batch{batch[2]}));
}

// Programs come and go, each leaving its rows behind when it quits: a
// departed name is kept while its rows are, and only as long.
TEST_F(ActivityTabRuntimeTest, ADepartedSendersNameGoesWithItsLastRow) {
    start();
    for (int program = 0; program < 300; ++program) {
        const std::string name = "Program " + std::to_string(program);
        // Goes straight into the history, since these senders are not selected and a fed batch
        // would be filtered out.
        state->history().append(notes(name, 10));
        state->addDepartedEndpointNames({name});
        state->setNeedsDisplayRefresh(true);  // as the endpoint change asks
        tick();
        // The 1,000-row history holds the newest hundred programs' rows.
        EXPECT_EQ(state->departedEndpointNames().size(), std::min(program + 1, 100)) << program;
        EXPECT_TRUE(state->departedEndpointNames().contains(name));
    }
    EXPECT_EQ(state->history().messages().size(), 1000u) << "their rows stay while they fit";
    // Of 300 programs with 10 rows each, the last 1000 rows belong to programs 200 to 299.
    EXPECT_FALSE(state->departedEndpointNames().contains("Program 199"));
    EXPECT_TRUE(state->departedEndpointNames().contains("Program 200"));

    // The last rows of one leave for a selected sender's: its name goes with them.
    feed(notes("Keys", 995));
    // 995 new rows leave space for 5 old ones, all from Program 299; the next 5 push those out
    // too.
    tick();
    EXPECT_EQ(state->departedEndpointNames(), (ActivityTabState::NameSet{"Program 299"}));
    feed(notes("Keys", 5));
    tick();
    EXPECT_TRUE(state->departedEndpointNames().empty());
}

TEST_F(ActivityTabRuntimeTest, WithTheTableHiddenTheDashboardFollowsAndTheBoundedBacklogWaitsForTheTable) {
    state->history().setMaxCount(5);
    runtime().setWantsTable(false);
    start();
    std::vector<Batch> sent;
    for (int i = 0; i < 6; ++i) {
        sent.push_back(notes(i % 2 ? "Pads" : "Keys", 2));
        feed(sent.back());
    }
    tick();  // the table is hidden: nothing is drained
    EXPECT_TRUE(state->history().messages().empty());
    // Whole oldest batches go while the newer ones still hold five messages.
    ASSERT_EQ(state->pendingMessages().size(), 3u);
    // From the fourth batch on, 8 messages wait and dropping the oldest 2 still leaves 6, at least
    // the limit of 5. So batches 0, 1 and 2 go; with 6 waiting, a further drop would leave 4.
    EXPECT_EQ(state->pendingMessages().front(), sent[3]);
    EXPECT_TRUE(state->endpointDashboard().dashboardVisible());
    EXPECT_EQ(state->endpointDashboard().availableKeys().size(), 2u);

    runtime().setWantsTable(true);
    tick();
    // Six messages are drained into five places, so sent[3][0] falls out and brings the dropped
    // count from 6 to 7.
    const Batch expected{sent[3][1], sent[4][0], sent[4][1], sent[5][0], sent[5][1]};
    EXPECT_EQ(state->displayedMessages(), expected);
    // Counted for the table to say: three whole batches while it was hidden,
    // then the oldest beyond the five kept.
    EXPECT_EQ(state->droppedOverCapacity(), 7);

    runtime().setWantsDashboard(false);
    // The setter only stores the flag; the dashboard learns of it with the next batch.
    feed(notes("Keys", 1));
    EXPECT_FALSE(state->endpointDashboard().dashboardVisible());
}

TEST_F(ActivityTabRuntimeTest, WhatFloodControlLeavesOutIsCountedForTheTableAndAClearForgetsIt) {
    start();
    // Batches of 600 every 100 ms: after three busy windows one of each passes.
    for (int i = 0; i < 5; ++i) {
        interceptor->onMessages(notes("Synth A \u2192", 600));
        time.clock().advanceSeconds(0.1);
    }
    // Batches 0 to 2 pass whole, 1800 messages; batches 3 and 4 pass one each and leave out 599
    // each, which gives 1802 queued and 1198 skipped.
    EXPECT_EQ(state->skippedInFlood(), 2 * 599);
    EXPECT_EQ(state->pendingMessageCount(), 3u * 600 + 2);
    state->clearMessages();
    EXPECT_EQ(state->skippedInFlood(), 0);
    EXPECT_EQ(state->droppedOverCapacity(), 0);
}

TEST_F(ActivityTabRuntimeTest, ANoteOffFloodControlLeavesOutStillEndsTheDashboardsNote) {
    start();
    // Control changes make the flood, so the one note in this test is the only thing that can
    // light a pitch class.
    const auto controls = [](std::size_t n) { return notes("Synth A \u2192", n, 0xB0); };
    for (int i = 0; i < 3; ++i) {
        interceptor->onMessages(controls(600));
        time.clock().advanceSeconds(0.1);
    }
    // Flooding now: the first message of each batch passes. The note-on is one,
    // its note-off is not.
    Batch press{note("Synth A \u2192", 0x90, 60, 100)};
    for (const auto& m : controls(599)) press.push_back(m);
    interceptor->onMessages(press);
    time.clock().advanceSeconds(0.1);
    const auto held = [&] {
        // Note 60 falls in pitch class 0, as 60 is a multiple of 12; one active channel anywhere
        // is enough.
        for (const auto& [key, channelState] : state->endpointDashboard().states())
            if (channelState->pitchClasses[0].isActive()) return true;
        return false;
    };
    ASSERT_TRUE(held());
    // The note-off sits at index 300 of 600, far from the first message that passes, so it is sure
    // to be among the 599 left out.
    Batch release = controls(300);
    release.push_back(note("Synth A \u2192", 0x80, 60, 0));
    for (const auto& m : controls(299)) release.push_back(m);
    interceptor->onMessages(release);
    EXPECT_EQ(state->skippedInFlood(), 599 + 599);
    // handleSkippedNotes gives the left-out note-off to the dashboards, which is what ends the
    // note.
    EXPECT_FALSE(held());
    // The table still gets the sample alone.
    EXPECT_EQ(state->pendingMessageCount(), 3u * 600 + 2);
}

TEST_F(ActivityTabRuntimeTest, TrafficWhileOccludedOrStoppedIsLostWhilePausedIsNotLookedAt) {
    start();
    state->setIsPaused(true);  // a disabled tab is silent only through its stopped runtime
    feed(notes("Keys", 1));
    EXPECT_EQ(state->pendingMessages().size(), 1u);
    tick();
    // A process-wide flag, put back right after the feed so that it does not silence the rest of
    // this test or later ones.
    RenderGate::isMainWindowOccluded = true;
    feed(notes("Keys", 3));
    RenderGate::isMainWindowOccluded = false;
    runtime().stop();
    feed(notes("Keys", 3));
    EXPECT_TRUE(state->pendingMessages().empty());
    tick();
    EXPECT_EQ(state->displayedMessages().size(), 1u);
}

TEST_F(ActivityTabRuntimeTest, StartingTwiceSubscribesOnceAndARestartKeepsTheHistoryAndTheKey) {
    const std::string key = runtime().subscriptionID();
    EXPECT_TRUE(key.starts_with("activity-tab-"));
    // 13 is the length of the prefix, and a UUID in text has 32 hex digits and 4 hyphens.
    const std::string uuid = key.substr(13);
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid, UUID::parse(uuid)->string());  // the upper-case form

    start();
    start();
    EXPECT_EQ(interceptorsMade, 1);
    EXPECT_EQ(runtime().gateway()->sourceSubscribers().size(), 1u);
    EXPECT_EQ(runtime().gateway()->listenerSubscribers().count(key), 1u);
    EXPECT_TRUE(runtime().channelActivity().decayTimer().has_value());
    feed(notes("Keys", 2));
    tick();

    runtime().stop();
    EXPECT_FALSE(runtime().isRunning());
    EXPECT_TRUE(runtime().gateway()->sourceSubscribers().empty());
    EXPECT_FALSE(runtime().gateway()->isStarted());
    EXPECT_FALSE(runtime().channelActivity().decayTimer().has_value());
    start();
    EXPECT_EQ(runtime().subscriptionID(), key);
    EXPECT_EQ(runtime().gateway()->sourceSubscribers().count(key), 1u);
    EXPECT_EQ(state->displayedMessages().size(), 2u);
    EXPECT_EQ(state->history().totalAdded(), 2);
}

// Behind a studio the table leaves the gateway (only the loop watch's whole
// traffic is taken), and comes back with the tab in front.
TEST_F(ActivityTabRuntimeTest, WatchingForLoopsOnlyTheTableIsNotSubscribed) {
    start(true);
    const std::string key = runtime().subscriptionID();
    runtime().setWatchesLoopsOnly(true);
    for (auto* road : {&runtime().gateway()->sourceSubscribers(), &runtime().gateway()->listenerSubscribers()}) {
        EXPECT_FALSE(road->contains(key));
        EXPECT_TRUE(road->contains(SystemMapState::kSubscriberKey));
    }
    feed(notes("Keys", 2));
    tick();
    EXPECT_TRUE(state->displayedMessages().empty());
    runtime().setWatchesLoopsOnly(false);
    EXPECT_TRUE(runtime().gateway()->sourceSubscribers().contains(key));
    EXPECT_TRUE(runtime().gateway()->listenerSubscribers().contains(key));
    feed(notes("Keys", 2));
    tick();
    // Two and not four: the pair fed while only watching was discarded, not saved for later.
    EXPECT_EQ(state->displayedMessages().size(), 2u);
}

TEST_F(ActivityTabRuntimeTest, TheRadarSessionFollowsWantsRadarAtEachStart) {
    start(true);
    // A copy of the pointer, so the ended session can still be asked isRunning and its address
    // cannot be reused by the next one, which the inequality below relies on.
    const auto first = runtime().systemMapState();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(runtime().gateway()->sourceSubscribers().count("radar"), 1u);

    runtime().setWantsRadar(false);
    runtime().start(manager, ports);
    EXPECT_EQ(runtime().systemMapState(), nullptr);
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(runtime().gateway()->sourceSubscribers().count("radar"), 0u);

    runtime().setWantsRadar(true);
    runtime().start(manager, ports);
    ASSERT_NE(runtime().systemMapState(), nullptr);
    EXPECT_NE(runtime().systemMapState(), first);
    EXPECT_TRUE(runtime().systemMapState()->isRunning());
    runtime().stop();
    EXPECT_EQ(runtime().systemMapState(), nullptr);
}

TEST_F(ActivityTabRuntimeTest, AHeldRunFlushedAtATickIsIngestedAgainWhileATimedOutOneIsOnlyQueued) {
    start();
    // NRPN parameter 1/2 with its coarse value: it waits for the fine one.
    feed({note("Keys", 0xB0, 99, 1), note("Keys", 0xB0, 98, 2), note("Keys", 0xB0, 6, 64)});
    EXPECT_TRUE(state->pendingMessages().empty());
    EXPECT_EQ(runtime().channelActivity().totalMessageCount(), 3);
    tick();
    EXPECT_EQ(runtime().channelActivity().totalMessageCount(), 4);  // the NRPN counts once more
    ASSERT_EQ(state->displayedMessages().size(), 1u);
    const auto* nrpn = dynamic_cast<const NRPNMessage*>(state->displayedMessages()[0].get());
    ASSERT_NE(nrpn, nullptr);
    // The parameter joins two 7-bit halves: 1 * 128 + 2 = 130. With no fine value received, the
    // value stays the coarse 64.
    EXPECT_EQ(nrpn->paramNumber(), 130);
    EXPECT_EQ(nrpn->value(), 64);

    // A lone opener is released by its 0.05 s timer: queued, not ingested again.
    feed({note("Keys", 0xB1, 99, 1)});
    EXPECT_EQ(runtime().channelActivity().totalMessageCount(), 5);
    // Just past the 0.05 s hold, and no tick runs here, so the timer alone puts the message in the
    // queue.
    time.advance(0.06);
    ASSERT_EQ(state->pendingMessages().size(), 1u);
    // Still 5: the opener was counted on arrival, and a timed-out release does not pass the
    // tracker again.
    EXPECT_EQ(runtime().channelActivity().totalMessageCount(), 5);
}

}  // namespace
}  // namespace qv
