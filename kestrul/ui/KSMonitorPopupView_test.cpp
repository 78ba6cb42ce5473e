/*
 * Drives the popup the way a user would: messages and flags go into a device state, synthetic
 * clicks go to the popup's buttons, and draining the virtual time loop lets the queued refreshes
 * run before anything is checked. Results are read from both ends, the popup's getters and the
 * device's flags, since the two must agree. The last two tests also grab the popup as an image and
 * judge its pixels, for which Qt's own events have to be processed as well, so that layout and
 * scrolling are finished.
 */
#include "kestrul/ui/KSMonitorPopupView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>

#include <cstdlib>
#include <set>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSDashboardLayerView.h"
#include "kestrul/ui/KSDashboardSection.h"
#include "kestrul/ui/KSDetailRows.h"
#include "kestrul/ui/KSDetailSection.h"
#include "kestrul/ui/KSMessageTableView.h"
#include "kestrul/ui/KSPaintedView.h"
#include "platform/runtime/VirtualTimeLoop.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/DrawnContrast.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::kestrul {
namespace {

TEST(KSMonitorPopupTexts, MissedBadgeTextAndSectionToggling) {
    // The unit changes at exactly 1000 and 1'000'000 and the remainder is dropped, not rounded:
    // 1999 stays "1k" and 999'999 stays "999k".
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "1 new"},          {999, "999 new"},      {1000, "1k new"},      {1999, "1k new"},
        {999'999, "999k new"}, {1'000'000, "1m new"}, {2'500'000, "2m new"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(missedBadgeText(n), text) << n;
    // The first argument is whether the section is shown, the second whether the other one is; the
    // result is the section's new state. A shown section goes away only when the other stays.
    EXPECT_FALSE(toggleSection(true, true));
    EXPECT_TRUE(toggleSection(true, false));  // the only section shown stays
    EXPECT_TRUE(toggleSection(false, true));
    EXPECT_TRUE(toggleSection(false, false));
    // A name without a symbol fails here with the name in the message.
    for (const char* name : {"pin", "pin.fill", "chart.bar.fill", "tablecells", "trash", "chevron.down", "checkmark",
                             "doc.on.doc", "pianokeys"}) {
        EXPECT_TRUE(ui::Symbols::isAvailable(name)) << name;
    }
}

// The popup is handed the device, the pasteboard and the menu presenter, so it is declared after
// them and destroyed before them.
class KSMonitorPopupViewTest : public ::testing::Test {
protected:
    // Declared first, so the loop exists before the device and the popup are made and outlives
    // both.
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};
    ui::testing::MemoryPasteboard pasteboard;
    ui::testing::ScriptedMenuPresenter menus;
    std::shared_ptr<KSDeviceState> device = KSDeviceState::create("Studio Keys");
    int detaches = 0;
    std::unique_ptr<KSMonitorPopupView> popup;

    // The device is told its panel is open before the popup is built, so the popup starts out in
    // the state of an open panel.
    void SetUp() override {
        device->setPanelVisible(true);
        popup = std::make_unique<KSMonitorPopupView>(
            device, [this] { ++detaches; }, KSSelection{}, false,
            KSMonitorPopupView::Services{ui::MainQueueScheduler::shared(), pasteboard, &menus});
        popup->show();
    }
    // The popup is destroyed before the count is read, so a detach call made by its destructor
    // would be caught too.
    void TearDown() override {
        popup.reset();
        EXPECT_EQ(detaches, 0);  // kept, never called
    }
    void add(int count, std::uint8_t status = 0x90) {
        std::vector<KSMessage> rows;
        // Note numbers run from 40 to 79 and start over: the 41st message has note 40 again.
        for (int i = 0; i < count; ++i)
            rows.push_back(KSMessage::make("Studio Keys", status, static_cast<std::uint8_t>(40 + i % 40), 90));
        device->appendMessages(rows);
        // Without draining, the popup would still show the state from before the append.
        time.drain();
    }
    // Replaces the selection with these rows. The table must be shown, as its model and selection
    // model are used directly.
    void select(std::initializer_list<int> rows) {
        auto* table = popup->table();
        QItemSelection selection;
        // The range spans columns 0 to 4 because Qt's selectedRows() counts a row only when its
        // whole width is selected.
        for (int row : rows) selection.select(table->model()->index(row, 0), table->model()->index(row, 4));
        table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        time.drain();
    }
};

TEST_F(KSMonitorPopupViewTest, SectionButtonsNeverHideBoth) {
    ASSERT_TRUE(popup->dashboardSection());
    ASSERT_TRUE(popup->table());
    // Both sections are shown at the start, so this click may hide the dashboard, which leaves the
    // table as the last one.
    ui::testing::click(popup->dashboardButton());
    time.drain();
    EXPECT_FALSE(device->showDashboard().get());
    EXPECT_FALSE(popup->dashboardSection());
    ui::testing::click(popup->tableButton());  // the only section: nothing happens
    time.drain();
    EXPECT_TRUE(device->showTable().get());
    // The order matters: the dashboard comes back first, and only then may the table go.
    ui::testing::click(popup->dashboardButton());
    ui::testing::click(popup->tableButton());
    time.drain();
    EXPECT_TRUE(device->showDashboard().get());
    EXPECT_FALSE(device->showTable().get());
    EXPECT_FALSE(popup->table());
    EXPECT_FALSE(popup->dashboardSection()->isCompact());  // the list takes the height
    // The shown section's button has a blue fill at quarter strength, while the hidden section's
    // button turns grey in symbol and fill.
    EXPECT_EQ(popup->dashboardButton()->backgroundColor(), ui::Theme::systemBlue().withAlpha(0.25));
    EXPECT_EQ(popup->tableButton()->symbolColor(), grey(0.45));
    EXPECT_EQ(popup->tableButton()->backgroundColor(), grey(0.2));
    EXPECT_EQ(popup->clearButton()->symbolColor(), ui::Theme::systemRed());
}

// The symbol and the fill change with the pin, and a second click must undo the first.
TEST_F(KSMonitorPopupViewTest, PinningFlipsTheSymbol) {
    EXPECT_EQ(popup->pinButton()->icon(), "pin");
    EXPECT_EQ(popup->pinButton()->symbolColor(), ui::Theme::systemGreen());
    EXPECT_EQ(popup->pinButton()->backgroundColor(), grey(0.2));
    ui::testing::click(popup->pinButton());
    time.drain();
    EXPECT_TRUE(device->isPinned().get());
    EXPECT_EQ(popup->pinButton()->icon(), "pin.fill");
    EXPECT_EQ(popup->pinButton()->backgroundColor(), ui::Theme::systemGreen().withAlpha(0.25));
    ui::testing::click(popup->pinButton());
    time.drain();
    EXPECT_EQ(popup->pinButton()->icon(), "pin");
}

TEST_F(KSMonitorPopupViewTest, FooterCountsRowsAndSelectionAndTheDetailFollowsTheSelection) {
    add(42);
    EXPECT_EQ(popup->footerCountText(), "42 messages");
    EXPECT_EQ(popup->footerSelectionText(), "");
    // With nothing selected there is no detail section at all, not an empty one.
    EXPECT_FALSE(popup->detailSection());
    select({1, 2, 3});
    EXPECT_EQ(popup->footerSelectionText(), "3 selected");
    ASSERT_TRUE(popup->detailSection());
    EXPECT_EQ(popup->detailSection()->cards().size(), 3u);
    EXPECT_EQ(popup->detailSection()->height(), 150);

    // Trimmed rows still count, but no card is left for them.
    add(2000);
    EXPECT_EQ(popup->footerCountText(), "2000 messages");
    EXPECT_EQ(popup->footerSelectionText(), "3 selected");
    EXPECT_FALSE(popup->detailSection());
}

TEST_F(KSMonitorPopupViewTest, TheBadgeShowsMissedRowsAndTheHiddenTableHidesBadgeAndCards) {
    add(5);
    select({0});
    device->setMissedCount(1500);
    time.drain();
    ASSERT_TRUE(popup->badge());
    EXPECT_EQ(popup->badge()->label(), "1k new");
    ui::testing::click(popup->dashboardButton());  // dashboard off first, so the table can go
    // The second click brings the dashboard back. Were it still hidden, the table would be the
    // only section and its button would do nothing.
    ui::testing::click(popup->dashboardButton());
    ui::testing::click(popup->tableButton());
    time.drain();
    ASSERT_FALSE(device->showTable().get());
    EXPECT_FALSE(popup->badge());
    EXPECT_FALSE(popup->detailSection());
    // The selection outlives the table widget, so the footer goes on counting it while the table
    // is away.
    EXPECT_EQ(popup->footerSelectionText(), "1 selected");
    ui::testing::click(popup->tableButton());
    time.drain();
    ASSERT_TRUE(popup->table());
    EXPECT_EQ(popup->table()->selectionModel()->selectedRows().size(), 1);  // back with the table
    EXPECT_TRUE(popup->detailSection());
}

TEST_F(KSMonitorPopupViewTest, ABadgeClickJumpsAndTheTableZeroesTheCount) {
    add(5);
    device->setMissedCount(3);
    time.drain();
    ASSERT_TRUE(popup->badge());
    ui::testing::click(popup->badge());
    // Checked before draining: the click itself only raises the request. The table acts on it
    // during the drain, which takes back the request and clears the count.
    EXPECT_TRUE(popup->scrollToBottom());
    time.drain();
    EXPECT_FALSE(popup->scrollToBottom());
    EXPECT_EQ(device->missedCount().get(), 0);
    EXPECT_FALSE(popup->badge());
}

TEST_F(KSMonitorPopupViewTest, ClearEmptiesRowsAndSelectionAndKeepsTheFlags) {
    add(12);
    select({2, 3});
    // The pin and the dashboard are moved off their starting values, so a clear that reset the
    // flags would show up below.
    device->setIsPinned(true);
    device->setMissedCount(4);
    ui::testing::click(popup->dashboardButton());
    time.drain();
    ui::testing::click(popup->clearButton());
    time.drain();
    EXPECT_TRUE(device->messages().get().empty());
    EXPECT_TRUE(popup->selected().empty());
    EXPECT_EQ(device->missedCount().get(), 0);
    EXPECT_FALSE(popup->badge());
    EXPECT_TRUE(device->isPinned().get());
    EXPECT_FALSE(device->showDashboard().get());
    EXPECT_TRUE(device->showTable().get());
}

// The colours a region of a grab holds, by RGB value.
std::set<QRgb> coloursIn(const QImage& image, QRect region) {
    std::set<QRgb> colours;
    // Clipping keeps the reads inside the image. A region wholly outside becomes empty, the loops
    // do not run and the set stays empty.
    region &= image.rect();
    // The mask drops the alpha byte, so pixels that differ in alpha alone count as one colour.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) colours.insert(image.pixel(x, y) & 0xFFFFFF);
    return colours;
}

// Where a widget inside the popup lies in the popup's grab.
QRect inPopup(const QWidget* popup, const QWidget* child, QRect local) {
    // The popup must be an ancestor of the child, as mapTo demands. The result matches the grab's
    // pixels when the device pixel ratio is 1.
    return QRect(child->mapTo(popup, local.topLeft()), local.size());
}

// The popover's texts read at 4.5:1 as drawn, on its own pixels with the
// fonts and antialiasing it draws with: the footer's counts (9-point
// monospace), the empty dashboard's hint, and the rows' texts on either
// stripe, selected or not.
TEST_F(KSMonitorPopupViewTest, ItsTextsReadAsDrawn) {
    add(2000, 0xF8);  // a clock: rows, and no dashboard key
    // Two neighbouring rows cover both stripes, so rows 0 to 5 show either stripe selected as well
    // as unselected.
    select({2, 3});
    QApplication::processEvents();
    popup->table()->scrollToTop();
    // The scroll has to be settled before the grab, as the boxes below are worked out for the
    // first rows.
    QApplication::processEvents();
    const QImage pixels = popup->grab().toImage();
    pixels.save(QUORVANE_TEST_ARTIFACTS "/popover-as-drawn.png");
    // Takes a box in the widget's own coordinates and moves it into the popup's before measuring.
    // Passing false for text waives the demand for ink but not the one for contrast.
    const auto measure = [&](const QWidget* inside, QRect box, const std::string& what, bool text = true) {
        box.translate(inside->mapTo(popup.get(), QPoint(0, 0)));
        const auto drawn = ui::testing::drawnContrast(pixels, box);
        // A box without text has no contrast worth judging, so missing ink is a failure of its
        // own.
        if (text) {
            EXPECT_GT(drawn.inkedPixels, 5) << what << ": nothing drawn";
        }
        EXPECT_GE(drawn.ratio, ui::kReadableContrast) << what << ": " << drawn.describe();
    };
    ASSERT_EQ(popup->footerCountText(), "2000 messages");
    const QWidget* footer = popup->footer();
    measure(footer, QRect(12, 3, 110, footer->height() - 6), "the footer's count");
    // Starts 100 from the right edge and is 88 wide, so it ends 12 short of it, the same margin as
    // the count has on the left.
    measure(footer, QRect(footer->width() - 100, 3, 88, footer->height() - 6), "the footer's selection");
    const QWidget* hint = popup->dashboardSection()->emptyHint();
    ASSERT_NE(hint, nullptr);
    measure(hint, QRect(hint->width() / 2 - 60, hint->height() / 2 + 4, 120, 20), "the dashboard's hint");
    const auto* table = popup->table();
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            // One pixel is taken off each side, so that lines at the cell's border are not
            // measured as text.
            QRect box = table->visualRect(table->model()->index(row, column)).adjusted(1, 1, -1, -1);
            if (column == 1) box = QRect(box.x() + 6, box.center().y() - 5, 22, 11);  // the type badge's text
            // (A clock has no channel: its cell may be empty.)
            measure(table->viewport(), box, "row " + std::to_string(row) + " column " + std::to_string(column),
                    column != 2);
        }
    }
}

TEST_F(KSMonitorPopupViewTest, TheGrabsShowTheRowsTheSelectionTheCardsAndTheDashboard) {
    // Status byte and two data bytes for 15 rows: the channel messages, some system messages such
    // as clock (0xF8) and start (0xFA), and notes on channels 10 (0x99) and 2 (0x91).
    const std::uint8_t kinds[][3] = {{0x90, 60, 100}, {0x80, 60, 0},  {0xB0, 7, 96}, {0xB0, 74, 30},  {0xE0, 0, 80},
                                     {0xE0, 0, 20},   {0xA0, 62, 50}, {0xD0, 70, 0}, {0xC0, 12, 0},   {0xF8, 0, 0},
                                     {0xFA, 0, 0},    {0xF0, 0, 0},   {0xF2, 3, 4},  {0x99, 36, 127}, {0x91, 64, 2}};
    std::vector<KSMessage> rows;
    for (const auto& k : kinds) rows.push_back(KSMessage::make("Studio Keys", k[0], k[1], k[2]));
    device->appendMessages(rows);
    // The dashboard is fed apart from the list, so these four messages add no rows: the footer
    // still says 15.
    device->feedDashboard({KSMessage::make("Studio Keys", 0x90, 64, 100), KSMessage::make("Studio Keys", 0x90, 67, 80),
                           KSMessage::make("Studio Keys", 0xB0, 1, 64), KSMessage::make("Studio Keys", 0xE0, 0, 90)});
    time.drain();
    // Row 3 is left out between two selected rows, to show that the fill does not spill over.
    select({2, 4});
    time.drain();
    QApplication::processEvents();  // lays out what the refreshes added
    // The dashboard's layers are rendered by hand here, so the grab has a finished frame of them.
    for (auto* view : popup->dashboardSection()->layerViews()) view->renderFrame();
    // The first rows in view, so that the checked rows are on screen.
    popup->table()->scrollToTop();
    QApplication::processEvents();
    ui::testing::grabPng(popup.get(), "popover-table-and-dashboard", QUORVANE_TEST_ARTIFACTS);
    const QImage both = popup->grab().toImage();
    EXPECT_EQ(popup->footerCountText(), "15 messages");
    EXPECT_EQ(popup->footerSelectionText(), "2 selected");

    // The selected rows carry the selection's fill at their left edge; the rows between do not.
    auto* table = popup->table();
    ASSERT_TRUE(table);
    const QColor selection = ui::toQColor(grey(0.22));
    // Reads one pixel, 2 in from the row's left edge at half its height. The table pointer is
    // captured by reference, so the lambda follows it when it is fetched again further down.
    auto rowEdge = [&](const QImage& image, int row) {
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        const QRect onPopup = inPopup(popup.get(), table->viewport(), cell);
        return QColor(image.pixel(onPopup.left() + 2, onPopup.center().y()));
    };
    // Allows 2 steps of difference in each channel, for rounding: 56 matches anything from 54 to
    // 58.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    EXPECT_TRUE(near(rowEdge(both, 2), selection)) << rowEdge(both, 2).name().toStdString();
    EXPECT_TRUE(near(rowEdge(both, 4), selection));
    EXPECT_FALSE(near(rowEdge(both, 3), selection));
    // Each row draws text: its type cell is more than a flat fill.
    for (int row : {0, 2, 3}) {
        const QRect cell = table->visualRect(table->model()->index(row, 2));
        // A flat fill would give one colour; text adds its own colour and the blended edges of its
        // glyphs.
        EXPECT_GE(coloursIn(both, inPopup(popup.get(), table->viewport(), cell)).size(), 3u) << row;
    }

    // The two cards of the selection, and the dashboard, are drawn in the grab.
    ASSERT_TRUE(popup->detailSection());
    ASSERT_EQ(popup->detailSection()->cards().size(), 2u);
    for (auto* card : popup->detailSection()->cards()) {
        ASSERT_TRUE(card->isVisible());
        EXPECT_GE(coloursIn(both, inPopup(popup.get(), card, card->rect())).size(), 3u);
    }
    auto* dashboard = popup->dashboardSection();
    ASSERT_TRUE(dashboard);
    const QRect dashboardArea = inPopup(popup.get(), dashboard, dashboard->rect());
    EXPECT_GE(coloursIn(both, dashboardArea).size(), 8u);
    const int tableHeightWithDashboard = table->height();
    // rowAt gives -1 when the rows end above the bottom of the view; the model's last row is then
    // the answer.
    const auto lastRowShown = [&] {
        const int row = table->rowAt(table->viewport()->height() - 1);
        return row < 0 ? table->model()->rowCount() - 1 : row;
    };
    const int lastRowWithDashboard = lastRowShown();
    // Row 4 must be in view, or its edge sampled above was not the row's.
    ASSERT_GE(lastRowWithDashboard, 4);

    // Without the dashboard the table takes its room and shows more rows there.
    ui::testing::click(popup->dashboardButton());
    time.drain();
    QApplication::processEvents();
    popup->table()->scrollToTop();
    QApplication::processEvents();
    ui::testing::grabPng(popup.get(), "popover-table-only", QUORVANE_TEST_ARTIFACTS);
    const QImage tableOnly = popup->grab().toImage();
    EXPECT_FALSE(popup->dashboardSection());
    // Fetched again, as the table may have been rebuilt when the sections changed. rowEdge and
    // lastRowShown use the new pointer.
    table = popup->table();
    ASSERT_TRUE(table);
    EXPECT_GT(table->height(), tableHeightWithDashboard);
    EXPECT_TRUE(near(rowEdge(tableOnly, 2), selection));
    const int lastRow = lastRowShown();
    // Asks for at least four more rows. With 15 rows the last index is 14, so the first view may
    // end at row 10 at the latest.
    EXPECT_GT(lastRow, lastRowWithDashboard + 3);
    const QRect lastCell = table->visualRect(table->model()->index(lastRow, 2));
    // The extra room must hold drawn rows, not just empty background.
    EXPECT_GE(coloursIn(tableOnly, inPopup(popup.get(), table->viewport(), lastCell)).size(), 3u);
}

}  // namespace
}  // namespace qv::kestrul
