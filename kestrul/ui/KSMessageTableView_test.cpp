/*
 * Drives a real table widget with synthetic clicks and keys and checks what it selects, copies,
 * shows and reports. The fixture plays the host: it holds the rows, the selection and the missed
 * count, and value() hands them to the table as a snapshot with bindings that write straight back.
 * append() grows the rows and the running total together, then pushes a new value through
 * update(). Work the table posts to its queue waits until a test calls runPending(), so the tests
 * choose when deferred writes land.
 */
#include "kestrul/ui/KSMessageTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSNonClickableHeaderView.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::kestrul {
namespace {

class KSMessageTableViewTest : public ::testing::Test {
protected:
    std::vector<KSMessage> rows;
    std::int64_t total = 0;
    KSSelection selected;
    std::int64_t missed = 0;
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    ui::testing::ScriptedMenuPresenter menus;
    // Declared last so that it is destroyed first: the table keeps using the queue, the pasteboard
    // and the menu presenter, which must outlive it.
    std::unique_ptr<KSMessageTableView> table;

    void SetUp() override {
        table = std::make_unique<KSMessageTableView>(value(), queue, pasteboard, &menus);
        // 24 for the header plus 260 for ten rows of 26. Five rows then end at y = 130, which
        // leaves empty viewport below them to click on.
        table->resize(520, 24 + 260);
        table->show();
        QApplication::processEvents();
    }
    KSMessageTableValue value() {
        KSMessageTableValue v;
        v.messages = rows;
        v.totalAdded = total;
        // The bindings capture the fixture, so a selection made in the table can be read from the
        // member without another update().
        v.selectedIDs = ui::Binding<KSSelection>([this] { return selected; }, [this](KSSelection s) { selected = s; });
        v.missedCount = ui::Binding<std::int64_t>([this] { return missed; }, [this](std::int64_t m) { missed = m; });
        return v;
    }
    void append(int count) {
        for (int i = 0; i < count; ++i) {
            // The modulo keeps the data byte within 0 to 127 however many rows a test adds; row
            // 128 starts again at 0.
            rows.push_back(KSMessage::make("Keys", 0x90, static_cast<std::uint8_t>(total % 128), 100));
            ++total;
        }
        table->update(value());
    }
    // The middle of a row in viewport coordinates, with the scroll offset taken off: row 2 of an
    // unscrolled table gives y = 2 * 26 + 13 = 65.
    QPoint rowPoint(int row) const { return {200, row * 26 + 13 - table->verticalScrollBar()->value()}; }
    std::vector<int> selectedRows() const {
        std::vector<int> out;
        for (const auto& index : table->selectionModel()->selectedRows()) out.push_back(index.row());
        // The selection model promises no row order, so the rows are sorted before they are
        // compared with a literal list.
        std::sort(out.begin(), out.end());
        return out;
    }
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ui::testing::click(table->viewport(), rowPoint(row), button, mods);
    }
};

TEST_F(KSMessageTableViewTest, FiveFixedColumnsUnderAHeaderThatDrawsItsOwnTitles) {
    const int widths[] = {105, 86, 24, 212, 68};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(table->columnWidth(i), widths[i]);
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 26);
    auto* header = qobject_cast<KSNonClickableHeaderView*>(table->horizontalHeader());
    ASSERT_TRUE(header);
    ui::RecordingPainter p;
    KSNonClickableHeaderView::drawHeader(p, {520, 24}, header->columns());
    const auto calls = p.drawingCalls();
    // Two fills, the background and the hairline, come before the five titles, which is why title
    // i is call 2 + i.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0], "fillRect 0 0 520 24 " + ui::dumpColor(grey(0.115)));
    EXPECT_EQ(calls[1], "fillRect 0 0 520 0.5 " + ui::dumpColor(grey(0.2)));
    // Each title starts 8 to the right of its column's left edge: TYPE at 105 + 8 = 113, CH at 105
    // + 86 + 8 = 199.
    const std::pair<const char*, int> titles[] = {{"TIME", 8}, {"TYPE", 113}, {"CH", 199}, {"DATA", 223}, {"RAW", 435}};
    for (int i = 0; i < 5; ++i) {
        // rfind with position 0 is a prefix test. The space after the number stops an x of 8 from
        // also matching 80.
        EXPECT_EQ(calls[2 + i].rfind(
                      "text \"" + std::string(titles[i].first) + "\" " + std::to_string(titles[i].second) + ' ', 0),
                  0u)
            << calls[2 + i];
        EXPECT_NE(calls[2 + i].find(ui::dumpColor(grey(0.7)) + " monospaced"), std::string::npos);
    }
    append(3);
    table->selectRow(1);
    ui::testing::click(header, {120, 10});
    EXPECT_EQ(selectedRows(), std::vector<int>{1});  // a header click selects nothing
    EXPECT_FALSE(header->isSortIndicatorShown());
}

TEST_F(KSMessageTableViewTest, RightClicksSelectAsTheMenuNeedsAndShowIt) {
    append(5);
    // Nothing is selected yet, so the right click has to select its row first for the menu to
    // offer the copy items.
    clickRow(2, Qt::RightButton);
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    EXPECT_EQ(selected, KSSelection{rows[2].id});
    EXPECT_EQ(menus.popUpLines(), (std::vector<std::string>{"Copy Rows", "Copy HEX", "---", "Clear"}));

    clickRow(3, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(selectedRows(), (std::vector<int>{2, 3}));
    clickRow(3, Qt::RightButton);  // on a selected row: the selection stays
    EXPECT_EQ(selectedRows(), (std::vector<int>{2, 3}));
    EXPECT_EQ(menus.popUpCount(), 2);

    ui::testing::click(table->viewport(), {200, 240}, Qt::RightButton);  // below the rows
    EXPECT_EQ(selectedRows(), (std::vector<int>{2, 3}));
    EXPECT_EQ(menus.popUpLines().size(), 4u);
    table->clearSelection();
    ui::testing::click(table->viewport(), {200, 240}, Qt::RightButton);
    EXPECT_EQ(menus.popUpLines(), std::vector<std::string>{"Clear"});
}

TEST_F(KSMessageTableViewTest, ClickingTheOnlySelectedRowDeselectsIt) {
    append(5);
    clickRow(1);
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    clickRow(1);
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_TRUE(selected.empty());

    clickRow(1);
    clickRow(2, Qt::LeftButton, Qt::ShiftModifier);
    clickRow(2);  // several selected: a plain click selects just this one
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    clickRow(2, Qt::LeftButton, Qt::ShiftModifier);  // with Shift, as usual
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
}

TEST_F(KSMessageTableViewTest, CtrlASelectsAllAndCtrlCCopiesTheRowsInOrder) {
    append(4);
    pasteboard.writeString("kept");
    ui::testing::sendKey(table.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(pasteboard.string(), "kept");  // nothing selected: the clipboard stays
    // Row 3 is picked before row 1, so the expected text below proves that copying follows row
    // order and not click order.
    clickRow(3);
    clickRow(1, Qt::LeftButton, Qt::ControlModifier);
    ui::testing::sendKey(table.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(pasteboard.string(), copyText(rows[1]) + '\n' + copyText(rows[3]));
    ui::testing::sendKey(table.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedRows(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(selected.size(), 4u);
}

TEST_F(KSMessageTableViewTest, ScrollingUpFreezesAndTheEndUnfreezes) {
    append(100);
    QApplication::processEvents();
    QScrollBar* bar = table->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());  // following the newest row
    // Moves off the end; the next update then finds the user reading older rows and freezes the
    // table.
    bar->setValue(0);
    append(5);
    EXPECT_TRUE(table->coordinator().isFrozen());
    append(6);
    queue.runPending();
    // The count is 6 and not 11: the five rows of the update that froze the table are not in it,
    // although the model still shows the first 100 rows.
    EXPECT_EQ(missed, 6);
    EXPECT_EQ(table->model()->rowCount(), 100);
    // Three pixels short of the end already counts as the end. Unfreezing brings in both held
    // batches at once, 100 + 5 + 6 = 111, while the missed count is checked after the queue has
    // run.
    bar->setValue(bar->maximum() - 3);
    EXPECT_FALSE(table->coordinator().isFrozen());
    EXPECT_EQ(table->model()->rowCount(), 111);
    queue.runPending();
    EXPECT_EQ(missed, 0);
}

}  // namespace
}  // namespace qv::kestrul
