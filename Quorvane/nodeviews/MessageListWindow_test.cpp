/*
 * Drives the window without a real view: a fake viewport keeps the scroll geometry in plain
 * numbers, and a virtual scheduler runs posted work when told to. The fixture plays the owner,
 * holding the capture and its total and answering onResync with another sync. arrive() and
 * scrollTo() both drain the queue, because the window handles scrolls and its later bottom check
 * on a posted turn. Each test then reads the window's state and what reached the viewport.
 */
#include "Quorvane/nodeviews/MessageListWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvaneCore/Messages.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv::messagelistview {
namespace {

// A scroll area of five visible rows over a surface as tall as its rows.
struct FakeViewport final : Viewport {
    double visible = 5 * kRowHeight;
    double origin = 0;
    std::size_t rowCount = 0;
    const Message* selected = nullptr;
    bool buttonHidden = true;
    std::string buttonTitle;
    std::optional<int> detailRow;
    int detailShows = 0;

    // Never below the visible height, so bottom() is at least 0 and the clamp in setOriginY()
    // always gets a valid range.
    double surfaceHeight() const override { return std::max(rowCount * kRowHeight, visible); }
    double visibleHeight() const override { return visible; }
    double originY() const override { return origin; }
    void setOriginY(double y) override { origin = std::clamp(y, 0.0, surfaceHeight() - visible); }
    // Clamps the origin again after the row count changes, so a shorter list cannot stay scrolled
    // past its end.
    void showRows(const std::vector<RowModel>& rows, const Message* s) override {
        rowCount = rows.size();
        selected = s;
        setOriginY(origin);
    }
    void updateCornerButton(bool hidden, const std::string& title) override {
        buttonHidden = hidden;
        buttonTitle = title;
    }
    void showDetail(int row) override {
        detailRow = row;
        ++detailShows;
    }
    void closeDetail() override { detailRow.reset(); }
    double bottom() const { return surfaceHeight() - visible; }
};

struct WindowTest : ::testing::Test {
    FakeViewport viewport;
    ui::VirtualScheduler queue;
    // Declared after viewport and queue, which it uses by reference: members are built in this
    // order and destroyed in reverse.
    MessageListWindow window{viewport, queue};
    std::vector<MessagePtr> capture;  // everything captured, oldest first
    std::int64_t total = 0;
    std::int64_t cap = 200;

    WindowTest() {
        window.onResync = [this] { sync(); };
        window.currentTotal = [this] { return total; };
    }
    // The processor's ring: the newest `cap` of the capture.
    std::vector<MessagePtr> held() const {
        // With a cap of 20 and 50 captured messages, from is 30 and the last 20 are returned.
        const std::size_t from = capture.size() > std::size_t(cap) ? capture.size() - std::size_t(cap) : 0;
        return {capture.begin() + std::ptrdiff_t(from), capture.end()};
    }
    bool sync() { return window.sync(held(), total, 0xFFFFF, cap); }
    // total advances apart from capture.size(), so a test can clear the capture or lower the total
    // without touching the other.
    void capture_(int n) {
        for (int i = 0; i < n; ++i) capture.push_back(VoiceMessage::create(std::uint64_t(total++), 0x90, 60, 1));
    }
    void arrive(int n) {
        capture_(n);
        sync();
        queue.runPending();
    }
    // The user scrolls up from where the list is (the first notification only
    // records the position).
    void scrollUp(double y) {
        scrollTo(viewport.origin);
        scrollTo(y);
    }
    void scrollTo(double y) {
        viewport.setOriginY(y);
        window.scrollPositionChanged();
        queue.runPending();
    }
};

TEST_F(WindowTest, WithNothingCapturedTheKeyNamesNoMessageAndTheButtonHides) {
    EXPECT_EQ(renderKey(0, 0xFFFFF, {}), "0|1048575|-|-");
    EXPECT_TRUE(sync());
    EXPECT_EQ(window.lastRenderKey(), "0|1048575|-|-");
    EXPECT_TRUE(window.rows().empty());
    EXPECT_TRUE(window.cornerButtonHidden());
    EXPECT_FALSE(sync());  // the same key again stops early
}

TEST_F(WindowTest, FollowingReplacesTheRowsAndEndsAtTheNewest) {
    arrive(3);
    EXPECT_EQ(window.rows().size(), 3u);
    arrive(10);
    ASSERT_EQ(window.rows().size(), 13u);
    EXPECT_EQ(window.rows().back().message.get(), capture.back().get());
    EXPECT_EQ(viewport.origin, viewport.bottom());
    EXPECT_TRUE(window.isAtBottom());
    EXPECT_FALSE(window.isFrozen());
    EXPECT_TRUE(viewport.buttonHidden);
}

// Three rows fit in the five visible ones, so no scroll is possible; later, a move of 0.4 stays
// under the 0.5 needed to detach.
TEST_F(WindowTest, SmallOrImpossibleScrollsDoNotFreeze) {
    arrive(3);  // no taller than the visible area
    scrollTo(0);
    scrollTo(0);
    EXPECT_FALSE(window.isFrozen());
    arrive(20);
    scrollTo(viewport.bottom());
    scrollTo(viewport.bottom() - 0.4);
    EXPECT_FALSE(window.isFrozen());
}

// The freeze starts with 200 rows, and eight arrivals of 100 fill it to exactly 1000. The ring of
// 200 still holds the last shown row each time, so the new ones can be appended. The next 50 find
// no room and become the missed count.
TEST_F(WindowTest, AFreezeByScrollingKeepsLockCapAndCountsOnlyPastIt) {
    arrive(200);
    scrollTo(viewport.bottom());
    scrollTo(100);
    EXPECT_TRUE(window.isFrozen());
    EXPECT_TRUE(window.userDetachedFromBottom());
    EXPECT_EQ(window.lockCap(), 1000);
    EXPECT_EQ(viewport.buttonTitle, "\u2193");
    EXPECT_FALSE(viewport.buttonHidden);

    for (int i = 0; i < 8; ++i) arrive(100);  // appended as they arrive, the view does not move
    EXPECT_EQ(window.rows().size(), 1000u);
    EXPECT_EQ(window.missedSinceFreeze(), 0);
    EXPECT_EQ(viewport.origin, 100);
    arrive(50);
    EXPECT_EQ(window.rows().size(), 1000u);
    EXPECT_EQ(window.missedSinceFreeze(), 50);
    EXPECT_EQ(viewport.buttonTitle, "50 new \u2193");
}

TEST_F(WindowTest, ScrollingBackToTheEndUnfreezesAtOnce) {
    arrive(20);
    scrollUp(10);
    arrive(5);
    EXPECT_EQ(window.rows().size(), 25u);
    EXPECT_TRUE(window.isFrozen());
    scrollTo(viewport.bottom());
    EXPECT_FALSE(window.isFrozen());
    EXPECT_EQ(window.missedSinceFreeze(), 0);
    EXPECT_EQ(window.rows().back().message.get(), capture.back().get());
    EXPECT_TRUE(viewport.buttonHidden);
}

// After 50 messages the ring of 20 holds the 31st to the 50th. The last shown row, the 20th, is
// not among them, so nothing is appended and the whole growth of 30 is missed.
TEST_F(WindowTest, MoreThanTheCaptureHoldsCountsEveryNewMessageAsMissed) {
    cap = 20;
    arrive(20);
    scrollUp(10);
    arrive(30);  // the last shown row has left the ring
    EXPECT_EQ(window.rows().size(), 20u);
    EXPECT_EQ(window.missedSinceFreeze(), 30);
}

// The total drops from 20 to 3; the negative growth is cut to 0, and 3 becomes the new baseline.
TEST_F(WindowTest, AFallingTotalAddsNothing) {
    arrive(20);
    scrollUp(10);
    total = 3;  // a reset capture
    sync();
    EXPECT_EQ(window.missedSinceFreeze(), 0);
    EXPECT_EQ(window.lastSyncedTotal(), 3);
}

// While frozen, the four unrelated messages raise the total from 20 to 24 and are counted instead
// of shown. An empty capture replaces the rows even so, which also ends the freeze.
TEST_F(WindowTest, AReplacedCaptureIsMissedUntilTheBottomAndNoRowsEmptyTheList) {
    arrive(20);
    scrollUp(10);
    const auto shown = window.rows().front().message;
    capture.clear();
    arrive(4);  // shares no row with the shown ones
    EXPECT_EQ(window.rows().front().message.get(), shown.get());
    EXPECT_EQ(window.missedSinceFreeze(), 4);

    capture.clear();
    total = 0;
    sync();
    EXPECT_TRUE(window.rows().empty());
    EXPECT_FALSE(window.isFrozen());
}

TEST_F(WindowTest, TheCornerButtonWaitsForRowsAndThenJumpsToTheEnd) {
    window.scrollToBottomPressed();  // nothing captured: stays pending
    EXPECT_TRUE(window.scrollToBottomRequested());
    arrive(20);
    EXPECT_FALSE(window.scrollToBottomRequested());

    scrollUp(0);
    arrive(3);
    EXPECT_TRUE(window.isFrozen());
    window.scrollToBottomPressed();
    EXPECT_FALSE(window.isFrozen());
    EXPECT_EQ(viewport.origin, viewport.bottom());
    EXPECT_EQ(window.rows().size(), 23u);
    EXPECT_EQ(cornerButtonWidth(0), 30);
    EXPECT_EQ(cornerButtonWidth(40), 58);
    EXPECT_EQ(cornerButtonWidth(200), 88);
}

// With a cap of 5, the message picked at row 4 sits at row 3 after one arrival and is gone after
// four more. The capture still owns it, so the weak selection can be locked and stays.
TEST_F(WindowTest, SelectionTogglesFollowsItsRowAndClosesWhenItLeaves) {
    cap = 5;
    arrive(5);
    window.selectRow(2);
    EXPECT_EQ(viewport.selected, capture[2].get());
    EXPECT_EQ(viewport.detailRow, 2);
    window.selectRow(2);  // again: deselects
    EXPECT_EQ(window.selectedMessage(), nullptr);
    EXPECT_FALSE(viewport.detailRow);

    window.selectRow(4);
    arrive(1);  // the row moves up: the popover follows it
    EXPECT_EQ(viewport.detailRow, 3);
    arrive(4);  // it has left the window: closed, still selected
    EXPECT_FALSE(viewport.detailRow);
    EXPECT_EQ(window.selectedMessage(), capture[4].get());

    window.selectRow(9);  // below the last row
    EXPECT_EQ(window.selectedMessage(), nullptr);
    window.selectRow(-1);
    EXPECT_FALSE(viewport.detailRow);
}

// Swapping onResync for a counter keeps the fixture from syncing its 22 messages straight back in,
// which would hide the emptied state.
TEST_F(WindowTest, ClearEmptiesEverythingAndResyncs) {
    arrive(20);
    scrollUp(10);
    arrive(2);
    window.selectRow(1);
    int resyncs = 0;
    window.onResync = [&] { ++resyncs; };
    window.clear();
    EXPECT_TRUE(window.rows().empty());
    EXPECT_FALSE(window.lastRenderKey());
    EXPECT_FALSE(window.isFrozen());
    EXPECT_FALSE(window.userDetachedFromBottom());
    EXPECT_EQ(window.missedSinceFreeze(), 0);
    EXPECT_EQ(window.selectedMessage(), nullptr);
    EXPECT_EQ(resyncs, 1);
}

}  // namespace
}  // namespace qv::messagelistview
