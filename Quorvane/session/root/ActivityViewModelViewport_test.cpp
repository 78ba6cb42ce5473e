/*
 * Checks how a studio's pan and zoom are read and how the pan shifts to bring nodes out from under
 * the sidebar. A studio holds a stored transform, and its live canvas holds another:
 * clearSidebarOverlap has to write the new pan to both, while canvasTransform prefers the live
 * one. The tests therefore set the two alike, or deliberately apart, before each call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {
namespace {

// A studio with one MIDI In centred at x 60, 160 wide (left edge −20), live
// on an engine of its own.
class Viewport : public ::testing::Test {
protected:
    // Activates the studio from a snapshot, so both a canvas and an engine exist before a test
    // body runs.
    Viewport() {
        testing::useScratchConfigHome();
        ModularDocument::ModularSnapshot s;
        s.id = studio->id();
        s.name = "Studio 1";
        ModularDocument::NodeSnapshot n;
        n.id = UUID::random();
        n.toolType = "MidiIn";
        n.name = "MIDI In";
        n.positionX = 60;
        n.positionY = 100;
        n.sizeWidth = 160;
        n.sizeHeight = 80;
        s.nodes.push_back(n);
        DocumentBridge::activateModular(*studio, s);
    }
    // Takes the live canvas and engine down again after each test.
    ~Viewport() override { DocumentBridge::deactivateModular(*studio); }

    // Sets the canvas and the stored value together, so a test cannot pass on a mismatch between
    // them.
    void setZoom(double zoom) {
        DocumentBridge::canvasOf(*studio)->setZoom(zoom);
        studio->setCanvasZoom(zoom);
    }

    std::shared_ptr<Modular> studio = Modular::make(UUID::random(), "Studio 1");
    std::shared_ptr<AppTab> tab = AppTab::make(UUID::random(), AppTab::ModularKind{studio});
};

TEST_F(Viewport, ThePanMovesRightJustFarEnoughToClearTheSidebarInCanvasAndStudio) {
    struct Case {
        double zoom;
        double expectedPanX;
    };
    // The left edge has to land at 226. At zoom 1 it lies at -20, so the pan is 226 + 20 = 246; at
    // zoom 0.5 it lies at -10, so 236 is enough.
    for (const Case c : {Case{1.0, 246.0}, Case{0.5, 236.0}}) {
        SCOPED_TRACE(c.zoom);
        setZoom(c.zoom);
        // The y of 7 must come through unchanged, as the method replaces x alone.
        DocumentBridge::canvasOf(*studio)->setPan({0, 7});
        studio->setCanvasPan({0, 7});
        ActivityViewModel::clearSidebarOverlap(*studio, *tab);
        EXPECT_EQ(studio->canvasPan(), (CanvasPoint{c.expectedPanX, 7}));
        EXPECT_EQ(DocumentBridge::canvasOf(*studio)->pan(), (CanvasPoint{c.expectedPanX, 7}));
        EXPECT_EQ(DocumentBridge::canvasOf(*studio)->zoom(), c.zoom);
    }
}

TEST_F(Viewport, ACollapsedSidebarAnEmptyStudioOrAnEdgeAtTheLimitLeaveThePanAlone) {
    const auto canvas = DocumentBridge::canvasOf(*studio);
    // The edge at -20 is far left of the limit, so it is the collapsed sidebar that keeps the pan
    // at zero.
    tab->setSidebarCollapsed(true);
    ActivityViewModel::clearSidebarOverlap(*studio, *tab);
    EXPECT_EQ(canvas->pan(), (CanvasPoint{0, 0}));

    // Edge −20 shown at exactly 226: the comparison is strict.
    tab->setSidebarCollapsed(false);
    canvas->setPan({246, 0});
    ActivityViewModel::clearSidebarOverlap(*studio, *tab);
    EXPECT_EQ(canvas->pan(), (CanvasPoint{246, 0}));
    // The stored pan was never set, so zero here shows that nothing was written.
    EXPECT_EQ(studio->canvasPan(), (CanvasPoint{0, 0}));

    // No nodes means no left edge to measure, and the method returns before computing a pan.
    const auto empty = Modular::make(UUID::random(), "Empty");
    const auto emptyTab = AppTab::make(UUID::random(), AppTab::ModularKind{empty});
    ActivityViewModel::clearSidebarOverlap(*empty, *emptyTab);
    EXPECT_EQ(empty->canvasPan(), (CanvasPoint{0, 0}));
}

TEST(ViewportTransform, AStudioWithoutCanvasGivesItsStoredPanAndAFlooredZoom) {
    const auto studio = Modular::make(UUID::random(), "S");
    studio->setCanvasPan({3, 4});
    // Zero, a negative zoom and NaN must each come back as the floor of 0.01.
    for (const double zoom : {0.0, -2.0, std::nan("")}) {
        studio->setCanvasZoom(zoom);
        EXPECT_EQ(ActivityViewModel::canvasTransform(*studio), (ActivityViewModel::CanvasTransform{3, 4, 0.01}));
    }
    studio->setCanvasZoom(2.5);
    EXPECT_EQ(ActivityViewModel::canvasTransform(*studio).zoom, 2.5);
}

TEST_F(Viewport, ALiveCanvasGivesItsOwnPanAndZoom) {
    const auto canvas = DocumentBridge::canvasOf(*studio);
    canvas->setPan({-5, 9});
    canvas->setZoom(0.0);
    // Differs from the canvas's pan on purpose, to show which of the two is used; the zoom floor
    // applies to the live canvas as well.
    studio->setCanvasPan({100, 100});
    EXPECT_EQ(ActivityViewModel::canvasTransform(*studio), (ActivityViewModel::CanvasTransform{-5, 9, 0.01}));
}

}  // namespace
}  // namespace qv
