/*
 * Sends synthetic input to the palette's rows, the whole palette and the empty-canvas hint, then
 * checks what comes out: callbacks, drag contents, focus policies, geometry and the nodes of a
 * canvas state. The row tests share a fixture that swaps the drag runner for a recorder, so a
 * started drag returns at once instead of waiting for a drop. The keyboard test aims each key at
 * the row that should hold the keyboard by then. The hint tests use a window with real child
 * geometry, and the drop test puts a bound canvas beneath the hint. The last test sizes the button
 * and records the artwork's drawing calls.
 */
#include "Quorvane/canvas/view/ToolPaletteView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/ModularEmptyState.h"
#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "Quorvane/widgets/AbstractChainArtwork.h"
#include "Quorvane/widgets/EmptyStateButton.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/core/Pasteboard.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

// What one drag offered, copied out while the runner is executing, since the runner only borrows
// the QDrag by reference.
struct StartedDrag {
    QStringList formats;
    QByteArray payload;
    Qt::DropActions offered;
    QSize image;
    QPoint hotSpot;
};

// Rows whose drags are recorded instead of run.
class PaletteRowTest : public ::testing::Test {
protected:
    // Recording the full list of formats, and not just the palette's payload, lets a test notice
    // any extra type on the pasteboard.
    void SetUp() override {
        PaletteItemRow::setDragRunnerForTesting([this](QDrag& drag, Qt::DropActions offered) {
            const QString type = ui::QtPasteboard::mimeType(ui::kPaletteToolType);
            drags.push_back({drag.mimeData()->formats(), drag.mimeData()->data(type), offered, drag.pixmap().size(),
                             drag.hotSpot()});
        });
    }
    // The runner is static, so it outlives the test, and it captures this fixture. Left in place,
    // a later drag would write into a destroyed vector.
    void TearDown() override { PaletteItemRow::setDragRunnerForTesting(nullptr); }
    static void send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        // Qt reports no changed button for a move; the buttons still down travel in the separate
        // held argument. The global point is derived from the local one so that the two agree.
        QMouseEvent e(type, at, w.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        // sendEvent delivers synchronously, so the event can live on the stack and its effects are
        // visible as soon as send returns.
        QApplication::sendEvent(&w, &e);
    }
    std::vector<StartedDrag> drags;
};

TEST_F(PaletteRowTest, ADragStartsAtFourPointsOncePerPress) {
    PaletteItemRow row(ToolType::midiIn, nullptr);
    row.resize(180, 26);
    send(row, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton);
    // The press was at x = 20, so this is 3.9 points away, just below the threshold of 4.0.
    send(row, QEvent::MouseMove, {20 + 3.9, 10}, Qt::LeftButton);
    EXPECT_TRUE(drags.empty());
    // Measured straight: (2.8, 2.8) is under 4 points, though 5.6 along the axes.
    send(row, QEvent::MouseMove, {22.8, 12.8}, Qt::LeftButton);
    EXPECT_TRUE(drags.empty());
    // Exactly 4 points from the press, so the threshold is inclusive. The previous move was only
    // about 3.05 points away from here, which shows that the distance is taken from the press and
    // not from the last move.
    send(row, QEvent::MouseMove, {24, 10}, Qt::LeftButton);
    ASSERT_EQ(drags.size(), 1u);
    // Far past the threshold, but this press has already had its drag.
    send(row, QEvent::MouseMove, {120, 40}, Qt::LeftButton);
    EXPECT_EQ(drags.size(), 1u);
    send(row, QEvent::MouseButtonRelease, {120, 40}, Qt::NoButton);
    // The one item carries the raw id and nothing else, and offers copy only.
    const StartedDrag& drag = drags[0];
    EXPECT_EQ(drag.formats, QStringList{ui::QtPasteboard::mimeType(ui::kPaletteToolType)});
    EXPECT_EQ(drag.payload, QByteArray("MidiIn"));
    // The payload must also parse back to the same tool, since the raw id "MidiIn" differs from
    // the shown name "MIDI In".
    EXPECT_EQ(toolTypeFromRawValue(drag.payload.toStdString()), ToolType::midiIn);
    EXPECT_EQ(drag.offered, Qt::DropActions(Qt::CopyAction));
    EXPECT_FALSE(drag.offered & (Qt::MoveAction | Qt::LinkAction));  // a move-only target gets nothing
    // 22 high, 20 wider than the name, centred on the pointer.
    const double nameWidth = QFontMetricsF(ui::Fonts::qfont(ui::Font::system(12))).horizontalAdvance("MIDI In");
    EXPECT_EQ(drag.image.height(), 22);
    // Text widths are fractional while a pixmap's width is whole, hence the tolerance of 1.
    EXPECT_NEAR(drag.image.width(), nameWidth + 20, 1);
    // 11 is half of the fixed height of 22; the width is halved with integer division.
    EXPECT_EQ(drag.hotSpot, QPoint(drag.image.width() / 2, 11));
    // A new press may drag again.
    send(row, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton);
    // 10 points from the new press, so one move is enough.
    send(row, QEvent::MouseMove, {30, 10}, Qt::LeftButton);
    EXPECT_EQ(drags.size(), 2u);
}

TEST_F(PaletteRowTest, ADoubleClickStillReachesTheRowsCallback) {
    int taps = 0;
    PaletteItemRow row(ToolType::transpose, [&] { ++taps; });
    row.resize(180, 26);
    send(row, QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton);
    send(row, QEvent::MouseButtonRelease, {20, 10}, Qt::NoButton);
    // Qt sends the double-click in place of the second press, so the sequence is press, release,
    // double-click, release. The count of 1 below shows that the first press and the releases do
    // not trigger the callback.
    send(row, QEvent::MouseButtonDblClick, {20, 10}, Qt::LeftButton);
    send(row, QEvent::MouseButtonRelease, {20, 10}, Qt::NoButton);
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(drags.empty());
}

TEST_F(PaletteRowTest, RowsNameThemselvesByDisplayName) {
    PaletteItemRow monitor(ToolType::messageList, nullptr);
    // The enumerator is messageList, but the identifier is built from the display name, Monitor.
    EXPECT_EQ(ui::accessibilityIdentifier(&monitor), "palette-Monitor");
    EXPECT_EQ(monitor.toolTip(), "Double-click or drag onto canvas");
    EXPECT_EQ(ui::cursorOf(monitor), ui::Cursor::openHand);

    QWidget panel;
    panel.setStyleSheet("background: #1e1e1e;");
    panel.resize(200, 60);
    // The panel owns the row and the label below, and deletes them when it goes out of scope.
    auto* row = new PaletteItemRow(ToolType::midiIn, nullptr, &panel);
    row->setGeometry(0, 4, 200, 26);
    auto* image = new QLabel(&panel);
    image->setPixmap(PaletteItemRow::dragImage("MIDI In"));
    image->move(12, 34);
    image->adjustSize();
    panel.show();
    // Only asks that an image was produced; its pixels are not compared here.
    EXPECT_FALSE(ui::testing::grabPng(&panel, "palette-row", QUORVANE_TEST_ARTIFACTS).empty());
}

// --- the empty-canvas hint -----------------------------------------------------------------

TEST(ToolPaletteKeyboardTest, OneStopWhoseArrowsWalkTheRowsAndReturnAdds) {
    std::vector<ToolType> added;
    // Two sections with three rows between them, so the second Down below has to cross from one
    // section into the next.
    ToolPaletteView palette({{"I/O", {ToolType::midiIn, ToolType::midiOut}}, {"Notes", {ToolType::transpose}}},
                            [&](ToolType t) { added.push_back(t); });
    palette.resize(200, 300);
    // These pointers hold only while the rows are not rebuilt, and the sections stay the same
    // throughout this test.
    const auto rows = palette.rows();
    ASSERT_EQ(rows.size(), 3u);
    // Only one row takes Tab, and the list around the rows takes none.
    EXPECT_EQ(palette.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(palette.keyboardRow(), rows[0]);
    EXPECT_EQ(rows[1]->focusPolicy(), Qt::NoFocus);
    // The keys go straight to a named row, since the palette is never shown and has no real focus.
    // The keyboard moves from row 0 to 1 to 2, and the third Down is clamped at 2.
    QTest::keyClick(rows[0], Qt::Key_Down);
    QTest::keyClick(rows[1], Qt::Key_Down);
    QTest::keyClick(rows[2], Qt::Key_Down);  // stays on the last
    EXPECT_EQ(palette.keyboardRow(), rows[2]);
    QTest::keyClick(rows[2], Qt::Key_Return);
    QTest::keyClick(rows[2], Qt::Key_Home);
    EXPECT_EQ(palette.keyboardRow(), rows[0]);
    QTest::keyClick(rows[0], Qt::Key_Space);
    // Return on the last row added transpose and Space on the first added midiIn; the arrows and
    // Home added nothing.
    EXPECT_EQ(added, (std::vector<ToolType>{ToolType::transpose, ToolType::midiIn}));
    // Home took the Tab stop away from the last row, which keeps the palette at a single stop.
    EXPECT_EQ(rows[2]->focusPolicy(), Qt::NoFocus);
}

TEST(ModularEmptyStateTest, TheButtonRunsItsActionOncePerPressAndTheArtworkTakesNoClicks) {
    int browses = 0;
    QWidget window;
    window.setStyleSheet("background: #1e1e1e;");
    window.resize(700, 500);
    auto* hint = new ModularEmptyState([&] { ++browses; }, &window);
    hint->setGeometry(0, 0, 700, 500);
    window.show();
    QWidget* button = ui::findByIdentifier(hint, "modular_empty_browse_templates_button");
    ASSERT_NE(button, nullptr);
    ui::testing::click(button);
    EXPECT_EQ(browses, 1);
    const QRect art = hint->artwork()->geometry();
    EXPECT_EQ(art.size(), QSize(338, 169));
    // QRect::bottom() is top + height - 1, so the extra 1 gives the true gap. With art at top 100
    // and height 169, bottom is 268; a label at 297 leaves 297 - 268 - 1 = 28.
    EXPECT_EQ(hint->textLabel()->geometry().top() - art.bottom() - 1, 28);
    EXPECT_EQ(button->geometry().top() - hint->textLabel()->geometry().bottom() - 1, 28);
    EXPECT_EQ(hint->textLabel()->text(), "Drag a module from the palette to start, or load a template.");
    // A click on the hint at the artwork's centre must leave the count at 1.
    ui::testing::click(hint, art.center());
    EXPECT_EQ(browses, 1);
    EXPECT_TRUE(hint->artwork()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Around the content the hint is not there for the pointer at all.
    EXPECT_FALSE(hint->mask().contains(QPoint(10, 10)));
    // A widget's mask limits where it receives the pointer as well as where it paints, so the
    // content has to lie inside it.
    EXPECT_TRUE(hint->mask().contains(art.center()));
    EXPECT_FALSE(ui::testing::grabPng(&window, "modular-empty-state", QUORVANE_TEST_ARTIFACTS).empty());
}

TEST(ModularEmptyStateTest, APaletteDropOnTheHintLandsOnTheCanvasBeneath) {
    testing::useScratchConfigHome();
    // The flag is static, so a value set by another test in this process would carry over.
    RenderGate::isMainWindowOccluded = false;
    // Declared before the window so that it is destroyed after it: the window owns the canvas,
    // which was given this scheduler's address.
    ui::VirtualScheduler scheduler;
    QWidget window;
    window.resize(700, 500);
    auto* canvas = new ModularCanvasNSView(
        &window,
        ModularCanvasNSView::Services{&scheduler, [] { return 1.0; }, std::make_shared<testing::FixedRowFactory>()});
    canvas->setGeometry(0, 0, 700, 500);
    auto state = CanvasState::create();
    canvas->bind(state);
    // Created after the canvas with the same parent, so it is stacked above it and covers it
    // completely.
    auto* hint = new ModularEmptyState(nullptr, &window);
    hint->setGeometry(0, 0, 700, 500);
    window.show();
    // Qt delivers drops only during a real drag: hand the payload over as the drop does.
    const QPoint at = hint->artwork()->geometry().center();
    // An unknown raw id is refused, and the count of exactly one node below shows that it added
    // nothing.
    EXPECT_FALSE(hint->performPaletteDrop(std::string("NoSuchTool"), at));
    EXPECT_TRUE(hint->performPaletteDrop(std::string("Transpose"), at));
    ASSERT_EQ(state->nodes().size(), 1u);
    const auto node = state->nodes().begin()->second;
    EXPECT_EQ(node->toolType(), ToolType::transpose);
    // The hint and the canvas share the same origin and the canvas has not been panned or zoomed,
    // so the drop point becomes the node's position unchanged.
    EXPECT_EQ(node->position(), (CanvasPoint{double(at.x()), double(at.y())}));
    // Detaches the canvas while the state is still held here; the window, and the canvas with it,
    // is destroyed later.
    canvas->unbind();
}

TEST(EmptyStateButtonTest, PadsItsTitleAndDrawsTheArtworkAsFourLinkedNodes) {
    EmptyStateButton button("Browse Templates", ui::Color::rgb(0.2, 0.5, 0.9), nullptr);
    const QFontMetricsF metrics(ui::Fonts::qfont(ui::Font::system(12, ui::FontWeight::medium)));
    // 36 and 16 are the padding of both sides together, added to the title's measured size.
    EXPECT_NEAR(button.width(), metrics.horizontalAdvance("Browse Templates") + 36, 1);
    EXPECT_NEAR(button.height(), metrics.height() + 16, 1);

    ui::RecordingPainter painter;
    AbstractChainArtwork::draw(painter, {338, 169});
    const auto calls = painter.drawingCalls();
    // 1 curve + 4 nodes * 2 discs = 9.
    ASSERT_EQ(calls.size(), 9u);  // the curve, then two discs per node
    // rfind with position 0 can only match at the start, so this is a prefix test that ignores
    // whatever follows the call's name. The curve comes first, so the discs are painted over it.
    EXPECT_EQ(calls[0].rfind("strokePath", 0), 0u);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].rfind("fillPath", 0), 0u) << calls[i];
}

}  // namespace
}  // namespace qv
