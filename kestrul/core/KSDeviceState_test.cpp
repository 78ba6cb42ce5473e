/*
 * Checks the device state from outside, through its observables and its real dashboard, on a
 * virtual clock that moves only when a test advances it. Batches of numbered rows show which ones
 * survive the cap across hiding and showing, and small hand-made rows show what reaches the
 * dashboard and how the flash ends.
 */
#include "kestrul/core/KSDeviceState.h"

#include <gtest/gtest.h>

#include "QuorvaneCore/EndpointDashboardManager.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::kestrul {
namespace {

// Rows numbered 1.. in d1/d2 (note-ons on channel 1).
std::vector<KSMessage> numbered(int from, int count) {
    std::vector<KSMessage> rows;
    for (int i = from; i < from + count; ++i) {
        // The modulus keeps d1 within seven bits, so these rows also pass the dashboard's filter.
        // Row 128 gets 0 and the values repeat from there, which is why d1 cannot identify a row.
        auto m = KSMessage::make("Keys", 0x90, static_cast<std::uint8_t>(i % 128), 1);
        m.ts = i;  // the row's number, to check which rows are kept
        rows.push_back(std::move(m));
    }
    return rows;
}

class KSDeviceStateTest : public ::testing::Test {
protected:
    // Declared before state, so the loop exists when state asks for RunLoop::main() and, as
    // members are destroyed in reverse order, is still there when state cancels its timer.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<KSDeviceState> state = KSDeviceState::create("Keys");
};

TEST_F(KSDeviceStateTest, StartsHiddenWithAFiveFrameDashboard) {
    EXPECT_EQ(state->name(), "Keys");
    EXPECT_FALSE(state->panelVisible());
    EXPECT_TRUE(state->showDashboard().get());
    EXPECT_TRUE(state->showTable().get());
    EXPECT_EQ(state->dashboard().renderFPS(), 5.0);
}

TEST_F(KSDeviceStateTest, HiddenRowsWaitCappedAndShowingMovesExactlyThem) {
    state->appendMessages(numbered(1, 2500));
    EXPECT_EQ(state->totalAdded().get(), 2500);
    EXPECT_TRUE(state->messages().get().empty());
    ASSERT_EQ(state->pendingBuffer().size(), 2000u);
    // One batch of 2,500 exceeds the cap by 500, so rows 1 to 500 are never stored, though the
    // total above counts them.
    EXPECT_EQ(state->pendingBuffer().front().ts, 501);
    EXPECT_EQ(state->pendingBuffer().back().ts, 2500);
    state->setPanelVisible(true);
    EXPECT_TRUE(state->pendingBuffer().empty());
    ASSERT_EQ(state->messages().get().size(), 2000u);
    EXPECT_EQ(state->messages().get().front().ts, 501);
    EXPECT_EQ(state->messages().get().back().ts, 2500);
}

TEST_F(KSDeviceStateTest, ShownAndPendingRowsKeepTheNewestTwoThousand) {
    state->setPanelVisible(true);
    state->appendMessages(numbered(1, 1500));
    state->setPanelVisible(false);
    state->appendMessages(numbered(1501, 1000));
    EXPECT_EQ(state->messages().get().size(), 1500u);
    state->setPanelVisible(true);
    ASSERT_EQ(state->messages().get().size(), 2000u);
    // 1,500 shown rows plus 1,000 buffered ones make 2,500; the merge trims the oldest 500, all of
    // them from the rows that were already shown.
    EXPECT_EQ(state->messages().get().front().ts, 501);
    EXPECT_EQ(state->messages().get().back().ts, 2500);
    EXPECT_TRUE(state->pendingBuffer().empty());
    EXPECT_EQ(state->totalAdded().get(), 2500);
}

TEST_F(KSDeviceStateTest, PanelVisibilityDrivesOneRenderTimerAndTheExpiryTimer) {
    int renders = 0;
    state->dashboard().addRenderObserver(this, [&] { ++renders; });
    state->setPanelVisible(true);
    state->setPanelVisible(true);  // no second frame timer
    EXPECT_TRUE(state->dashboard().isRenderTimerRunning());
    EXPECT_TRUE(state->dashboard().isExpiryTimerRunning());
    EXPECT_TRUE(state->dashboard().dashboardVisible());
    state->setPanelVisible(false);
    EXPECT_FALSE(state->dashboard().isRenderTimerRunning());
    EXPECT_FALSE(state->dashboard().isExpiryTimerRunning());
    EXPECT_FALSE(state->dashboard().dashboardVisible());
    // A frame timer left behind by the double assignment would still render.
    renders = 0;
    // With a render requested, one second at five frames per second gives a leftover timer several
    // chances to call the observer.
    state->dashboard().setNeedsRender(true);
    time.advance(1.0);
    EXPECT_EQ(renders, 0);
    // The observer refers to the local counter, so it has to go before the test returns.
    state->dashboard().removeRenderObserver(this);
}

TEST_F(KSDeviceStateTest, ClockRowsAreKeptAndFlashButNeverReachTheDashboard) {
    state->appendMessages({KSMessage::make("Keys", 0xF8), KSMessage::make("Keys", 0xF8)});
    EXPECT_EQ(state->pendingBuffer().size(), 2u);
    EXPECT_TRUE(state->isActive().get());
    EXPECT_TRUE(state->dashboard().isEmpty());
    // Just past the one-second flash, so the timer has fired and its posted task has run.
    time.advance(1.01);
    EXPECT_FALSE(state->isActive().get());
}

// The first row has its high byte in d1 and the second in d2, so each half of the data check is
// exercised by itself.
TEST_F(KSDeviceStateTest, OnlySevenBitVoiceRowsFeedTheDashboard) {
    // A real-time byte inside a note-on stays a row but is no note 248.
    state->appendMessages({KSMessage::make("Keys", 0x90, 0xF8, 0x3C), KSMessage::make("Keys", 0x91, 0x3C, 0xFA)});
    EXPECT_EQ(state->pendingBuffer().size(), 2u);
    EXPECT_TRUE(state->dashboard().isEmpty());
    state->appendMessages({KSMessage::make("Keys", 0x90, 0x3C, 0x64)});
    ASSERT_EQ(state->dashboard().availableKeys().size(), 1u);
    EXPECT_EQ(state->dashboard().availableKeys()[0].endpointName, "Keys");
    // The dashboard's channels count from 0: status 0x90 has a low nibble of 0.
    EXPECT_EQ(state->dashboard().availableKeys()[0].channel, 0);
}

TEST_F(KSDeviceStateTest, ClearWhileHiddenDropsTheBufferedRows) {
    state->appendMessages(numbered(1, 10));
    state->setMissedCount(4);
    state->clear();
    EXPECT_EQ(state->totalAdded().get(), 0);
    EXPECT_EQ(state->missedCount().get(), 0);
    // Showing the panel would move any row left in the buffer into the messages, so an empty list
    // proves that clear emptied both.
    state->setPanelVisible(true);
    EXPECT_TRUE(state->messages().get().empty());
}

TEST_F(KSDeviceStateTest, TheActivityFlashRestartsWithEachBatch) {
    state->appendMessages(numbered(1, 1));
    time.advance(0.8);
    // Arriving at 0.8 s, this batch moves the end of the flash from 1.0 s to 1.8 s. The checks
    // below fall at 1.6 s, still active, and 1.9 s, ended.
    state->appendMessages(numbered(2, 1));
    time.advance(0.8);
    EXPECT_TRUE(state->isActive().get());
    time.advance(0.3);
    EXPECT_FALSE(state->isActive().get());
    EXPECT_FALSE(state->hasActivityTimer());
}

}  // namespace
}  // namespace qv::kestrul
