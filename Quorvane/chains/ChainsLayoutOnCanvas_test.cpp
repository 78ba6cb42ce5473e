// The chains auto-layout applied to a real canvas state with its engine: the
// nodes move, and nothing reaches the engine or the node table's observers.
#include <gtest/gtest.h>

#include <memory>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/session/ChainsLayout.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/testing/SampleDocuments.h"

namespace qv {
namespace {

// Builds a real three-node chain, computes its layout and applies it, then checks both what moved
// and what stayed quiet. All three nodes start at 10, 10, so the expected positions can only come
// from the layout.
TEST(ChainsLayoutOnCanvas, MovesCanvasNodesWithoutCommandsOrNotifications) {
    qv::testing::useScratchConfigHome();
    auto engine = qv::testing::idleEngine();
    auto canvas = CanvasState::create();
    canvas->attach(engine);

    const UUID in = qv::testing::fixedID(1), tr = qv::testing::fixedID(2), out = qv::testing::fixedID(3);
    std::vector<UUID> order;
    for (auto [id, type] : {std::pair{in, ToolType::midiIn}, {tr, ToolType::transpose}, {out, ToolType::midiOut}}) {
        canvas->setNode(CanvasNode::make(id, type, std::string(displayName(type)), {10, 10}, defaultNodeSize(type),
                                         true, true, false, {}, nullptr));
        order.push_back(id);
    }
    canvas->setNodeOrder(order);
    canvas->setConnection({qv::testing::fixedID(10), in, tr});
    canvas->setConnection({qv::testing::fixedID(11), tr, out});

    auto modular = Modular::make(qv::testing::fixedID(20), "Studio 1");
    modular->attach(canvas, std::make_shared<StudioEngine>(engine));
    modular->setDisplayMode(Modular::DisplayMode::chains);
    modular->setChainOrder({in});
    // Setting up the canvas may have queued commands of its own. Emptying the queue here lets the
    // check at the end speak for the layout alone.
    engine->drainCommandQueueForTesting();

    int tableNotes = 0;
    // Subscribed after the nodes were put in the table, so those insertions are not counted.
    auto sub = canvas->observeNodes([&](const CanvasState::NodeMap&) { ++tableNotes; });
    ChainsLayoutParameters p;
    p.viewportSize = CanvasSize{1000, 600};
    auto result = computeChainsLayout(*modular, p);
    result.nodePositions[qv::testing::fixedID(99)] = {5, 5};  // not on the canvas
    applyChainsLayout(result, *modular, true);

    // The nodes stand 246 apart, at 150, 396 and 642, and share one y, so the chain runs left to
    // right on a line.
    EXPECT_EQ(canvas->node(in)->position(), (CanvasPoint{150, 96.5}));
    EXPECT_EQ(canvas->node(tr)->position(), (CanvasPoint{396, 96.5}));
    EXPECT_EQ(canvas->node(out)->position(), (CanvasPoint{642, 96.5}));
    // A position for an unknown id must be dropped, not turned into a new node.
    EXPECT_FALSE(canvas->node(qv::testing::fixedID(99)));
    EXPECT_EQ(canvas->nodes().size(), 3u);
    EXPECT_EQ(tableNotes, 0);
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
    // The 1000 equals the viewport width given above, so the zoom comes to about 1.168.
    EXPECT_NEAR(modular->canvasZoom(), 1000.0 / 856.0, 1e-9);
    canvas->detach();
}

}  // namespace
}  // namespace qv
