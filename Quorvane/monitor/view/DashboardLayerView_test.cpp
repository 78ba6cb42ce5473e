/*
 * Drives the dashboard view end to end: raw MIDI bytes go into a manager, a test calls the render
 * pass by hand, and the layers, readouts and pixels that result are compared with worked-out
 * numbers. The fixture's manager and virtual clock are shared by the view and the test, so fades
 * move only when a test advances the time. Some tests write straight into the manager's channel
 * state to reach a situation without the messages for it. The chart tests call the drawing
 * functions on their own, without a view.
 */
#include "Quorvane/monitor/view/DashboardLayerView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <set>

#include "Quorvane/monitor/view/DashboardChart.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/runtime/VirtualTimeLoop.h"
#include "platform/ui/ImageLayer.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/testing/DrawnContrast.h"

namespace qv::monitor {
namespace {

using ui::Rect;

// Each test gets a fresh manager and clock, and messages sent under the default name on channel 0
// land in the state that `key` names. Nothing renders by itself here: a test must call
// renderPass() after sending or advancing time, or the layers still show the previous pass.
class DashboardLayerViewTest : public ::testing::Test {
protected:
    // Declared ahead of the manager, so the virtual clock is in place before the manager is made
    // and outlives the fixture's own reference to it. It starts at 1000 seconds rather than at
    // zero.
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};
    std::shared_ptr<EndpointDashboardManager> manager = EndpointDashboardManager::create();
    const DashboardKey key{"Keys", 0};

    // The low four bits of the status byte are the MIDI channel, so 0x90 with the default name
    // feeds DashboardKey{"Keys", 0} and 0x91 feeds DashboardKey{"Keys", 1}.
    void send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, const char* name = "Keys") {
        manager->processMessage(VoiceMessage::create(0, status, d1, d2, name));
    }
    // The view is a top-level widget without a parent, 120 high in every test that uses this. The
    // row's expected vertical positions are worked out for that height.
    std::unique_ptr<DashboardLayerView> makeView(double width = 1200, std::optional<DashboardKey> force = {}) {
        auto view = std::make_unique<DashboardLayerView>(manager, force);
        view->resize(static_cast<int>(width), 120);
        view->show();
        return view;
    }
    // A state for the key with nothing live in it.
    std::shared_ptr<EndpointChannelState> quietState() {
        // A note on and off makes the manager create the state. The release that the note off
        // leaves behind would still count as live, so the pitch classes are then reset by hand,
        // and hasActivity() confirms that nothing else is active.
        send(0x90, 64, 100);
        send(0x80, 64, 0);
        auto state = manager->state(key);
        for (auto& pc : state->pitchClasses) pc = {};
        EXPECT_FALSE(state->hasActivity());
        return state;
    }
    static Rect frame(const std::shared_ptr<ui::Layer>& l) { return l->frame(); }
};

// The row appears only once a message has given the manager a key; before that a pass leaves the
// root layer empty.
TEST_F(DashboardLayerViewTest, EmptyUntilAKeyAppearsThenBuiltForTheHeightAndCentred) {
    auto view = makeView(1200);
    view->renderPass();
    EXPECT_FALSE(view->activeRow());
    EXPECT_TRUE(view->rootLayer().sublayers().empty());

    send(0x90, 60, 100);
    view->renderPass();
    ASSERT_TRUE(view->activeRow());
    const RowLayers& row = *view->activeRow();
    // The row is centred: (1200 - 1076) / 2 = 62.
    EXPECT_EQ(frame(row.container), (Rect{{62, 0}, {1076, 120}}));
    EXPECT_EQ(frame(row.chips[0].container), (Rect{{0, 82}, {68, 32}}));
    // The chips span y 82 to 114, and y grows upward, so they sit above the controls, which span 2
    // to 72. The divider expected below at 75.5 runs through the gap between them.
    EXPECT_EQ(frame(row.chips[11].container).maxY(), 114);
    EXPECT_EQ(frame(row.chordChip), (Rect{{872, 82}, {90, 32}}));
    // The key chip ends exactly at the row's width: 966 + 110 = 1076.
    EXPECT_EQ(frame(row.scaleChip), (Rect{{966, 82}, {110, 32}}));
    EXPECT_EQ(frame(row.controls[0].container), (Rect{{6, 2}, {80, 70}}));
    EXPECT_EQ(frame(row.controlDivider), (Rect{{426, 2}, {1, 70}}));
    EXPECT_EQ(frame(row.controls[0].chartLayer), (Rect{{0, 0}, {80, 26}}));
    EXPECT_EQ(frame(row.controls[0].barTrack), (Rect{{0, 30}, {80, 4}}));
    // The eighth slot reaches past the row, unclipped.
    EXPECT_EQ(frame(row.ccSlots[7].container).maxX(), 1102);
    // Clipping to the container would cut off the 26 units by which the eighth slot passes the
    // row, 1102 against 1076.
    EXPECT_FALSE(row.container->masksToBounds());
    EXPECT_NE(ui::dumpLayerTree(*row.container).find("frame=(0 75.5 2000 1)"), std::string::npos);
    ASSERT_TRUE(row.controls[0].chartCtx);
    // The bitmap has one pixel for each unit of the 80 by 26 chart layer, so this expects a
    // contents scale of 1.
    EXPECT_EQ(row.controls[0].chartCtx->size(), QSize(80, 26));
    EXPECT_EQ(row.controls[0].chartCtx->format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(row.chips[0].text->string(), "C 4");  // note 60, C4 as in the table

    // Centring would give (800 - 1076) / 2 = -138. The origin stops at 0 instead, so a narrow view
    // keeps the row's left end and loses its right.
    view->resize(800, 120);
    EXPECT_EQ(frame(row.container).origin.x, 0);
    // Inner positions follow the height the row was built for.
    view->resize(800, 200);
    EXPECT_EQ(frame(row.chips[0].container).origin.y, 82);
    EXPECT_EQ(frame(row.container).size.height, 200);
}

// The readouts are real child widgets laid over painted layers, so their names, places and
// visibility have to be kept in step with the row.
TEST_F(DashboardLayerViewTest, TheChordAndKeyChipsReadForAssistiveTechnologyAsTheyShow) {
    auto view = makeView(1200);
    view->renderPass();
    EXPECT_FALSE(view->keyReadout()->isVisibleTo(view.get()));
    send(0x90, 60, 100);
    view->renderPass();
    ASSERT_TRUE(view->activeRow());
    // A row without a detected scale still has a readout, which reads out the dash that the chip
    // shows.
    EXPECT_EQ(view->keyReadout()->accessibleName().toStdString(), "Key: \u2014");
    send(0x90, 64, 100);
    auto state = manager->state(key);
    // Written into the shared state directly, so the expected names do not depend on how chords
    // and scales are detected.
    state->detectedChord = "C";
    state->detectedScale = "C Major";
    view->renderPass();
    EXPECT_EQ(view->keyReadout()->accessibleName().toStdString(), "Key: C Major");
    EXPECT_EQ(view->chordReadout()->accessibleName().toStdString(), "Chord: C");
    EXPECT_TRUE(view->keyReadout()->isVisibleTo(view.get()));
    // Over the chip: the row starts at 62, its y points up from the bottom edge.
    EXPECT_EQ(view->keyReadout()->geometry(), QRect(62 + 966, 120 - 114, 110, 32));
    // Widget coordinates grow downward, so the chip's top edge at 114 in a 120 high view becomes y
    // = 6, and x = 62 + 872 = 934.
    EXPECT_EQ(view->chordReadout()->geometry(), QRect(62 + 872, 120 - 114, 90, 32));
    // No render pass follows: the resize alone must move the readouts along with the row, whose
    // left edge is now 0.
    view->resize(800, 120);
    EXPECT_EQ(view->keyReadout()->geometry().x(), 966);
    view->teardown();
    EXPECT_FALSE(view->keyReadout()->isVisibleTo(view.get()));
}

// Follows one chip through its three looks: held, releasing and idle.
TEST_F(DashboardLayerViewTest, HeldOctavesAndAReleaseThatFadesOverTwoSeconds) {
    auto view = makeView();
    send(0x90, 36, 90);
    send(0x90, 48, 100);
    view->renderPass();
    // The reference stays usable through the later passes because a key's layers are restyled, not
    // rebuilt. Dropping the row would leave it dangling.
    const ChipLayers& c = view->activeRow()->chips[0];
    EXPECT_EQ(c.text->string(), "C 2,3");  // notes 36 and 48: C2 and C3
    // Read out for assistive technology as the chip reads; a bare name is not.
    EXPECT_EQ(view->noteReadout(0)->accessibleName(), "Note: C 2,3");
    EXPECT_FALSE(view->noteReadout(0)->isHidden());
    EXPECT_TRUE(view->noteReadout(1)->isHidden());
    // Held: the name in the colour that reads on the chip's fill (dark on C's yellow).
    EXPECT_EQ(c.text->foregroundColor(), Palette::shared().heldNoteTexts[0]);
    EXPECT_LT(ui::relativeLuminance(c.text->foregroundColor()), 0.2);
    // The bar shows 100, which is both the later and the higher of the two velocities: 100 / 127
    // of the 68 wide chip is about 53.5.
    EXPECT_EQ(c.velBar->frame().size.width, 100 * 68.0 / 127.0);

    send(0x80, 36, 0);
    // The last note off carries release velocity 64, and the fading bar takes its width from that:
    // 64 * 68 / 127 is about 34.3.
    send(0x80, 48, 64);
    time.clock().advanceSeconds(1.0);
    view->renderPass();
    const auto& notes = Palette::shared().noteSets[0];
    EXPECT_EQ(c.text->foregroundColor(), notes.releaseText);
    EXPECT_NEAR(c.velBar->backgroundColor().alpha, 0.15, 1e-9);
    EXPECT_NEAR(c.releaseGlow->backgroundColor().alpha, 0.4, 1e-9);
    EXPECT_EQ(c.velBar->frame().size.width, 64 * 68.0 / 127.0);
    // Half of the fade is still to come, so the manager has to stay flagged for rendering, or the
    // chip would freeze halfway.
    EXPECT_TRUE(manager->needsRender());

    // Exactly two seconds after the release the fade is already over: the chip is back to its bare
    // name and idle colour.
    time.clock().advanceSeconds(1.0);
    manager->setNeedsRender(false);
    view->renderPass();
    EXPECT_EQ(c.text->string(), "C");
    EXPECT_TRUE(view->noteReadout(0)->isHidden());
    EXPECT_EQ(c.text->foregroundColor(), notes.idleText);
    EXPECT_TRUE(c.releaseGlow->backgroundColor().isClear());
}

TEST_F(DashboardLayerViewTest, BendSustainAndCCSlotOpacity) {
    auto view = makeView();
    // The bend value is 14 bits with the low seven first: 64 * 128 + 0 = 8192, the centre, which
    // is shown as +0.
    send(0xE0, 0, 64);
    view->renderPass();
    const RowLayers& row = *view->activeRow();
    EXPECT_EQ(row.controls[0].valueText->string(), "+0");
    // Both data bytes at zero give 0 - 8192 = -8192, the lowest bend. A bipolar bar fills from the
    // middle, so full down covers the left half, x 0 to 40 of 80.
    send(0xE0, 0, 0);
    view->renderPass();
    EXPECT_EQ(row.controls[0].valueText->string(), "-8192");
    EXPECT_EQ(frame(row.controls[0].barFill), (Rect{{0, 30}, {40, 4}}));
    EXPECT_TRUE(row.controls[0].chartLayer->contents());

    send(0xB0, 64, 127);
    view->renderPass();
    EXPECT_EQ(row.controls[2].valueText->string(), "ON");
    // The sustain row shows only ON or OFF; its chart layer stays empty even after a message.
    EXPECT_FALSE(row.controls[2].chartLayer->contents());
    send(0xB0, 64, 0);
    view->renderPass();
    EXPECT_EQ(row.controls[2].valueText->string(), "OFF");

    auto state = manager->state(key);
    state->pitchBendHistory.clear();
    state->modWheelHistory.clear();
    send(0xB0, 74, 100);
    state->pitchBendHistory.clear();
    // The slot is looked up by its controller number instead of assuming a position. The assertion
    // after it stops the test before -1 could be used as an index.
    const int slot = [&] {
        for (int i = 0; i < 8; ++i)
            if (state->ccSlots[i].ccNumber == 74) return i;
        return -1;
    }();
    ASSERT_GE(slot, 0);
    view->renderPass();
    EXPECT_EQ(row.ccSlots[slot].container->opacity(), 1.0);
    EXPECT_EQ(row.ccSlots[slot].label->string(), "CC 74");
    // The fade counts from the slot's last message: 0.5 after 3.5 seconds, and 0.15 after 3.5 +
    // 1.6 = 5.1 seconds, where the slot is dim but still visible.
    time.clock().advanceSeconds(3.5);
    view->renderPass();
    EXPECT_NEAR(row.ccSlots[slot].container->opacity(), 0.5, 1e-9);
    time.clock().advanceSeconds(1.6);
    // Cleared just before the pass, so a raised flag afterwards could only come from the pass
    // itself. A fully faded slot must not ask for more frames.
    manager->setNeedsRender(false);
    view->renderPass();
    EXPECT_NEAR(row.ccSlots[slot].container->opacity(), 0.15, 1e-9);
    EXPECT_FALSE(manager->needsRender());
}

// Every text the dashboard draws at full strength reads at 4.5:1 as drawn:
// measured on its own pixels, with the fonts and antialiasing it is drawn
// with, not on the colours asked for. Left out are those dimmed on purpose to
// stand back: a fading CC slot, and the names of notes not held (idle or
// fading out after their release).
TEST_F(DashboardLayerViewTest, EveryTextReadsAsDrawn) {
    auto view = makeView();
    // C, E and G are held, while D below is pressed and released. The other messages give the
    // controller rows and a CC slot values to print.
    for (const std::uint8_t note : {60, 64, 67}) send(0x90, note, 100);
    send(0x90, 62, 100);
    send(0x80, 62, 0);  // releasing
    send(0xE0, 0, 80);
    send(0xB0, 1, 64);
    send(0xB0, 64, 127);
    send(0xD0, 90, 0);
    send(0xA0, 60, 70);
    send(0xB0, 74, 100);
    view->renderPass();
    // Over the Activity tab's surface, as the main window shows it (the view draws none).
    QImage pixels(view->size(), QImage::Format_RGB32);
    pixels.fill(ui::toQColor(ui::Theme::controlBackground()));
    // The temporary painter is destroyed at the end of the statement, which finishes the painting
    // before the pixels are saved and measured.
    QPainter(&pixels).drawImage(0, 0, view->grab().toImage());
    pixels.save(QUORVANE_TEST_ARTIFACTS "/dashboard-as-drawn.png");
    std::set<const ui::TextLayer*> notHeld;
    const auto state = manager->state(key);
    for (std::size_t p = 0; p < 12; ++p)
        if (state->pitchClasses[p].heldOctaves.empty()) notHeld.insert(view->activeRow()->chips[p].text.get());
    // Twelve pitch classes less the three held ones; the releasing D has no held octave left and
    // counts among the nine.
    ASSERT_EQ(notHeld.size(), 9u);
    int measured = 0;
    for (const auto& t : ui::testing::drawnTextLayers(*view, pixels)) {
        if (t.opacity < 1 || t.drawn.inkedPixels == 0 || notHeld.contains(t.layer)) continue;
        ++measured;
        EXPECT_GE(t.drawn.ratio, ui::kReadableContrast) << '"' << t.text << "\" " << t.drawn.describe();
    }
    // Guards against passing with nothing checked, since the loop skips any text that is dimmed,
    // leaves no ink or belongs to a note not held.
    EXPECT_GT(measured, 20);
}

// On a surface of one opaque colour the view paints that colour itself
// beneath its pixels (Qt paints nothing beneath it); on any other it shows
// through. Both give the same picture.
TEST_F(DashboardLayerViewTest, OnAPlainSurfaceTheViewPaintsItAndShowsTheSamePicture) {
    // Both views read this one manager, and the clock stands still, so the releasing D is at the
    // same point of its fade in both pictures.
    for (const std::uint8_t note : {60, 64, 67}) send(0x90, note, 100);
    send(0x90, 62, 100);
    send(0x80, 62, 0);  // releasing
    send(0xB0, 1, 64);
    const QColor surface = ui::toQColor(ui::Theme::controlBackground());
    QLinearGradient same(0, 0, 1, 0);  // one colour, but no plain fill
    same.setColorAt(0, surface);
    same.setColorAt(1, surface);
    // The parent owns the view as its child widget, so the raw pointer is valid for as long as
    // `parent` is.
    struct Shown {
        std::unique_ptr<QWidget> parent;
        DashboardLayerView* view;
    };
    const auto shownOn = [&](const QBrush& brush) {
        Shown s{std::make_unique<QWidget>(), nullptr};
        QPalette palette = s.parent->palette();
        palette.setBrush(QPalette::Window, brush);
        s.parent->setPalette(palette);
        // Without this the parent would not fill itself with the Window brush, and there would be
        // no surface to compare.
        s.parent->setAutoFillBackground(true);
        s.parent->resize(1200, 120);
        s.view = new DashboardLayerView(manager, std::nullopt, s.parent.get());
        s.view->resize(1200, 120);
        s.parent->show();
        s.view->renderPass();
        return s;
    };
    const Shown plain = shownOn(QBrush(surface));
    const Shown graded = shownOn(QBrush(same));
    EXPECT_TRUE(plain.view->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(plain.view->paintedSurface(), ui::fromQColor(surface));
    EXPECT_FALSE(graded.view->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(graded.view->paintedSurface());
    // Taken from the parent, so the surface beneath the view is part of the picture.
    const QImage a = plain.parent->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage b = graded.parent->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0, inked = 0, differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            inked += q != surface.rgb();
            differing += p != q;
        }
    EXPECT_EQ(worst, 0) << differing << " of " << inked;
    // Two blank pictures would also be equal, so a minimum of drawn pixels shows that the
    // comparison covered the row.
    EXPECT_GT(inked, 1000) << "the row is drawn";
}

TEST(DashboardChartTrace, SimplifyingDropsOnlyPointsWithinTheTolerance) {
    using P = std::vector<ui::Point>;
    struct Case {
        P in, out;
    } cases[] = {
        {{{0, 0}, {5, 5}}, {{0, 0}, {5, 5}}},
        // On the line, or 0.1 off it: gone.
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3.1}, {4, 4}}, {{0, 0}, {4, 4}}},
        // A corner and a point 0.3 off stay.
        {{{0, 0}, {2, 0}, {2, 2}}, {{0, 0}, {2, 0}, {2, 2}}},
        {{{0, 0}, {1, 0.3}, {2, 0}}, {{0, 0}, {1, 0.3}, {2, 0}}},
        // A bending curve: points go while every dropped one stays near the chord.
        {{{0, 0}, {1, 0.1}, {2, 0.4}, {3, 0.9}, {4, 1.6}}, {{0, 0}, {3, 0.9}, {4, 1.6}}},
    };
    // In the bending case the chord from (0, 0) to (3, 0.9) passes about 0.19 from both inner
    // points, within 0.2, but the chord to (4, 1.6) passes about 0.37 from (2, 0.4). So the trace
    // runs on as far as it can and then keeps (3, 0.9). Splitting at the farthest point would keep
    // (2, 0.4) instead.
    for (const auto& c : cases) EXPECT_EQ(DashboardChart::simplifiedTrace(c.in, 0.2), c.out);
}

TEST_F(DashboardLayerViewTest, ChartsRiseWithTheirValueTheBendChartToo) {
    using H = EndpointChannelState::History;
    // One sample has no time span to spread over, so it becomes a level line across the full width
    // at 0.5 * 26 = 13.
    const auto single = DashboardChart::tracePoints(H{{5, 0.5}}, 80, 26);
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0].x, 0);
    EXPECT_EQ(single[1].x, 80);
    EXPECT_EQ(single[0].y, 13);
    EXPECT_EQ(single[1].y, 13);
    // Values are clamped to 0..1 before scaling, and x follows time: the sample at 3 lies halfway
    // between 1 and 5, so x = 40, and y = 0.75 * 26 = 19.5.
    const auto clamped = DashboardChart::tracePoints(H{{1, -2}, {3, 0.75}, {5, 9}}, 80, 26);
    EXPECT_EQ(clamped[0].y, 0);
    EXPECT_EQ(clamped[1], (ui::Point{40, 19.5}));
    EXPECT_EQ(clamped[2].y, 26);
    EXPECT_TRUE(DashboardChart::tracePoints({}, 80, 26).empty());
    // Inner points of a level run are dropped; the trace keeps its shape.
    const auto level = DashboardChart::tracePoints(H{{0, 0.5}, {1, 0.5}, {2, 0.5}, {3, 1.0}, {4, 1.0}}, 80, 26);
    // The five samples lie 20 apart. Only the one at x = 20 goes; the one at 40 stays because the
    // line turns there.
    EXPECT_EQ(level, (std::vector<ui::Point>{{0, 13}, {40, 13}, {60, 26}, {80, 26}}));

    // A bend held up draws in the upper half, like every other chart.
    QImage image(80, 26, QImage::Format_ARGB32_Premultiplied);
    // Image rows count downward, so row 2 is near the top. The bitmap starts uninitialised, so the
    // clear pixel in row 24 also depends on draw() writing the unfilled part.
    ASSERT_TRUE(DashboardChart::draw(image, H{{1, 1.0}, {2, 1.0}}, ui::Color::white(), true));
    EXPECT_GT(qAlpha(image.pixel(40, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(40, 24)), 0);
    // An empty history is reported with false, as there is nothing to show.
    EXPECT_FALSE(DashboardChart::draw(image, {}, ui::Color::white(), true));
}

// The chart's pixels are worked out directly; they must stay the picture
// Qt's antialiased fill and stroke give, up to rounding at the trace's edges.
TEST(DashboardChartPixels, MatchThePaintersPicture) {
    using H = EndpointChannelState::History;
    // The three histories cover a dense curve, sharp corners with a level run, and the
    // single-sample case.
    H wave, single{{5, 0.5}}, steps{{0, 0.0}, {10, 1.0}, {20, 0.0}, {30, 0.5}, {40, 0.5}, {50, 0.25}};
    // Values are rounded to whole steps of 1/127, as controller data would be, which gives the
    // curve small stairs.
    for (int i = 0; i < 256; ++i)
        wave.push_back(
            {static_cast<clock::HostTime>(1000 + i * 10), std::round(63.5 + 63.5 * std::sin(i / 24.0)) / 127.0});
    const ui::Color color = ui::Color::rgb(0.3, 0.7, 0.9);
    for (const H* history : {&wave, &steps, &single}) {
        for (bool bipolar : {false, true}) {
            for (QSize size : {QSize(80, 26), QSize(160, 52)}) {
                // The copy only provides a second bitmap of the same size and format with its own
                // pixels.
                QImage painted(size, QImage::Format_ARGB32_Premultiplied), direct = painted.copy();
                ASSERT_TRUE(DashboardChart::drawWithPainter(painted, *history, color, bipolar));
                direct.fill(Qt::red);  // every pixel is written
                ASSERT_TRUE(DashboardChart::draw(direct, *history, color, bipolar));
                double sum = 0;
                int far = 0;
                for (int y = 0; y < size.height(); ++y) {
                    for (int x = 0; x < size.width(); ++x) {
                        const QRgb a = painted.pixel(x, y), b = direct.pixel(x, y);
                        const int d = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                        sum += d;
                        far += d > 16 ? 1 : 0;
                    }
                }
                // The limits scale with the bitmap: 80 * 26 = 2080 pixels allow at most 10 that
                // are off by more than 16 levels, and 160 * 52 = 8320 allow 41.
                const double pixels = size.width() * size.height();
                SCOPED_TRACE(testing::Message()
                             << history->size() << " samples, bipolar " << bipolar << ", " << size.width() << " wide");
                EXPECT_LT(sum / pixels, 1.5);
                // Only a few pixels at the sharpest turns, where Qt's stroker counts its overlaps twice.
                EXPECT_LE(far, pixels / 200);
            }
        }
    }
    // Times that go back are drawn by the painter.
    QImage image(80, 26, QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(DashboardChart::draw(image, H{{5, 0.2}, {9, 0.9}, {7, 0.5}}, color, false));
}

// Compares the image held by the chart layer between passes, which shows whether a redraw took
// place.
TEST_F(DashboardLayerViewTest, AChartIsRedrawnOnlyWhenItsHistoryMoves) {
    auto view = makeView();
    send(0xE0, 0, 64);
    view->renderPass();
    const RowLayers& row = *view->activeRow();
    const auto first = row.controls[0].chartLayer->contents();
    ASSERT_TRUE(first);
    // Another pass over the same history shows the very same image.
    view->renderPass();
    EXPECT_EQ(row.controls[0].chartLayer->contents(), first);
    time.clock().advanceSeconds(0.1);
    send(0xE0, 0, 100);
    view->renderPass();
    const auto moved = row.controls[0].chartLayer->contents();
    ASSERT_TRUE(moved);
    // A redraw goes into the row's other bitmap, so a new picture also arrives as a different
    // image.
    EXPECT_NE(moved, first);
    // Emptied, the chart clears; the same samples again draw it anew.
    auto state = manager->state(key);
    // A copy, because the history in the state is emptied on the next line.
    const auto history = state->pitchBendHistory;
    state->pitchBendHistory.clear();
    // Editing the history by hand bypasses message handling, so the generation has to be raised
    // here as well.
    ++state->chartGeneration;
    view->renderPass();
    EXPECT_FALSE(row.controls[0].chartLayer->contents());
    state->pitchBendHistory = history;
    // The generation is not raised this time: the chart has to return because clearing it also
    // forgot what was drawn, even though these samples were drawn before.
    view->renderPass();
    EXPECT_TRUE(row.controls[0].chartLayer->contents());
}

TEST_F(DashboardLayerViewTest, ThirtyIdlePassesStopDrawingUntilActivityReturns) {
    auto state = quietState();
    auto view = makeView();
    for (int i = 0; i < 40; ++i) view->renderPass();
    // A pass counts itself before it checks the limit, so passes 1 to 29 draw and the 30th does
    // not. The count keeps rising to 40, and the first live value sets it back to 0 and draws
    // again.
    EXPECT_EQ(view->drawnPasses(), 29);
    EXPECT_EQ(view->idleFrames(), 40);
    state->pitchBend = 100;
    view->renderPass();
    EXPECT_EQ(view->drawnPasses(), 30);
    EXPECT_EQ(view->idleFrames(), 0);
}

// Losing the state is not the same as losing the key: the last picture stays up instead of being
// cleared.
TEST_F(DashboardLayerViewTest, AForcedKeyWithoutStateCountsAnIdlePassAndKeepsTheRow) {
    send(0x90, 62, 100);
    auto view = makeView(1200, key);
    view->renderPass();
    ASSERT_TRUE(view->activeRow());
    // Holding the container keeps it alive, so the equality below cannot come from a new layer
    // placed at the same address.
    const auto container = view->activeRow()->container;
    manager->reset();
    view->renderPass();
    EXPECT_EQ(view->idleFrames(), 1);
    ASSERT_TRUE(view->activeRow());
    EXPECT_EQ(view->activeRow()->container, container);
    EXPECT_EQ(view->activeRow()->chips[2].text->string(), "D 4");
}

TEST_F(DashboardLayerViewTest, TeardownRunsOnceAndLeavesTheViewInert) {
    send(0x90, 60, 100);
    int observerChanges = 0;
    auto subscription = manager->observe([&](EndpointDashboardManager::Property p) {
        if (p == EndpointDashboardManager::Property::renderObservers) ++observerChanges;
    });
    auto view = makeView();
    view->renderPass();
    EXPECT_EQ(manager->renderObserverCount(), 1u);
    // Hidden with its tab: still alive.
    view->hide();
    view->renderPass();
    EXPECT_FALSE(view->isInvalidated());
    const int drawn = view->drawnPasses();
    // Making the view already changed the observers, so the count restarts here and covers only
    // the two teardown calls.
    observerChanges = 0;
    view->teardown();
    view->teardown();
    EXPECT_EQ(observerChanges, 1);
    EXPECT_EQ(manager->renderObserverCount(), 0u);
    EXPECT_FALSE(view->activeRow());
    view->show();
    // Showing the view again does not revive it: the pass neither draws nor builds a row.
    view->renderPass();
    EXPECT_EQ(view->drawnPasses(), drawn);
    EXPECT_TRUE(view->rootLayer().sublayers().empty());

    // Leaving its window tears a view down; the render timer's call finds nothing.
    QWidget window;
    auto* other = new DashboardLayerView(manager, std::nullopt, &window);
    // The count is 1 although two views exist, because the first left the manager in its teardown.
    EXPECT_EQ(manager->renderObserverCount(), 1u);
    other->setParent(nullptr);
    EXPECT_TRUE(other->isInvalidated());
    EXPECT_EQ(manager->renderObserverCount(), 0u);
    // Taking the view out of the window also ended the window's ownership, so the test has to
    // delete it.
    delete other;
}

// Until a pass runs, forceKey() already names the new key while lastActiveKey() still names the
// one on screen.
TEST_F(DashboardLayerViewTest, TheBridgeStoresANewForcedKeyWithoutRedrawing) {
    send(0x90, 60, 100);
    send(0x91, 64, 100);
    DashboardLayerBridge bridge(manager, key);
    bridge.resize(1200, 120);
    bridge.view()->renderPass();
    const DashboardKey second{"Keys", 1};
    bridge.setForceKey(second);
    EXPECT_EQ(bridge.view()->forceKey(), second);
    EXPECT_EQ(bridge.view()->lastActiveKey(), key);
    bridge.view()->renderPass();
    EXPECT_EQ(bridge.view()->lastActiveKey(), second);
    // Note 64 was sent on channel 1 only, so E 4 on chip 4 shows that the row now follows the
    // second key.
    EXPECT_EQ(bridge.view()->activeRow()->chips[4].text->string(), "E 4");
}

}  // namespace
}  // namespace qv::monitor
