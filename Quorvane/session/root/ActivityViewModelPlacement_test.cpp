#include <gtest/gtest.h>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"

namespace qv {
namespace {

// The main window of the given content size, and nothing else.
struct OneWindow final : WindowMetrics {
    explicit OneWindow(CanvasSize s) : size(s) {}
    std::optional<CanvasSize> keyWindowSheetParentContent() const override { return std::nullopt; }
    std::optional<CanvasSize> keyWindowContent() const override { return size; }
    std::optional<CanvasSize> mainWindowContent() const override { return size; }
    std::vector<WindowInfo> windows() const override { return {{size, false}}; }
    CanvasSize size;
};

class FreeSpot : public testing::StudioEditingFixture {
protected:
    void SetUp() override {
        m = studio(ModularDisplayMode::modular);
        tab = model->tabs().back();
    }
    // Adds at a free spot and returns the new node.
    ModularGraphNodeSnapshot place(ToolType type) {
        model->addToolAtFreeSpot(type, m);
        const auto id = canvasOf(*m)->nodeOrderRef().back();
        return *graphSnapshot(*m).node(id);
    }
    UUID put(ToolType type, double x, double y) {
        model->addNode(type, m, false, x, y);
        return canvasOf(*m)->nodeOrderRef().back();
    }
    void select(const UUID& id) { model->setPrimarySelectedModularNodeID(id); }
    // Whether the new node keeps 36 x 30 clear of every other node.
    void expectClear(const ModularGraphNodeSnapshot& added) {
        const auto graph = graphSnapshot(*m);
        for (const auto& n : graph.nodes()) {
            if (n.id == added.id) continue;
            const bool apartX =
                std::abs(n.position.x - added.position.x) >= (n.size.width + added.size.width) * 0.5 + 36;
            const bool apartY =
                std::abs(n.position.y - added.position.y) >= (n.size.height + added.size.height) * 0.5 + 30;
            EXPECT_TRUE(apartX || apartY) << n.name << " and " << added.name;
        }
    }

    std::shared_ptr<Modular> m;
    std::shared_ptr<AppTab> tab;
};

TEST_F(FreeSpot, TheFirstNodeGoesInFromTheVisibleCornerRightOfTheSidebar) {
    ASSERT_EQ(tab->sidebarWidth(), 200);
    EXPECT_EQ(model->sidebarInset(*m), 212);
    const auto first = place(ToolType::transpose);
    EXPECT_EQ(first.size, (CanvasSize{200, 97}));
    EXPECT_EQ(first.position, (CanvasPoint{400, 192.5}));
    EXPECT_EQ(model->primarySelectedModularNodeID(), first.id);
    EXPECT_EQ(model->selectedNodeIDs(), std::set<UUID>{first.id});
    EXPECT_EQ(eventsNamed("node_created").size(), 1u);

    canvasOf(*m)->removeNode(first.id);
    tab->setSidebarCollapsed(true);
    EXPECT_EQ(model->sidebarInset(*m), 0);
    EXPECT_EQ(place(ToolType::transpose).position, (CanvasPoint{188, 192.5}));
}

TEST_F(FreeSpot, EachKindLandsOnItsSideOfTheSelectedNode) {
    const UUID in = put(ToolType::midiIn, 500, 400);
    select(in);
    const auto transpose = place(ToolType::transpose);
    EXPECT_GT(transpose.position.x, 500);
    EXPECT_EQ(transpose.position.y, 400);
    expectClear(transpose);

    const UUID out = put(ToolType::midiOut, 900, 700);
    select(out);
    const auto source = place(ToolType::midiIn);
    EXPECT_LT(source.position.x, 900);
    expectClear(source);

    select(transpose.id);
    const auto constant = place(ToolType::constant);
    EXPECT_GT(constant.position.y, transpose.position.y);
    expectClear(constant);
}

TEST_F(FreeSpot, ALargeToolBesideTheSelectedOneShowsWholeInTheRealWindow) {
    // A window narrower than the default, the sidebar shown: the canvas shows
    // view points 252...1060 across and 96...680 down.
    model->setWindowMetrics(std::make_shared<OneWindow>(CanvasSize{1100, 720}));
    struct Case {
        const char* name;
        ToolType anchor;
        CanvasPoint at;
        double zoom;
        ToolType added;
    };
    for (const Case& c : {
             // Right of the Clock there is room for a little more than half of it.
             Case{"sequencer after a clock", ToolType::timingClock, {700, 300}, 1.0, ToolType::noteSequencer},
             Case{"zoomed out", ToolType::timingClock, {1500, 700}, 0.55, ToolType::noteSequencer},
             // Left of the output: a source that would hang past the sidebar.
             Case{"source before an output", ToolType::midiOut, {420, 500}, 1.0, ToolType::midiGenerator},
         }) {
        SCOPED_TRACE(c.name);
        m = studio(ModularDisplayMode::modular);
        canvasOf(*m)->setZoom(c.zoom);
        select(put(c.anchor, c.at.x, c.at.y));
        const auto added = place(c.added);
        expectClear(added);
        const auto [panX, panY, zoom] = ActivityViewModel::canvasTransform(*m);
        const double left = (added.position.x - added.size.width * 0.5) * zoom + panX;
        const double right = (added.position.x + added.size.width * 0.5) * zoom + panX;
        const double top = (added.position.y - added.size.height * 0.5) * zoom + panY;
        const double bottom = (added.position.y + added.size.height * 0.5) * zoom + panY;
        EXPECT_GE(left, 252);
        EXPECT_LE(right, 1060);
        EXPECT_GE(top, 96);
        EXPECT_LE(bottom, 680);
    }
}

// With the view full, the new node shows only once the view moves: the node
// the user works on stays in view too, the view zoomed out rather than
// panned past it.
TEST_F(FreeSpot, WithTheViewFullTheSelectedNodeStaysInViewWithTheNewOne) {
    // The canvas shows view points 252...1060 across and 96...680 down.
    model->setWindowMetrics(std::make_shared<OneWindow>(CanvasSize{1100, 720}));
    const CanvasRect view{252, 96, 808, 584};
    const auto onScreen = [&](const ModularGraphNodeSnapshot& n) {
        const auto [panX, panY, zoom] = ActivityViewModel::canvasTransform(*m);
        return CanvasRect{(n.position.x - n.size.width * 0.5) * zoom + panX,
                          (n.position.y - n.size.height * 0.5) * zoom + panY, n.size.width * zoom,
                          n.size.height * zoom};
    };
    const auto inView = [&](const CanvasRect& r) {
        constexpr double e = 1e-6;
        return r.x >= view.x - e && r.y >= view.y - e && r.x + r.width <= view.x + view.width + e &&
               r.y + r.height <= view.y + view.height + e;
    };
    struct Case {
        const char* name;
        int column, row;  // of the selected node in the full grid
        ToolType added;
    };
    for (const Case& c : {
             Case{"bottom right, a big one", 2, 4, ToolType::bounceArp},
             Case{"bottom left", 0, 4, ToolType::keystroke},
             Case{"top left", 0, 0, ToolType::playheads},
             Case{"middle", 1, 2, ToolType::bounceArp},
         }) {
        SCOPED_TRACE(c.name);
        m = studio(ModularDisplayMode::modular);
        // Transposes 20 apart, less than the clearance, over all of the
        // view and past its edges; columns 0...2 and rows 0...4 show whole.
        UUID selected;
        for (int row = -1; row <= 6; ++row)
            for (int column = -1; column <= 4; ++column) {
                const UUID id = put(ToolType::transpose, 360 + column * 220, 150 + row * 117);
                if (row == c.row && column == c.column) selected = id;
            }
        select(selected);
        const auto kept = *graphSnapshot(*m).node(selected);
        ASSERT_TRUE(inView(onScreen(kept)));
        const auto added = place(c.added);
        expectClear(added);
        EXPECT_TRUE(inView(onScreen(added)));
        EXPECT_TRUE(inView(onScreen(*graphSnapshot(*m).node(selected))));
        EXPECT_GE(ActivityViewModel::canvasTransform(*m).zoom, 0.25);
    }
}

// Large tools added one after another fill the view and make it move: the
// node selected as each is added, the one whose settings were last changed
// and every other tool added before stay in view with the new one, the view
// zoomed out (not panned past them) while its smallest zoom allows.
TEST_F(FreeSpot, AddingToolAfterToolKeepsTheSelectedAndTheLastEditedNodeInView) {
    model->setWindowMetrics(std::make_shared<OneWindow>(CanvasSize{1100, 660}));
    const CanvasRect view{252, 96, 808, 524};
    const auto inView = [&](const UUID& id) {
        const auto n = *graphSnapshot(*m).node(id);
        const auto [panX, panY, zoom] = ActivityViewModel::canvasTransform(*m);
        constexpr double e = 1e-6;
        const double left = (n.position.x - n.size.width * 0.5) * zoom + panX;
        const double top = (n.position.y - n.size.height * 0.5) * zoom + panY;
        return left >= view.x - e && top >= view.y - e && left + n.size.width * zoom <= view.x + view.width + e &&
               top + n.size.height * zoom <= view.y + view.height + e;
    };
    std::vector<UUID> earlier{put(ToolType::midiIn, 400, 330)};
    earlier.push_back(put(ToolType::transpose, 630, 330));
    select(earlier.back());
    earlier.push_back(put(ToolType::midiOut, 860, 330));
    std::optional<UUID> edited;
    for (const ToolType type :
         {ToolType::timingClock, ToolType::noteSequencer, ToolType::keyMapper, ToolType::playheads, ToolType::looper,
          ToolType::microTuner, ToolType::ccSequencer, ToolType::midiGenerator}) {
        SCOPED_TRACE(displayName(type));
        const UUID selected = *model->primarySelectedModularNodeID();
        const auto added = place(type);
        expectClear(added);
        EXPECT_TRUE(inView(added.id));
        EXPECT_TRUE(inView(selected));
        if (edited) {
            EXPECT_TRUE(inView(*edited)) << "the edited node left the view";
        }
        const double zoom = ActivityViewModel::canvasTransform(*m).zoom;
        EXPECT_GE(zoom, 0.25);
        if (zoom > 0.25) {
            for (const UUID& id : earlier) {
                EXPECT_TRUE(inView(id)) << graphSnapshot(*m).node(id)->name << " left the view";
            }
        }
        earlier.push_back(added.id);
        // The sequencer's settings are changed just after it is added.
        if (type == ToolType::noteSequencer) {
            edited = added.id;
            canvasOf(*m)->noteNodeEdited(added.id);
        }
    }
}

TEST_F(FreeSpot, AFullAreaSendsTheNodeBelowTheLowestOne) {
    tab->setSidebarCollapsed(true);
    // Tiles of 3000 cover the visible area, every grid row below it and every
    // ring around any anchor (the farthest, (2, 0) of ring 4, at 13376).
    for (int row = -5; row <= 5; ++row)
        for (int column = -5; column <= 5; ++column) {
            const UUID id = canvasOf(*m)->addNode(ToolType::transpose, {column * 3000.0, row * 3000.0});
            canvasOf(*m)->node(id)->setSize({3000, 3000});
        }
    const auto added = place(ToolType::transpose);
    EXPECT_EQ(added.position, (CanvasPoint{40 + 48 + 100, 16500 + 72 + 48.5}));
}

TEST_F(FreeSpot, WithoutASelectionTheBusiestNodeNearTheViewAnchors) {
    const CanvasRect visible{40, 96, 1120, 664};
    put(ToolType::transpose, 1000, 428);  // alone
    const UUID a = put(ToolType::arp, 100, 200);
    put(ToolType::chord, 400, 200);  // nearer the centre than a
    put(ToolType::scale, 100, 600);
    // Far away, out of the pool, with neighbours of its own.
    put(ToolType::latch, 90000, 90000);
    put(ToolType::latch, 90100, 90000);
    put(ToolType::latch, 90200, 90000);
    put(ToolType::latch, 90300, 90000);
    // a has the chord and the scale within 420; each of them only a.
    const auto anchor = model->fallbackAnchor(*m, visible);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->id, a);

    // A distance of exactly 420 counts.
    const auto other = studio(ModularDisplayMode::modular);
    model->addNode(ToolType::arp, other, false, 5000, 5000);
    model->addNode(ToolType::arp, other, false, 5420, 5000);
    model->addNode(ToolType::arp, other, false, 7000, 5000);
    const auto order = canvasOf(*other)->nodeOrderRef();
    // Nothing near the view: all three are the pool; the first two tie on
    // two neighbours and the first stays.
    EXPECT_EQ(model->fallbackAnchor(*other, visible)->id, order[0]);
}

TEST_F(FreeSpot, OverlapsAndNonNumbersDropACandidate) {
    const CanvasRect visible{0, 0, 1000, 1000};
    const std::vector<CanvasRect> nodes{{400, 400, 200, 100}};
    // 100 wide: touching the grown rectangle's edge is not overlapping it.
    EXPECT_FALSE(
        ActivityViewModel::scoreCandidate({315, 450}, ToolType::arp, 3, std::nullopt, nodes, 100, 100, visible));
    EXPECT_TRUE(
        ActivityViewModel::scoreCandidate({314, 450}, ToolType::arp, 3, std::nullopt, nodes, 100, 100, visible));
    EXPECT_FALSE(
        ActivityViewModel::scoreCandidate({std::nan(""), 450}, ToolType::arp, 3, std::nullopt, {}, 100, 100, visible));
    // Fully visible at the centre: 600 and nothing taken off.
    EXPECT_DOUBLE_EQ(
        *ActivityViewModel::scoreCandidate({500, 500}, ToolType::arp, 3, std::nullopt, {}, 100, 100, visible), 600);
}

}  // namespace
}  // namespace qv
