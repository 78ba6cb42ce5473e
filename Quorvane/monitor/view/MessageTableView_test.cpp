#include "Quorvane/monitor/view/MessageTableView.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <filesystem>
#include <set>

#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/monitor/view/MessageTableColumns.h"
#include "Quorvane/monitor/view/NonClickableTableHeaderView.h"
#include "Quorvane/monitor/view/testing/SampleMessages.h"
#include "platform/defaults/Defaults.h"
#include "platform/json/Json.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/DrawnContrast.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

class MessageTableViewTest : public ::testing::Test {
protected:
    MessageTableViewTest() {
        dir = std::filesystem::temp_directory_path() / ("qv-table-view-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        defaults = std::make_shared<Defaults>(dir.string(), "standard.json");
        rows = testing::sampleMessages(300);
    }
    ~MessageTableViewTest() override {
        table.reset();
        std::filesystem::remove_all(dir);
    }

    MessageTableServices services() {
        MessageTableServices s;
        s.mainQueue = &queue;
        s.pasteboard = &pasteboard;
        s.defaults = defaults;
        s.scrollLog = [](const std::string&) {};
        s.selectedTabState = [this] { return tab; };
        return s;
    }
    MessageTableValue value() {
        MessageTableValue v;
        v.messages = makeMessageList(rows);
        v.totalAdded = totalAdded;
        v.selectedMessageIDs = {[this] { return selected; },
                                [this](MessageIDSet s) {
                                    selected = std::move(s);
                                    ++reports;
                                }};
        v.isAtBottom = {[this] { return atBottom; }, [this](bool b) { atBottom = b; }};
        v.missedCount = {[this] { return missed; }, [this](std::int64_t m) { missed = m; }};
        v.scrollToBottomRequest = {[this] { return request; }, [this](bool b) { request = b; }};
        return v;
    }
    MessageTableView& make() {
        table = std::make_unique<MessageTableView>(value(), services(), &menus);
        table->resize(820, 448);
        table->show();
        QApplication::processEvents();
        return *table;
    }
    void render() {
        table->update(value());
        queue.runPending();
        QApplication::processEvents();
        queue.runPending();
    }
    // A full history: n new messages in, the oldest n out, and a render.
    void slide(int n) {
        const MessageList fresh = testing::sampleMessages(n, static_cast<int>(totalAdded));
        rows.erase(rows.begin(), rows.begin() + n);
        rows.insert(rows.end(), fresh.begin(), fresh.end());
        totalAdded += n;
        render();
    }
    // The viewport point of a visible row's Data cell.
    QPoint rowPoint(int row) const {
        return {table->columnViewportPosition(4) + 20, table->rowViewportPosition(row) + 15};
    }
    int firstVisibleRow() const { return table->rowAt(0) + 1; }

    std::filesystem::path dir;
    std::shared_ptr<Defaults> defaults;
    ui::VirtualScheduler queue;
    ui::testing::MemoryPasteboard pasteboard;
    ui::testing::ScriptedMenuPresenter menus;
    std::shared_ptr<ActivityTabState> tab = ActivityTabState::create(1000);
    std::unique_ptr<MessageTableView> table;
    MessageList rows;
    std::int64_t totalAdded = 300;
    MessageIDSet selected;
    int reports = 0;
    bool atBottom = true;
    bool request = false;
    std::int64_t missed = 0;
};

TEST_F(MessageTableViewTest, SixColumnsOfFixedRowsUnderTheDarkHeader) {
    auto& t = make();
    EXPECT_EQ(t.accessibleName(), "MIDI Messages");
    EXPECT_EQ(t.model()->columnCount(), 6);
    const std::vector<std::string> titles = {"Time", "Source", "Type", "Ch", "Data", "Raw"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.model()->headerData(i, Qt::Horizontal).toString().toStdString(), titles[std::size_t(i)]);
    }
    EXPECT_EQ(t.columnWidths(), (std::vector<double>{112, 130, 122, 34, 270, 150}));
    EXPECT_FALSE(t.isSortingEnabled());
    render();
    EXPECT_EQ(t.model()->rowCount(), 300);
    EXPECT_EQ(t.rowHeight(0), 30);
    EXPECT_EQ(t.rowHeight(299), 30);
    EXPECT_EQ(t.model()->index(15, 1).data().toString(), "-");  // no endpoint name
    // The table followed to the newest row.
    EXPECT_EQ(t.verticalScrollBar()->value(), t.verticalScrollBar()->maximum());
    EXPECT_TRUE(atBottom);
}

TEST_F(MessageTableViewTest, AResizeStoresAllSixWidthsAndKeepsEachMinimum) {
    auto& t = make();
    t.header()->resizeSection(4, 100);  // below Data's 180
    EXPECT_EQ(t.columnWidth(4), 180);
    t.header()->resizeSection(0, 140);
    const auto stored = json::parse(*defaults->jsonText(kMessageTableColumnWidthsKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::dump(*stored), R"({"time":140.0,"source":130.0,"type":122.0,"ch":34.0,"data":180.0,"raw":150.0})");

    // A new table starts from what was stored, within the minimums.
    (void)defaults->setJsonText(kMessageTableColumnWidthsKey, R"({"time": 130, "source": "x", "ch": 2, "raw": 1e30})");
    table.reset();
    auto& again = make();
    EXPECT_EQ(again.desiredColumnWidths(), (std::vector<double>{130, 130, 122, 30, 270, 100000}));
    // Shown within the view: Data, then Source give up width for the wide Raw.
    EXPECT_EQ(again.columnWidths(), (std::vector<double>{130, 70, 122, 30, 180, 288}));
}

TEST_F(MessageTableViewTest, ANarrowViewShrinksDataThenSourceSoRawStaysInSight) {
    auto& t = make();
    const std::vector<double> chosen{112, 130, 122, 34, 270, 150};
    auto rightEdge = [&t] { return t.columnViewportPosition(5) + t.columnWidth(5); };
    // The detail pane opened beside the table: 120 points less. Data gives
    // what it can above its minimum, Source the rest; Raw keeps its width.
    t.resize(700, 448);
    QCoreApplication::processEvents();
    ASSERT_EQ(t.viewport()->width(), 700);
    EXPECT_EQ(t.columnWidth(4), 180);
    EXPECT_EQ(t.columnWidth(1), 130 - 28);
    EXPECT_EQ(t.columnWidth(5), 150);
    EXPECT_LE(rightEdge(), 700);
    // Narrower than every minimum allows: the view scrolls sideways.
    t.resize(400, 448);
    QCoreApplication::processEvents();
    EXPECT_EQ(t.columnWidth(4), 180);
    EXPECT_EQ(t.columnWidth(1), 70);
    EXPECT_EQ(t.columnWidth(5), 90);
    // Closed again: the widths the user chose come back, and were never stored narrowed.
    t.resize(820, 448);
    QCoreApplication::processEvents();
    EXPECT_EQ(t.columnWidths(), chosen);
    EXPECT_EQ(t.desiredColumnWidths(), chosen);
    EXPECT_FALSE(defaults->jsonText(kMessageTableColumnWidthsKey));
}

TEST_F(MessageTableViewTest, HeaderPressesReachTheHeaderOnlyNearAColumnEdge) {
    auto& t = make();
    const auto* h = t.header();
    struct Case {
        double x;
        bool passes;
    };
    // Edges at 112, 242, 364, 398, 668, 818.
    for (const auto& c : std::vector<Case>{{0, false},
                                           {50, false},
                                           {108, true},
                                           {116, true},
                                           {117, false},
                                           {238, true},
                                           {280, false},
                                           {362, true},
                                           {396, true},
                                           {818, true},
                                           {823, false}}) {
        EXPECT_EQ(h->passesPressAt(c.x), c.passes) << c.x;
    }
    // A click on a title selects nothing and sorts nothing.
    render();
    QTest::mouseClick(t.header()->viewport(), Qt::LeftButton, {}, {150, 14});
    EXPECT_TRUE(t.selectedRows().empty());
}

TEST_F(MessageTableViewTest, AClickOnTheOnlySelectedRowDeselectsItUnlessShifted) {
    auto& t = make();
    render();
    const int row = firstVisibleRow();
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, rowPoint(row));
    EXPECT_EQ(t.selectedRows(), std::vector<int>{row});
    EXPECT_EQ(selected, MessageIDSet{rows[std::size_t(row)]->id()});
    ASSERT_EQ(tab->cachedSelectedMessages().size(), 1u);
    QTest::mouseClick(t.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(row));
    EXPECT_EQ(t.selectedRows(), std::vector<int>{row});
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, rowPoint(row));
    EXPECT_TRUE(t.selectedRows().empty());
    EXPECT_TRUE(selected.empty());
}

TEST_F(MessageTableViewTest, RightClicksSelectAsTheMenuNeedsAndShowIt) {
    auto& t = make();
    render();
    const int row = firstVisibleRow();
    QTest::mouseClick(t.viewport(), Qt::RightButton, {}, rowPoint(row + 1));
    EXPECT_EQ(t.selectedRows(), std::vector<int>{row + 1});
    EXPECT_EQ(menus.popUpLines(), (Lines{"Copy All", "Copy HEX", "---", "Clear"}));

    t.selectRows({row, row + 1, row + 2});
    QTest::mouseClick(t.viewport(), Qt::RightButton, {}, rowPoint(row + 2));
    EXPECT_EQ(t.selectedRows(), (std::vector<int>{row, row + 1, row + 2}));
    EXPECT_EQ(menus.popUpCount(), 2);
    ASSERT_TRUE(menus.pickInPopUp("Copy HEX"));
    const std::string copied = pasteboard.string().value_or("");
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 2);
}

TEST_F(MessageTableViewTest, CtrlASelectsEveryRowAndCtrlShiftADoesNot) {
    auto& t = make();
    render();
    t.setFocus();
    QTest::keyClick(&t, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(t.selectedRows().empty());
    QTest::keyClick(&t, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(t.selectedRows().size(), 300u);
    EXPECT_EQ(selected.size(), 300u);
    EXPECT_EQ(tab->cachedSelectedMessages(), rows);
}

TEST_F(MessageTableViewTest, TheTabsSelectionSurvivesAFullReloadWithoutAReport) {
    auto& t = make();
    render();
    selected = {rows[298]->id()};
    render();
    EXPECT_EQ(t.selectedRows(), std::vector<int>{298});
    EXPECT_EQ(reports, 0);
    // Clearing and refilling the list resets the model.
    rows.assign(rows.begin(), rows.end());
    t.reloadAll();
    EXPECT_EQ(t.selectedRows(), std::vector<int>{298});
    EXPECT_EQ(reports, 0);
}

TEST_F(MessageTableViewTest, AFullHistorySlidingUpMovesTheSelectionAndCurrentRowWithTheirMessages) {
    auto& t = make();
    render();
    // In view: a current row out of view would scroll the table off the bottom.
    t.selectRows({290, 291});
    t.selectionModel()->setCurrentIndex(t.model()->index(291, 0), QItemSelectionModel::NoUpdate);
    ASSERT_EQ(reports, 1);
    const MessageIDSet ids = selected;

    // A selection holds the table until the user asks for the newest rows.
    request = true;
    slide(3);
    EXPECT_EQ(t.rowCount(), 300);
    EXPECT_EQ(t.selectedRows(), (std::vector<int>{287, 288}));
    EXPECT_EQ(t.currentIndex().row(), 288);
    EXPECT_EQ(reports, 1) << "rows that only move are no selection change";
    MessageIDSet shown;
    for (const auto& m : t.coordinator().selectedMessages()) shown.insert(m->id());
    EXPECT_EQ(shown, ids);
    EXPECT_EQ(t.rowAt(t.viewport()->height() - 1), 299) << "still following";

    // Rows that leave take their part of the table's selection with them, but
    // the user picked nothing: the tab keeps what the detail pane shows.
    t.selectRows({1, 50});
    ASSERT_EQ(reports, 2);
    const MessageIDSet picked = selected;
    tab->setCachedSelectedMessages({rows[1], rows[50]});
    request = true;
    slide(3);
    EXPECT_EQ(t.selectedRows(), std::vector<int>{47});
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(selected, picked);
    EXPECT_EQ(tab->cachedSelectedMessages().size(), 2u);
}

// While a clock fills a full history, a selected row stays where it is on
// screen, in the table and in the tab; the scroll-to-bottom button offers the
// newest rows, and taking them lets the table follow again.
TEST_F(MessageTableViewTest, ASelectedRowHoldsTheTableUntilTheUserAsksForTheNewest) {
    auto& t = make();
    render();
    const int shownRow = t.rowAt(t.viewport()->height() / 2);
    const QPoint at = rowPoint(shownRow);
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(t.selectedRows(), std::vector<int>{shownRow});
    const MessagePtr picked = rows[static_cast<std::size_t>(shownRow)];
    ASSERT_EQ(tab->cachedSelectedMessages(), std::vector<MessagePtr>{picked});
    const int y = t.visualRect(t.model()->index(shownRow, 0)).y();

    // Far more than the history holds, a few at a time, as a clock sends them.
    for (int tick = 0; tick < 120; ++tick) slide(5);
    EXPECT_TRUE(t.coordinator().rows().isFrozen());
    EXPECT_EQ(t.selectedRows(), std::vector<int>{shownRow});
    EXPECT_EQ(t.visualRect(t.model()->index(shownRow, 0)).y(), y) << "the row stays where the user saw it";
    EXPECT_EQ(t.coordinator().selectedMessages(), std::vector<MessagePtr>{picked});
    EXPECT_EQ(tab->cachedSelectedMessages(), std::vector<MessagePtr>{picked});
    EXPECT_EQ(selected, MessageIDSet{picked->id()});
    EXPECT_FALSE(atBottom) << "the host shows the scroll-to-bottom button";
    EXPECT_EQ(missed, 600);

    // The button: the newest rows, followed again; the pane keeps its message.
    request = true;
    render();
    slide(5);
    EXPECT_FALSE(t.coordinator().rows().isFrozen());
    EXPECT_EQ(t.rowAt(t.viewport()->height() - 1), 299);
    EXPECT_TRUE(atBottom);
    EXPECT_TRUE(t.selectedRows().empty()) << "the picked message left the history";
    EXPECT_EQ(tab->cachedSelectedMessages(), std::vector<MessagePtr>{picked});

    // A new pick holds the table again; clearing it lets the table follow.
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, rowPoint(t.rowAt(t.viewport()->height() / 2)));
    ASSERT_EQ(t.selectedRows().size(), 1u);
    slide(5);
    EXPECT_TRUE(t.coordinator().rows().isFrozen());
    t.clearSelection();
    queue.runPending();
    EXPECT_TRUE(tab->cachedSelectedMessages().empty()) << "the user cleared it";
    slide(5);
    EXPECT_FALSE(t.coordinator().rows().isFrozen());
    EXPECT_EQ(t.rowAt(t.viewport()->height() - 1), t.rowCount() - 1);
}

// The rows' texts read at 4.5:1 as drawn, in each of the four looks a row
// has (a grey, the other grey, and either selected): measured on the table's
// own pixels, with the fonts and antialiasing it draws with.
TEST_F(MessageTableViewTest, EveryRowTextReadsAsDrawnOnEitherStripeSelectedOrNot) {
    auto& t = make();
    render();
    t.verticalScrollBar()->setValue(0);
    t.selectRows({4, 5, 9});
    QApplication::processEvents();
    const QImage pixels = t.viewport()->grab().toImage();
    pixels.save(QUORVANE_TEST_ARTIFACTS "/message-table-as-drawn.png");
    std::set<std::pair<bool, bool>> looks;
    for (int row = 0; row < 14; ++row) {
        const bool odd = row % 2 != 0, chosen = t.selectionModel()->isRowSelected(row, {});
        for (int column : {0, 1, 2, 3, 5}) {
            QRect box = t.visualRect(t.model()->index(row, column)).adjusted(1, 1, -1, -1);
            // The type badge's text, on the badge's fill.
            if (column == 2) box = QRect(box.x() + 6, box.center().y() - 5, 22, 11);
            const auto drawn = ui::testing::drawnContrast(pixels, box);
            if (drawn.inkedPixels == 0) continue;
            looks.insert({odd, chosen});
            EXPECT_GE(drawn.ratio, ui::kReadableContrast)
                << "row " << row << " column " << column << (odd ? " odd" : " even") << (chosen ? " selected" : "")
                << ": " << drawn.describe();
        }
    }
    EXPECT_EQ(looks.size(), 4u);
}

// A cell painted a second time into an image is kept, and from then on
// copied: the copies show exactly what painting the cells gives (as into a
// pixmap, where no cell is kept), on both stripes and under a selection.
TEST_F(MessageTableViewTest, RowsCopiedFromKeptCellsShowWhatPaintingThemGives) {
    auto& t = make();
    render();
    t.verticalScrollBar()->setValue(0);
    t.selectRows({2, 3, 7});
    QApplication::processEvents();
    const auto paint = [&t] {
        QImage image(t.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        t.viewport()->render(&image);
        return image;
    };
    const QImage byQt = t.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage drawn = paint();
    paint();  // the looks are kept now
    const QImage copied = paint();
    const auto differing = [&byQt](const QImage& image) {
        if (image.size() != byQt.size()) return -1;
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) != byQt.pixel(x, y);
        return n;
    };
    EXPECT_EQ(differing(drawn), 0);
    EXPECT_EQ(differing(copied), 0);
}

// Counts the paints of the widget it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(MessageTableViewTest, ATickOfNewRowsPaintsTheViewportOnceAndShowsTheNewest) {
    auto& t = make();
    render();
    PaintCounter counter, titles;
    t.viewport()->installEventFilter(&counter);
    t.horizontalHeader()->viewport()->installEventFilter(&titles);
    // Appended to a list with room, and slid through a full one.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "slide" : "append");
        const MessageList fresh = testing::sampleMessages(20, static_cast<int>(totalAdded));
        if (full) rows.erase(rows.begin(), rows.begin() + 20);
        rows.insert(rows.end(), fresh.begin(), fresh.end());
        totalAdded += 20;
        counter.paints = 0;
        titles.paints = 0;
        render();
        // Qt's own deferred work (zero timers, posted layouts) has run too.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(counter.paints, 1);
        EXPECT_EQ(titles.paints, 0) << "the column titles do not change";
        EXPECT_EQ(t.model()->rowCount(), static_cast<int>(rows.size()));
        EXPECT_EQ(t.rowAt(t.viewport()->height() - 1), static_cast<int>(rows.size()) - 1);
    }
    t.viewport()->removeEventFilter(&counter);
    t.horizontalHeader()->viewport()->removeEventFilter(&titles);
}

TEST_F(MessageTableViewTest, AScrollBarDragFreezesTheTableAndCountsWhatItMisses) {
    auto& t = make();
    render();
    t.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    queue.runPending();
    EXPECT_FALSE(atBottom);
    EXPECT_FALSE(t.coordinator().rows().stickToBottom());

    // A full history of 300 slides by 50: the frozen table keeps its rows.
    const auto more = testing::sampleMessages(50, 300);
    rows.erase(rows.begin(), rows.begin() + 50);
    rows.insert(rows.end(), more.begin(), more.end());
    totalAdded += 50;
    render();
    EXPECT_TRUE(t.coordinator().rows().isFrozen());
    EXPECT_EQ(t.model()->rowCount(), 350);
    EXPECT_EQ(t.verticalScrollBar()->value(), 0);
    queue.runPending();
    EXPECT_EQ(missed, 50);  // below the rows on screen, but not seen: counted

    request = true;
    render();
    EXPECT_FALSE(request);
    EXPECT_EQ(t.model()->rowCount(), 300);
    EXPECT_TRUE(atBottom);
}

// The viewport is not filled before its cells paint: below the last row and
// right of the last column it shows the table's background all the same.
TEST_F(MessageTableViewTest, RowStripesRunPastTheLastColumnAndBelowTheRowsTheBackgroundShows) {
    rows.resize(4);
    auto& t = make();
    t.resize(900, 448);  // room right of the last column
    render();
    t.selectRows({2});
    QApplication::processEvents();
    const QImage shown = t.viewport()->grab().toImage();
    const QColor background = t.viewport()->palette().color(QPalette::Base);
    const int right = t.horizontalHeader()->length();
    ASSERT_LT(right + 5, shown.width());
    const auto middleOf = [&](int row) { return t.rowViewportPosition(row) + t.rowHeight(row) / 2; };
    for (const int x : {right + 5, shown.width() - 2}) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(shown.pixel(x, middleOf(row)),
                      ui::toQColor(ui::monitorText::rowSurface(row % 2 != 0, row == 2)).rgb())
                << "row " << row << " at x " << x;
        }
        EXPECT_EQ(shown.pixel(x, shown.height() - 5), background.rgb()) << x;
    }
    EXPECT_EQ(shown.pixel(10, shown.height() - 5), background.rgb());
}

// Two tables of the same rows and selection: one paints every cell in place,
// the other copies what it kept from paints that cut its top row short. Only
// whole cells are kept, so both show the same pixels.
TEST_F(MessageTableViewTest, CellsCopiedFromKeptPixelsMatchCellsPaintedInPlace) {
    const auto paint = [](MessageTableView& t, const QRegion& region) {
        // A format of its own, so the on-screen paints have kept nothing for it.
        QImage image(t.viewport()->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        t.viewport()->render(&image, region.boundingRect().topLeft(), region);  // at the viewport's own points
        return image;
    };
    auto& kept = make();
    render();
    const int selectedRow = firstVisibleRow() + 2;
    kept.selectRows({selectedRow});
    QApplication::processEvents();
    const QRect all = kept.viewport()->rect();
    // Twice: a look is kept on its second paint.
    for (int i = 0; i < 2; ++i) (void)paint(kept, QRegion(all.adjusted(0, 10, 0, 0)));
    const QImage copied = paint(kept, all);

    MessageTableView fresh(value(), services(), &menus);
    fresh.resize(kept.size());
    fresh.show();
    QApplication::processEvents();
    fresh.update(value());
    queue.runPending();
    QApplication::processEvents();
    fresh.verticalScrollBar()->setValue(kept.verticalScrollBar()->value());
    fresh.selectRows({selectedRow});
    QApplication::processEvents();
    const QImage painted = paint(fresh, all);

    ASSERT_EQ(painted.size(), copied.size());
    int differing = 0;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x) differing += painted.pixel(x, y) != copied.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(MessageTableViewTest, GrabEveryMessageKindWithASelectedRow) {
    auto& t = make();
    render();
    const int row = firstVisibleRow() + 3;
    t.selectRows({row});
    QApplication::processEvents();
    EXPECT_FALSE(ui::testing::grabPng(&t, "message_table", QUORVANE_TEST_ARTIFACTS "/monitor").empty());
}

// The table's looks, as pictures to compare across changes to its painting:
// scrolled by part of a row, narrower than its columns and scrolled sideways,
// wider with a few rows, a selection of a run of rows; each as a grab and as
// painted a third time into an image, where it copies the cells it kept.
TEST_F(MessageTableViewTest, GrabTheTableScrolledNarrowWideAndFromKeptCells) {
    struct Case {
        const char* name;
        int rows, width, height, top, left;
        std::vector<int> selected;
    };
    const std::vector<Case> cases = {
        {"half-row", 300, 820, 448, 45, 0, {3, 4, 5}},
        {"narrow", 300, 400, 300, 300, 50, {12}},
        {"wide-few", 4, 1000, 448, 0, 0, {1}},
        {"bottom", 300, 820, 448, -1, 0, {298}},
    };
    const auto folder = std::filesystem::path(QUORVANE_TEST_ARTIFACTS) / "table-looks";
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At fixed times, so that the pictures of two builds show the same texts.
        rows.clear();
        for (int i = 0; i < c.rows; ++i)
            rows.push_back(
                testing::sampleMessage(i, clock::HostTime(1'000'000'000'000) + clock::HostTime(i) * 1'250'000));
        totalAdded = c.rows;
        auto& t = make();
        t.resize(c.width, c.height);
        render();
        t.selectRows(c.selected);
        QApplication::processEvents();
        if (c.top >= 0) t.verticalScrollBar()->setValue(c.top);
        t.horizontalScrollBar()->setValue(c.left);
        QApplication::processEvents();
        const QString base = QString::fromStdString((folder / c.name).string());
        EXPECT_TRUE(t.viewport()->grab().toImage().save(base + ".png"));
        QImage image(t.viewport()->size(), QImage::Format_RGB32);
        for (int i = 0; i < 3; ++i) {
            image.fill(Qt::black);
            t.viewport()->render(&image);
        }
        EXPECT_TRUE(image.save(base + "-kept.png"));
        table.reset();
    }
}

}  // namespace
}  // namespace qv
