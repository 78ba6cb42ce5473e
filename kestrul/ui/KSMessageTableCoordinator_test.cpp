/*
 * Runs the coordinator against a fake table, a virtual main queue and an in-memory clipboard.
 * Fixture fields play the host: append() changes them, refresh() builds a value from them and
 * hands it to update(), and the bindings write back into them. FakeSurface logs each structural
 * call as text, and refresh() empties that log first, so an expected list covers what happened
 * since the last refresh. Posted writes reach the host fields once queue.runPending() is called.
 */
#include "kestrul/ui/KSMessageTableCoordinator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv::kestrul {
namespace {

// A table as the coordinator sees it: a row count, a viewport and a scroll
// offset, with Qt's index shifting of the selection on inserts and removals.
class FakeSurface : public KSTableSurface {
public:
    std::shared_ptr<KSMessageTableCoordinator> coordinator;
    int rows = 0;
    double viewport = 260;  // ten rows
    double offset = 0;
    std::vector<int> selection;
    std::vector<std::string> calls;

    // The literal 26 has to equal kRowHeight, and the default viewport of 260 then shows exactly
    // ten rows. The scroll positions in the tests are worked out from these two numbers.
    double contentHeight() const override { return rows * 26.0; }
    double visibleHeight() const override { return viewport; }
    double visibleMaxY() const override { return offset + viewport; }
    void insertRows(int first, int count) override {
        calls.push_back("insert " + std::to_string(first) + ' ' + std::to_string(count));
        rows += count;
        // Selected rows at or after the insert point move down with their content, so a selection
        // of {6} becomes {9} after inserting three rows at 5.
        for (int& s : selection) {
            if (s >= first) s += count;
        }
    }
    void removeRows(int first, int count) override {
        calls.push_back("remove " + std::to_string(first) + ' ' + std::to_string(count));
        rows -= count;
        // Selected rows inside the removed range are dropped before the rest shift; the other
        // order could move a surviving row into the range and lose it.
        std::erase_if(selection, [&](int s) { return s >= first && s < first + count; });
        for (int& s : selection) {
            if (s >= first + count) s -= count;
        }
    }
    void reloadData() override {
        calls.push_back("reload");
        // Takes its count from the coordinator, which therefore has to replace its messages before
        // asking for a reload.
        rows = static_cast<int>(coordinator->messages().size());
        std::erase_if(selection, [&](int s) { return s >= rows; });
    }
    // Moves the offset just far enough: row 99 ends at 2600, so a viewport of 260 lands on offset
    // 2340. The coordinator is not told about this movement, unlike in scrollTo().
    void scrollRowToVisible(int row) override {
        calls.push_back("scroll " + std::to_string(row));
        const double bottom = (row + 1) * 26.0;
        if (bottom > offset + viewport) offset = bottom - viewport;
        if (row * 26.0 < offset) offset = row * 26.0;
    }
    std::vector<int> selectedRows() const override { return selection; }
    void selectRows(const std::vector<int>& r) override {
        selection = r;
        // Calls back in the middle of selectRows(), the case in which the coordinator has to
        // ignore its own change.
        coordinator->selectionDidChange();
    }
    // The user scrolls.
    void scrollTo(double y) {
        offset = y;
        coordinator->scrollViewDidScroll();
    }
};

std::vector<KSMessage> makeRows(int count, int from = 0) {
    std::vector<KSMessage> rows;
    for (int i = 0; i < count; ++i) {
        // The modulo keeps the second byte within 0 to 127 however many rows have been appended.
        rows.push_back(KSMessage::make("Keys", 0x90, static_cast<std::uint8_t>((from + i) % 128), 100));
        rows.back().ts = 0.001 * (from + i);
    }
    return rows;
}

class KSMessageTableCoordinatorTest : public ::testing::Test {
protected:
    // The host's state, as the popover and the device state hold it.
    std::vector<KSMessage> rows;
    std::int64_t total = 0;
    KSSelection selected;
    std::int64_t missed = 0;
    bool jumpRequest = false;
    int scrolledToBottom = 0;
    int clears = 0;

    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    FakeSurface surface;
    // The initializer calls value(), which reads the host fields, and binds references to queue
    // and pasteboard, so all of these must be declared above this member.
    std::shared_ptr<KSMessageTableCoordinator> coordinator =
        std::make_shared<KSMessageTableCoordinator>(value(), queue, pasteboard);

    void SetUp() override {
        surface.coordinator = coordinator;
        coordinator->setSurface(&surface);
    }

    KSMessageTableValue value() {
        KSMessageTableValue v;
        v.messages = rows;
        v.totalAdded = total;
        // The bindings read and write the fixture's fields directly, so a value built earlier
        // still sees the current selection and count.
        v.selectedIDs = ui::Binding<KSSelection>([this] { return selected; }, [this](KSSelection s) { selected = s; });
        v.missedCount = ui::Binding<std::int64_t>([this] { return missed; }, [this](std::int64_t m) { missed = m; });
        v.scrollToBottomRequest = jumpRequest;
        v.onClear = [this] { ++clears; };
        v.onScrolledToBottom = [this] { ++scrolledToBottom; };
        return v;
    }
    // The host appends (and trims to its cap of 2000).
    void append(int count) {
        // Rows are numbered from the running total, not from the list size, so numbering goes on
        // after the front has been trimmed.
        auto more = makeRows(count, static_cast<int>(total));
        rows.insert(rows.end(), more.begin(), more.end());
        if (rows.size() > 2000) rows.erase(rows.begin(), rows.begin() + static_cast<long>(rows.size() - 2000));
        total += count;
    }
    void refresh() {
        surface.calls.clear();
        coordinator->update(value());
    }
    // Needs more than ten rows, since a list that fits cannot freeze. Afterwards the table still
    // shows `shown` rows, the host has five more, and the missed count is 0 because those five
    // came with the freezing update.
    void freezeWithRows(int shown) {
        append(shown);
        refresh();
        surface.scrollTo(0);
        append(5);
        refresh();
        ASSERT_TRUE(coordinator->isFrozen());
    }
};

TEST_F(KSMessageTableCoordinatorTest, FirstUpdateReloadsAndLaterAppendsInsertOnlyTheNewRows) {
    append(5);
    refresh();
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"reload", "scroll 4"}));
    append(3);
    // The old first row is still at index 0, so nothing is removed, five rows are kept and three
    // are inserted at 5.
    refresh();
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"insert 5 3", "scroll 7"}));
    EXPECT_EQ(coordinator->messages().size(), 8u);
    EXPECT_EQ(coordinator->lastSyncedTotal(), 8);
}

TEST_F(KSMessageTableCoordinatorTest, AtTheCapTheFrontRowsGoAndTheNewOnesAreInserted) {
    append(2000);
    refresh();
    append(50);
    // The host holds 2000 rows both before and after, but the new first row was at index 50, so 50
    // rows go and 50 are inserted at 1950.
    refresh();
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"remove 0 50", "insert 1950 50", "scroll 1999"}));
    EXPECT_EQ(surface.rows, 2000);
    EXPECT_EQ(coordinator->messages().front().id, rows.front().id);
}

TEST_F(KSMessageTableCoordinatorTest, AReplacedListReloadsAndReappliesTheHostSelection) {
    append(5);
    refresh();
    rows = makeRows(4, 100);
    total += 4;
    // One id matches row 2 and the other matches no row, which shows whether the host's set
    // survives the sync unchanged.
    selected = {rows[2].id, UUID::random()};
    refresh();
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"reload", "scroll 3"}));
    EXPECT_EQ(surface.selection, std::vector<int>{2});
    // The coordinator's own change of the table's selection is not echoed back.
    EXPECT_EQ(selected.size(), 2u);
}

TEST_F(KSMessageTableCoordinatorTest, EqualCountsWithEqualEndsChangeNothing) {
    append(5);
    refresh();
    const UUID kept = rows[2].id;
    // Only a middle row is replaced, so the count and both end ids stay equal and the coordinator
    // keeps the list it had.
    rows[2] = KSMessage::make("Keys", 0xB0, 1, 1);
    refresh();
    EXPECT_TRUE(surface.calls.empty());
    EXPECT_EQ(coordinator->messages()[2].id, kept);
}

TEST_F(KSMessageTableCoordinatorTest, RowsThatFitNeverFreeze) {
    append(5);
    refresh();
    surface.scrollTo(0);
    // Nine rows are 234 points high and still fit in 260, so the offset of 0 counts as being at
    // the end.
    append(4);
    refresh();
    EXPECT_FALSE(coordinator->isFrozen());
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"insert 5 4", "scroll 8"}));
}

TEST_F(KSMessageTableCoordinatorTest, ScrollingUpFreezesAndCountsLaterArrivalsIntoMissedCount) {
    append(100);
    refresh();
    // The visible bottom edge is now 760, far above the 2596 that counts as the end for 100 rows.
    surface.scrollTo(500);
    EXPECT_FALSE(coordinator->isFrozen());  // a scroll alone never freezes
    append(5);
    refresh();
    EXPECT_TRUE(coordinator->isFrozen());
    EXPECT_TRUE(surface.calls.empty());
    EXPECT_EQ(coordinator->missedSinceFreeze(), 0);  // the freezing update counts none of its own
    EXPECT_EQ(coordinator->messages().size(), 100u);
    queue.runPending();
    EXPECT_EQ(missed, 0);

    // The freezing update left the baseline at 105; totals of 112 and 115 then add 7 and 3, which
    // makes the 10 expected below.
    append(7);
    refresh();
    append(3);
    refresh();
    EXPECT_EQ(missed, 0);  // posted, not written during the update
    queue.runPending();
    EXPECT_EQ(missed, 10);
    EXPECT_TRUE(surface.calls.empty());
    EXPECT_EQ(coordinator->messages().size(), 100u);
}

TEST_F(KSMessageTableCoordinatorTest, BackWithinFourPointsOfTheEndUnfreezes) {
    freezeWithRows(100);
    append(8);
    refresh();
    queue.runPending();
    ASSERT_EQ(missed, 8);
    surface.calls.clear();
    // The table still shows 100 of the host's 113 rows, so the end is measured from 2600 points:
    // the bottom edge is 2595 here, one short of 2596.
    surface.scrollTo(100 * 26.0 - 260 - 5);  // five points short: still frozen
    EXPECT_TRUE(coordinator->isFrozen());
    surface.scrollTo(100 * 26.0 - 260 - 4);
    EXPECT_FALSE(coordinator->isFrozen());
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"reload", "scroll 112"}));
    EXPECT_EQ(coordinator->messages().size(), 113u);
    queue.runPending();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(scrolledToBottom, 0);  // only a jump reports back
}

TEST_F(KSMessageTableCoordinatorTest, AJumpUnfreezesAndReportsOncePerUpdateWhileTheFlagStays) {
    freezeWithRows(100);
    append(4);
    jumpRequest = true;
    refresh();
    EXPECT_FALSE(coordinator->isFrozen());
    EXPECT_EQ(surface.calls, (std::vector<std::string>{"reload", "scroll 108"}));
    // The flag is still set, so this second update jumps again and posts a second report.
    refresh();
    EXPECT_EQ(scrolledToBottom, 0);
    missed = 3;
    queue.runPending();
    EXPECT_EQ(scrolledToBottom, 2);
    EXPECT_EQ(missed, 0);
}

TEST_F(KSMessageTableCoordinatorTest, ClearingWhileFrozenAddsNothing) {
    freezeWithRows(100);
    rows.clear();
    // The total falls from 105 to 0. The drop adds nothing, but the baseline follows it, so the
    // two rows appended later count as 2.
    total = 0;  // a host that restarted its count
    refresh();
    EXPECT_EQ(coordinator->missedSinceFreeze(), 0);
    EXPECT_EQ(coordinator->lastSyncedTotal(), 0);
    append(2);
    refresh();
    EXPECT_EQ(coordinator->missedSinceFreeze(), 2);
}

TEST_F(KSMessageTableCoordinatorTest, SelectionFromTheTableSkipsRowsBeyondTheList) {
    append(5);
    refresh();
    // Row 9 is beyond the five messages, as can happen when a table's indexes are ahead of the
    // list.
    surface.selection = {1, 3, 9};
    coordinator->selectionDidChange();
    EXPECT_EQ(selected, (KSSelection{rows[1].id, rows[3].id}));
    EXPECT_EQ(coordinator->selectedRowMessages().size(), 2u);
}

TEST_F(KSMessageTableCoordinatorTest, MenuOffersCopiesOnlyWithASelection) {
    append(5);
    refresh();
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*coordinator->makeContextMenu()),
              std::vector<std::string>{"Clear"});
    surface.selection = {0};
    auto menu = coordinator->makeContextMenu();
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*menu),
              (std::vector<std::string>{"Copy Rows", "Copy HEX", "---", "Clear"}));
    EXPECT_TRUE(menu->perform("Clear"));
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(surface.rows, 5);  // the table changes with the host's next rows
}

TEST_F(KSMessageTableCoordinatorTest, CopiesOneLinePerRowAndLeavesTheClipboardWithoutSelection) {
    append(5);
    refresh();
    pasteboard.writeString("kept");
    const int clearsBefore = pasteboard.clearCount();
    coordinator->copyRows();
    coordinator->copyHex();
    EXPECT_EQ(pasteboard.string(), "kept");
    EXPECT_EQ(pasteboard.clearCount(), clearsBefore);

    // The surface must report its rows in ascending order, and copying follows that order without
    // sorting.
    surface.selection = {3, 1};
    std::sort(surface.selection.begin(), surface.selection.end());
    coordinator->copyHex();
    // The bytes are those of makeRows(): 0x90, the row number 1 or 3, and 100, which is 64 in hex.
    EXPECT_EQ(pasteboard.string(), "90 01 64\n90 03 64");
    coordinator->copyRows();
    EXPECT_EQ(pasteboard.string(), copyText(rows[1]) + '\n' + copyText(rows[3]));
}

}  // namespace
}  // namespace qv::kestrul
