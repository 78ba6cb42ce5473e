/*
 * Checks the layout against positions worked out by hand from node sizes, margins and spacings. A
 * helper puts a builder's graph behind a chains-mode studio with fake canvas and engine, and the
 * tests run computeChainsLayout on it. They cover column choice, lane order, shared nodes, the
 * viewport fit with its limits, and the cases that give an empty result. The last test writes a
 * result back and counts the change notifications.
 */
#include "Quorvane/session/ChainsLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Quorvane/session/Modular.h"
#include "Quorvane/session/testing/ChainGraphBuilder.h"

namespace qv {
namespace {

using testing::ChainGraphBuilder;
using T = ToolType;

// A chains-mode studio over the builder's graph, with the given chain order.
std::shared_ptr<Modular> studio(const ChainGraphBuilder& g, std::vector<UUID> order,
                                std::shared_ptr<testing::FakeStudioCanvas>* canvasOut = nullptr) {
    auto m = Modular::make(testing::fixedID(60000), "Studio 1");
    auto canvas = g.canvas();
    m->attach(canvas, std::make_shared<testing::FakeStudioEngine>());
    m->setDisplayMode(Modular::DisplayMode::chains);
    m->setChainOrder(std::move(order));
    // Lets a test inspect the canvas that applyChainsLayout writes to.
    if (canvasOut) *canvasOut = canvas;
    return m;
}

// Margin, spacings, padding and zoom limits stay at their defaults, which the expected numbers
// below build on.
ChainsLayoutParameters withViewport(double width, double height, double inset = 0) {
    ChainsLayoutParameters p;
    p.leadingInset = inset;
    p.viewportSize = CanvasSize{width, height};
    return p;
}

TEST(ChainsLayout, ReproducesTheWorkedExample) {
    ChainGraphBuilder g;
    const auto ids = g.chain({T::transpose});
    const auto r = computeChainsLayout(*studio(g, {ids[0]}), withViewport(1000, 600));
    ASSERT_EQ(r.nodePositions.size(), 3u);
    // The ends are 204 wide and the transpose 200, so the centres are 48 + 102 = 150, then 150 +
    // 102 + 44 + 100 = 396, then 396 + 100 + 44 + 102 = 642. The tallest node is 97 high, so y is
    // 48 + 48.5.
    EXPECT_EQ(r.nodePositions.at(ids[0]), (CanvasPoint{150, 96.5}));
    EXPECT_EQ(r.nodePositions.at(ids[1]), (CanvasPoint{396, 96.5}));
    EXPECT_EQ(r.nodePositions.at(ids[2]), (CanvasPoint{642, 96.5}));
    // The nodes span 48 to 744 across and 48 to 145 down; the margin of 48 on all sides brings the
    // corner to 0, 0 and the size to 792 by 193.
    EXPECT_EQ(r.contentBounds, (CanvasRect{0, 0, 792, 193}));
    ASSERT_TRUE(r.recommendedCanvasZoom && r.recommendedCanvasPan);
    // The padding of 32 on both sides makes 792 into 856. The height would allow 600 / 257, about
    // 2.33, so the width decides.
    EXPECT_NEAR(*r.recommendedCanvasZoom, 1000.0 / 856.0, 1e-9);
    EXPECT_NEAR(*r.recommendedCanvasZoom, 1.16822, 1e-5);
    // Half the viewport less the scaled centre of the content: 500 - 396 * 1.16822 across and 300
    // - 96.5 * 1.16822 down.
    EXPECT_NEAR(r.recommendedCanvasPan->x, 37.383, 1e-3);
    EXPECT_NEAR(r.recommendedCanvasPan->y, 187.266, 1e-3);
}

TEST(ChainsLayout, ColumnsFollowWhatTheChainsHold) {
    using C = ChainColumn;
    struct Case {
        const char* name;
        std::vector<std::vector<T>> chains;
        std::vector<C> columns;
    };
    const std::vector<Case> cases = {
        {"no filter anywhere", {{T::transpose}, {}}, {C::input(), C::user(0), C::output()}},
        {"router in one of three",
         {{T::transpose}, {T::arp, T::channelRouter}, {}},
         {C::input(), C::user(0), C::router(), C::output()}},
        {"0, 1 and 3 tools",
         {{}, {T::transpose}, {T::arp, T::chord, T::scale}},
         {C::input(), C::user(0), C::user(1), C::user(2), C::output()}},
        {"filter and router",
         {{T::channelFilter, T::channelRouter}},
         {C::input(), C::filter(), C::router(), C::output()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChainGraphBuilder g;
        std::vector<std::vector<UUID>> chains;
        std::vector<UUID> order;
        for (const auto& kinds : c.chains) {
            chains.push_back(g.chain(kinds));
            order.push_back(chains.back()[0]);
        }
        const auto m = studio(g, order);
        std::vector<ResolvedChain> resolved;
        // Dereferenced without a check because the chains in the table all run unbroken from MIDI
        // In to MIDI Out.
        for (const auto& a : order) resolved.push_back({a, *resolveChain(a, graphSnapshot(*m))});
        const auto columns = chainColumns(resolved);
        EXPECT_EQ(columns, c.columns);

        // Every MIDI In stands in the first column and every MIDI Out in the
        // last, whatever its chain leaves empty.
        const ChainsLayoutParameters p;
        // The same columns and parameters go into the metrics and the full layout, so the centres
        // can be compared exactly.
        const auto metrics = columnMetrics(columns, resolved, p);
        const auto r = computeChainsLayout(*m, p);
        for (const auto& ids : chains) {
            EXPECT_EQ(r.nodePositions.at(ids.front()).x, metrics.at(C::input()).centerX);
            EXPECT_EQ(r.nodePositions.at(ids.back()).x, metrics.at(C::output()).centerX);
        }
    }
}

TEST(ChainsLayout, LanesAndColumnsUseTheirLargestNodes) {
    ChainGraphBuilder g;
    // A saved size with one side 0 falls back to the kind's default in both.
    auto in1 = g.add(T::midiIn);
    // The height of 300 must not count, because the zero width makes the whole saved size invalid.
    auto flat = g.add(T::transpose, CanvasSize{0, 300});
    auto out1 = g.add(T::midiOut);
    g.wire(in1, flat);
    g.wire(flat, out1);
    auto in2 = g.add(T::midiIn);
    auto wide = g.add(T::arp, CanvasSize{320, 150});
    auto out2 = g.add(T::midiOut);
    g.wire(in2, wide);
    g.wire(wide, out2);

    const ChainsLayoutParameters p;
    const auto r = computeChainsLayout(*studio(g, {in1, in2}), p);
    // Lane 1: 97 high (not 300); lane 2 starts 56 below it and is 150 high.
    EXPECT_EQ(r.nodePositions.at(flat).y, 48 + 97 / 2.0);
    // The second lane's top is 48 + 97 + 56 = 201, and half of 150 puts the centre at 276.
    EXPECT_EQ(r.nodePositions.at(wide).y, 48 + 97 + 56 + 75);
    // user(0) is as wide as the arp's 320.
    EXPECT_EQ(r.nodePositions.at(flat).x, 48 + 204 + 44 + 160);
    // The tool column ends at 48 + 204 + 44 + 320 = 616. A gap of 44 and half the MIDI Out's 204
    // lead to 762.
    EXPECT_EQ(r.nodePositions.at(out2).x, 48 + 204 + 44 + 320 + 44 + 102);
    ASSERT_TRUE(r.contentBounds);
    // Two lanes and the gap between them make 303, and the margin above and below brings it to
    // 399.
    EXPECT_EQ(r.contentBounds->height, 97 + 56 + 150 + 2 * 48);
}

TEST(ChainsLayout, ChainOrderDecidesTheLanes) {
    ChainGraphBuilder g;
    auto a = g.chain({T::transpose});
    auto broken = g.add(T::midiIn);  // resolves to nothing
    // With no tool in it, this chain is only 72 high, the height of its two ends.
    auto b = g.chain({});
    // Two anchors joining at a shared transpose: it takes the later lane.
    auto c1 = g.add(T::midiIn), c2 = g.add(T::midiIn);
    auto shared = g.add(T::transpose), sharedOut = g.add(T::midiOut);
    g.wire(c1, shared);
    g.wire(c2, shared);
    g.wire(shared, sharedOut);

    // Six entries leave four lanes, in the order a, b, c1, c2.
    const auto r = computeChainsLayout(*studio(g, {a[0], broken, a[0], b[0], c1, c2}), ChainsLayoutParameters{});
    const double lane = 97 + 56;
    EXPECT_EQ(r.nodePositions.at(a[0]).y, 48 + 97 / 2.0);
    EXPECT_FALSE(r.nodePositions.contains(broken));
    // The repeated anchor and the broken entry take no lane.
    EXPECT_EQ(r.nodePositions.at(b[0]).y, 48 + lane + 36);
    // Lane b starts at 201 and is 72 high, so c1's lane starts at 329 and is centred at 377.5. The
    // shared transpose still makes that lane 97 high, although it ends up in the next one.
    EXPECT_EQ(r.nodePositions.at(c1).y, 48 + lane + 72 + 56 + 97 / 2.0);
    // Both chains hold the transpose, and the position written for c2 replaces the one from c1.
    EXPECT_EQ(r.nodePositions.at(shared).y, r.nodePositions.at(c2).y);
    EXPECT_GT(r.nodePositions.at(c2).y, r.nodePositions.at(c1).y);
}

TEST(ChainsLayout, ViewportFitIsClampedOrWithheld) {
    ChainGraphBuilder g;
    const auto small = g.chain({});
    const std::vector<T> many(40, T::transpose);
    ChainGraphBuilder wideGraph;
    const auto wide = wideGraph.chain(many);

    // Forty tools of 200, two ends of 204 and 41 gaps of 44 make 10212, or 10372 with margin and
    // padding. Fitting that into 400 would need a zoom near 0.04, so the minimum applies.
    EXPECT_EQ(computeChainsLayout(*studio(wideGraph, {wide[0]}), withViewport(400, 300)).recommendedCanvasZoom, 0.25);
    // Two ends and a gap make 452, or 612 with margin and padding. A viewport of 20000 would allow
    // a zoom above 32, so the maximum applies.
    EXPECT_EQ(computeChainsLayout(*studio(g, {small[0]}), withViewport(20000, 20000)).recommendedCanvasZoom, 3.0);

    struct Case {
        const char* name;
        ChainsLayoutParameters parameters;
    };
    ChainsLayoutParameters none;
    const std::vector<Case> withheld = {{"no viewport", none},
                                        {"inset as wide as the viewport", withViewport(300, 600, 300)},
                                        {"inset wider than the viewport", withViewport(300, 600, 500)},
                                        {"zero height", withViewport(1000, 0)}};
    for (const auto& c : withheld) {
        SCOPED_TRACE(c.name);
        const auto r = computeChainsLayout(*studio(g, {small[0]}), c.parameters);
        // Only the viewport advice is withheld; both nodes are still placed and the bounds are
        // still filled in.
        EXPECT_EQ(r.nodePositions.size(), 2u);
        EXPECT_TRUE(r.contentBounds);
        EXPECT_FALSE(r.recommendedCanvasPan);
        EXPECT_FALSE(r.recommendedCanvasZoom);
    }

    // The inset shifts the columns and centres the fit right of it.
    const auto shifted = computeChainsLayout(*studio(g, {small[0]}), withViewport(1300, 600, 300));
    EXPECT_EQ(shifted.nodePositions.at(small[0]).x, 300 + 48 + 102);
    ASSERT_TRUE(shifted.recommendedCanvasPan && shifted.recommendedCanvasZoom);
    const auto& b = *shifted.contentBounds;
    const double z = *shifted.recommendedCanvasZoom;
    // The 1000 left beside the inset has its middle at 300 + 500 = 800. The padding is equal on
    // both sides, so the centre of the bounds is also that of the padded area.
    EXPECT_NEAR((b.x + b.width / 2) * z + shifted.recommendedCanvasPan->x, 300 + 1000 / 2.0, 1e-9);
}

TEST(ChainsLayout, StudiosWithoutChainsGiveTheEmptyResult) {
    ChainGraphBuilder g;
    const auto ids = g.chain({T::transpose});
    auto modular = studio(g, {ids[0]});
    modular->setDisplayMode(Modular::DisplayMode::modular);
    EXPECT_EQ(computeChainsLayout(*modular, withViewport(1000, 600)), ChainsLayoutResult{});
    // The first entry is the transpose, not a MIDI In, and the second id is not in the graph, so
    // neither resolves.
    EXPECT_EQ(computeChainsLayout(*studio(g, {ids[1], testing::fixedID(7777)}), withViewport(1000, 600)),
              ChainsLayoutResult{});
    EXPECT_EQ(computeChainsLayout(*studio(g, {}), withViewport(1000, 600)), ChainsLayoutResult{});
}

TEST(ChainsLayout, ApplyWritesCanvasNodesAndChangedViewportOnly) {
    ChainGraphBuilder g;
    const auto ids = g.chain({T::transpose});
    std::shared_ptr<testing::FakeStudioCanvas> canvas;
    auto m = studio(g, {ids[0]}, &canvas);
    auto r = computeChainsLayout(*m, withViewport(1000, 600));
    const UUID stray = testing::fixedID(5555);
    // A position for an id the canvas does not hold: applying must skip it and not add a node.
    r.nodePositions[stray] = {1, 2};

    int panNotes = 0, zoomNotes = 0;
    auto s1 = m->observeCanvasPan([&](const CanvasPoint&) { ++panNotes; });
    auto s2 = m->observeCanvasZoom([&](const double&) { ++zoomNotes; });

    applyChainsLayout(r, *m, false);
    EXPECT_EQ(canvas->nodes.at(ids[1]).position, (CanvasPoint{396, 96.5}));
    EXPECT_FALSE(canvas->nodes.contains(stray));
    EXPECT_EQ(canvas->nodes.size(), 3u);
    EXPECT_EQ(panNotes + zoomNotes, 0);
    EXPECT_EQ(m->canvasZoom(), 1.0);

    applyChainsLayout(r, *m, true);
    EXPECT_EQ(m->canvasZoom(), *r.recommendedCanvasZoom);
    EXPECT_EQ(m->canvasPan(), *r.recommendedCanvasPan);
    // A repeat with the same values must not notify again, so both counts stay at one.
    applyChainsLayout(r, *m, true);
    EXPECT_EQ(panNotes, 1);
    EXPECT_EQ(zoomNotes, 1);

    // Without a canvas the viewport still applies; the empty result changes nothing.
    m->detach();
    // Only the zoom differs from what the studio holds, so this apply adds one zoom notification
    // and none for the pan.
    r.recommendedCanvasZoom = 2.0;
    applyChainsLayout(r, *m, true);
    EXPECT_EQ(m->canvasZoom(), 2.0);
    // Pan and zoom are both absent here, so the zoom of 2 stays and the count does not rise.
    applyChainsLayout(ChainsLayoutResult{}, *m, true);
    EXPECT_EQ(m->canvasZoom(), 2.0);
    EXPECT_EQ(zoomNotes, 2);
}

}  // namespace
}  // namespace qv
