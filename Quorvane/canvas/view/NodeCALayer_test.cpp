/*
 * Checks a node layer's geometry and looks by building it from a test node and reading back the
 * frames, visibility and symbols of its parts. A node's position is its centre, while the expected
 * part frames count from the layer's top-left corner. Changes to the node reach the layer through
 * update, and live values through updateRuntime alone. Where a test fits rows, installControls
 * comes before the update that compares the stored height with the height they need.
 */
#include "Quorvane/canvas/view/NodeCALayer.h"

#include <gtest/gtest.h>

#include "Quorvane/canvas/view/testing/CanvasViewTestSupport.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextLayer.h"

namespace qv {
namespace {

using testing::makeNode;
using testing::rows;
using HB = NodeCALayer::HeaderButton;

// Buttons line up from the right: power starts 28 points before the edge (200 - 28 = 172) and each
// further visible one 20 points to its left. A hidden button leaves no gap, so help moves from 132
// to 152 when there is no menu.
TEST(NodeCALayer, HeaderButtonsAndNameFollowTheKind) {
    struct Case {
        ToolType type;
        double width;
        double power, menu, help, clear, filter;  // x, or -1 when hidden
        double nameWidth;
    };
    // In the 60-point case help sits at 12, left of the name's start at 28, so no room remains and
    // the name width falls back to its minimum of 20.
    const Case cases[] = {
        {ToolType::looper, 200, 172, 152, 132, -1, -1, 100},        // header menu
        {ToolType::midiIn, 200, 172, -1, 152, -1, -1, 118},         // no menu
        {ToolType::messageList, 200, 172, -1, 152, 132, 112, 118},  // monitor
        {ToolType::midiIn, 60, 32, -1, 12, -1, -1, 20},             // the name keeps 20 points
    };
    for (const auto& c : cases) {
        // The width belongs in the trace because midiIn appears twice and the kind alone would not
        // tell the failing case.
        SCOPED_TRACE(std::string(rawValue(c.type)) + " " + std::to_string(c.width));
        const auto node = makeNode(c.type, {300, 300}, {c.width, 80});
        const auto layer = NodeCALayer::make(*node);
        // Reads -1 for a hidden button, which no visible button in the table can have as its x.
        const auto x = [&](HB b) {
            const auto& l = layer->headerButtonLayer(b);
            return l.isHidden() ? -1.0 : l.frame().minX();
        };
        EXPECT_EQ(x(HB::power), c.power);
        EXPECT_EQ(x(HB::menu), c.menu);
        EXPECT_EQ(x(HB::help), c.help);
        EXPECT_EQ(x(HB::clear), c.clear);
        EXPECT_EQ(x(HB::filter), c.filter);
        EXPECT_EQ(layer->nameLayer().frame(), (ui::Rect{{28, 6.5}, {c.nameWidth, 17}}));
        EXPECT_EQ(layer->headerButtonFrame(HB::power).size.width, 18);
    }
}

TEST(NodeCALayer, HeaderHitsGrowByFourAndSkipHiddenButtons) {
    const auto node = makeNode(ToolType::midiIn, {100, 40}, {200, 80});
    const auto layer = NodeCALayer::make(*node);
    // Power spans 172 to 190 and takes hits from 168 to 194. At 169 the grown area of help (148 to
    // 174) matches too, so this also pins that power wins where the two overlap.
    EXPECT_EQ(layer->headerButtonAt({172 - 3, 10}), HB::power);
    EXPECT_EQ(layer->headerButtonAt({190 + 3, 10}), HB::power);
    // 195 lies one point past the grown edge at 194.
    EXPECT_EQ(layer->headerButtonAt({190 + 5, 10}), std::nullopt);
    // Where a menu button would sit, help sits; the hidden menu never matches.
    EXPECT_EQ(layer->headerButtonAt({152 + 9, 14}), HB::help);
    for (double px = 0; px < 200; px += 1) EXPECT_NE(layer->headerButtonAt({px, 14}), HB::menu);
    // Below the 28-point header, even with the four extra points, so no button can match.
    EXPECT_EQ(layer->headerButtonAt({100, 60}), std::nullopt);
}

TEST(NodeCALayer, ControlsFitTheStoredHeight) {
    // Rows of 120 points: 28 + 4 + 120 = 152, centre kept.
    const auto node = makeNode(ToolType::transpose, {200, 100}, {200, 80});
    const auto layer = NodeCALayer::make(*node);
    // Installing rows does not by itself settle the height expected here; the update that follows
    // gets the node and can write to it.
    layer->installControls(rows({50, 70}), std::nullopt);
    layer->update(*node, {});
    EXPECT_EQ(node->size().height, 152);
    // The centre stays at y 100, so the top edge moves to 100 - 152 / 2 = 24. The container takes
    // what is left under the header, 152 - 28 = 124.
    EXPECT_EQ(layer->frame(), (ui::Rect{{100, 24}, {200, 152}}));
    EXPECT_EQ(layer->controlHost()->containerLayer()->frame(), (ui::Rect{{0, 28}, {200, 124}}));

    // Needed only 0.3 above the stored height: raised, layout unchanged.
    node->setSize({200, 151.7});
    layer->update(*node, {});
    EXPECT_DOUBLE_EQ(node->size().height, 152);

    // A fresh layer is needed to see the tolerance: the first one was already laid out at 152.
    // Here the stored height rises to 152 while the frame stays at 151.7, so a 0.3 difference
    // corrects the node without a new layout in that pass.
    const auto tall = makeNode(ToolType::transpose, {200, 100}, {200, 151.7});
    const auto tallLayer = NodeCALayer::make(*tall);
    tallLayer->installControls(rows({50, 70}), std::nullopt);
    tallLayer->update(*tall, {});
    EXPECT_DOUBLE_EQ(tall->size().height, 152);
    EXPECT_DOUBLE_EQ(tallLayer->frame().size.height, 151.7);

    // A resizable node taller than its rows keeps its height.
    const auto monitor = makeNode(ToolType::messageList, {200, 200}, {300, 260});
    const auto monitorLayer = NodeCALayer::make(*monitor);
    monitorLayer->installControls(rows({40}), std::nullopt);
    monitorLayer->update(*monitor, {});
    EXPECT_EQ(monitor->size().height, 260);
    EXPECT_FALSE(monitorLayer->resizeHandleLayer().isHidden());
    EXPECT_EQ(monitorLayer->resizeHandleLayer().frame(), (ui::Rect{{288, 248}, {12, 12}}));
}

TEST(NodeCALayer, LiveValueBarShowsTheFirstValue) {
    const auto node = makeNode(ToolType::lfo, {100, 40}, {200, 80});
    const auto layer = NodeCALayer::make(*node);
    EXPECT_TRUE(layer->liveValueBarLayer().isHidden());
    // The fill is value / 127 of the 200-point width, clamped at both ends: 63.5 gives 100, -5
    // gives 0 and 400 gives 200.
    const struct { double value, fill; } cases[] = {{63.5, 100}, {-5, 0}, {400, 200}, {127, 200}};
    for (const auto& c : cases) {
        CanvasRuntimeStore::NodeState state;
        state.liveValues["rate"] = c.value;
        layer->updateRuntime(state);
        EXPECT_FALSE(layer->liveValueBarLayer().isHidden());
        EXPECT_EQ(layer->liveValueBarLayer().frame(), (ui::Rect{{0, 28}, {200, 3}}));
        EXPECT_DOUBLE_EQ(layer->liveValueFillLayer().frame().size.width, c.fill) << c.value;
    }
    // A state without live values hides the bar again, so an old reading does not linger.
    layer->updateRuntime({});
    EXPECT_TRUE(layer->liveValueBarLayer().isHidden());
}

TEST(NodeCALayer, RuntimeReachesTheRows) {
    const auto node = makeNode(ToolType::lfo, {100, 40}, {200, 80});
    const auto layer = NodeCALayer::make(*node);
    auto controls = rows({30});
    // The raw pointer is taken before the vector is moved. The move hands over the shared pointers
    // but leaves the row object where it is, so the pointer still serves for the check below.
    auto* row = static_cast<testing::FixedRowControl*>(controls[0].get());
    layer->installControls(std::move(controls), 7);
    CanvasRuntimeStore::NodeState state;
    state.liveDisplayState["phase"] = 0.5;
    layer->updateRuntime(state);
    EXPECT_EQ(row->lastState, state);
    EXPECT_EQ(layer->dynamicInlineControlSignature(), 7);
    // Comes last because the row may be gone afterwards; it is not read again past this call.
    layer->removeControls();
    EXPECT_EQ(layer->controlHost(), nullptr);
}

TEST(NodeCALayer, PortsSitOnTheEdges) {
    const auto node = makeNode(ToolType::lfo, {100, 100}, {160, 120}, {"a", "b", "c"});
    const auto layer = NodeCALayer::make(*node);
    // Dots are 8 points wide and sit outside the card: outputs start at the right edge, 160, and
    // the input at -8. The value output keeps 4 points from the bottom: 120 - 4 - 8 = 108.
    EXPECT_EQ(layer->outputPortLayer().frame(), (ui::Rect{{160, 14}, {8, 8}}));
    EXPECT_EQ(layer->inputPortLayer().frame(), (ui::Rect{{-8, 14}, {8, 8}}));
    EXPECT_EQ(layer->valueOutputPortLayer().frame(), (ui::Rect{{160, 108}, {8, 8}}));
    // Stops the test here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(layer->valueInputPortLayers().size(), 3u);
    // 16 apart from the bottom while they fit under the header, else 12.
    EXPECT_EQ(layer->valueInputPortLayers()[0]->frame().minY(), 76);
    EXPECT_EQ(layer->valueInputPortLayers()[2]->frame().minY(), 108);
    const auto crowded = makeNode(ToolType::lfo, {100, 100}, {160, 120}, {"a", "b", "c", "d", "e", "f", "g"});
    // With seven ports a step of 16 would put the first at 108 - 96 = 12, inside the header, so
    // the step drops to 12 and the first lands at 36.
    EXPECT_EQ(NodeCALayer::make(*crowded)->valueInputPortLayers()[0]->frame().minY(), 108 - 6 * 12);

    // Playheads never show value input dots.
    const auto playheads = makeNode(ToolType::playheads, {100, 100}, {300, 120}, {"x", "y"});
    EXPECT_TRUE(NodeCALayer::make(*playheads)->valueInputPortLayers().empty());
}

TEST(NodeCALayer, LooksFollowSelectionAndPower) {
    const auto node = makeNode(ToolType::looper, {100, 100}, {200, 80});
    const auto layer = NodeCALayer::make(*node);
    EXPECT_TRUE(layer->selectionBorderLayer().isHidden());
    // The symbol must exist before it is dereferenced, hence an assert rather than an expect.
    ASSERT_TRUE(layer->headerButtonLayer(HB::power).symbolContents());
    EXPECT_EQ(layer->headerButtonLayer(HB::power).symbolContents()->tint, ui::Theme::systemGreen());
    node->setSelected(true);
    node->setEnabled(false);
    layer->update(*node, {});
    EXPECT_FALSE(layer->selectionBorderLayer().isHidden());
    EXPECT_EQ(layer->selectionBorderLayer().zPosition(), 10);
    EXPECT_EQ(layer->headerButtonLayer(HB::power).symbolContents()->tint, ui::Color::white(0.35));
}

TEST(NodeCALayer, EveryToolIconAndHeaderGlyphIsDrawable) {
    for (const ToolType type : allToolTypes())
        EXPECT_TRUE(ui::Symbols::isAvailable(std::string(iconName(type)))) << iconName(type);
    for (const char* name :
         {"power", "questionmark.circle.fill", "line.3.horizontal", "trash", "line.3.horizontal.decrease.circle"})
        EXPECT_TRUE(ui::Symbols::isAvailable(name)) << name;
    // The icon takes the category's colour.
    const auto node = makeNode(ToolType::looper, {0, 0}, {200, 80});
    const auto layer = NodeCALayer::make(*node);
    ASSERT_TRUE(layer->iconLayer().symbolContents());
    EXPECT_EQ(layer->iconLayer().symbolContents()->name, "repeat.circle");
}

}  // namespace
}  // namespace qv
