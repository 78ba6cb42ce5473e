#include "Quorvane/chains/ChainsLayout.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <utility>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/chains/ChainsToolChip.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/testing/SampleDocuments.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

TEST(ChainsLayoutChips, EveryUserToolGetsAChipThatExpandsAndRemoves) {
    qv::testing::useScratchConfigHome();
    ui::VirtualScheduler scheduler;
    setNodeControlScheduler(&scheduler);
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

    {
        ChainsLayout layout(modular);
        std::vector<std::pair<UUID, UUID>> removed;
        layout.setToolRemover([&](const UUID& node, const UUID& anchor) { removed.emplace_back(node, anchor); });
        EXPECT_EQ(layout.chainLines(), (std::vector<std::string>{"MIDI In  \u2192  Transpose  \u2192  MIDI Out"}));
        EXPECT_FALSE(layout.chip(in));
        auto* chip = layout.chip(tr);
        ASSERT_TRUE(chip);
        EXPECT_FALSE(chip->isExpanded());
        chip->tapHeader();
        EXPECT_EQ(modular->expandedNodeIDs(), (std::set<UUID>{tr}));
        EXPECT_TRUE(chip->isExpanded());
        chip->confirmDelete();
        EXPECT_EQ(removed, (std::vector<std::pair<UUID, UUID>>{{tr, in}}));
        QApplication::processEvents();  // the rows are read again
        EXPECT_TRUE(layout.chip(tr));
        EXPECT_TRUE(layout.chip(tr)->isExpanded());
    }
    scheduler.runPending();
    setNodeControlScheduler(nullptr);
    canvas->detach();
}

}  // namespace
}  // namespace qv
