// The spacer, the divider and the inline row: widths by weight, routing of
// presses, drags, menus and accessibility to the children, and their look.
#include "Quorvane/controls/PanelRowControls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/core/Menu.h"

namespace qv {
namespace {

// A child that records what reaches it, in its own coordinates.
class ProbeChildControl final : public NodeControl {
public:
    // The name is used as the layer's name, seen in dumps, and as the prefix of the identifiers
    // the probe answers to. With accepts false the probe still logs a press but turns it down.
    explicit ProbeChildControl(std::string name, double height = 22, bool accepts = true)
        : layer_(ui::Layer::make()), name_(std::move(name)), height_(height), accepts_(accepts) {
        layer_->setName(name_);
    }

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return height_; }
    // Places itself at x 0, so any other x found later was set by the row.
    void layout(double y, double width) override { layer_->setFrame({{0, y}, {width, height_}}); }
    bool mouseDown(ui::Point at, ui::Rect frame) override {
        log.push_back("down " + text(at));
        // Kept apart from the log, so that a test can check the host frame the row worked out for
        // the press.
        lastHostFrame = frame;
        return accepts_;
    }
    void mouseDragged(ui::Point at, ui::Rect) override { log.push_back("drag " + text(at)); }
    void mouseUp(ui::Point at, ui::Rect) override { log.push_back("up " + text(at)); }
    void hover(ui::Point at, ui::Rect) override { log.push_back("hover " + text(at)); }
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect) override {
        log.push_back("menu " + text(at));
        return menu;
    }
    void updateRuntime(const CanvasRuntimeStore::NodeState&) override { log.push_back("runtime"); }
    // A fixed frame near the child's origin: whatever differs from it in the row's list is the
    // offset the row added.
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override {
        return {{name_ + "-value", {{1, 2}, {10, 5}}, "v"}};
    }
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override {
        return {{name_ + "-press", {{3, 4}, {6, 6}}, "Press"}};
    }
    // Logs before it compares, so the log also shows the requests that this child did not handle.
    bool performAccessibilityAction(const std::string& identifier) override {
        log.push_back("action " + identifier);
        return identifier == name_ + "-press";
    }
    bool performAccessibilityActionAt(const std::string& identifier, ui::Point at) override {
        log.push_back("actionAt " + identifier + " " + text(at));
        return actsAtPoint;
    }
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override {
        return identifier == name_ + "-menu" ? menu : nullptr;
    }
    void teardown() override { log.push_back("teardown"); }

    static std::string text(ui::Point p) { return ui::dumpNumber(p.x) + "," + ui::dumpNumber(p.y); }

    std::vector<std::string> log;
    std::shared_ptr<ui::Menu> menu;
    ui::Rect lastHostFrame;
    // False by default, which makes the row go on from the request at a point to the one by name.
    bool actsAtPoint = false;

private:
    std::shared_ptr<ui::Layer> layer_;
    std::string name_;
    double height_;
    bool accepts_;
};

std::shared_ptr<ProbeChildControl> probe(std::string name, double height = 22, bool accepts = true) {
    return std::make_shared<ProbeChildControl>(std::move(name), height, accepts);
}

// xs and widths hold one expected entry per child. Absent weights and an empty list are different
// cases: the first becomes a list of ones, the second stays empty and totals 1.
struct WidthCase {
    const char* name;
    int children;
    std::optional<std::vector<double>> weights;
    double width;
    double spacing;
    std::vector<double> xs;
    std::vector<double> widths;
};

// Traces of the less plain rows: {0.25, 0.25} over 104 with spacing 4 leaves 100 to share and
// totals 1, so the first child gets 25, the last starts at 29 and takes 75. An empty list gives
// the first child 1 * 100 / 1 = 100 and leaves 0. A width of 2 with spacing 4 shares nothing, yet
// x still moves on to 4.
TEST(InlineControlsRow, SharesTheWidthByWeight) {
    const WidthCase cases[] = {
        {"three to one", 2, std::vector<double>{3, 1}, 204, 4, {0, 154}, {150, 50}},
        {"default weights", 2, std::nullopt, 200, 4, {0, 102}, {98, 98}},
        {"sum below one counts as one", 2, std::vector<double>{0.25, 0.25}, 104, 4, {0, 29}, {25, 75}},
        // Only the given entries make the total.
        {"missing weights count one", 3, std::vector<double>{2}, 100, 0, {0, 100, 150}, {100, 50, 0}},
        {"missing weights in a row of four", 4, std::vector<double>{1, 1, 1}, 90, 0, {0, 30, 60, 90}, {30, 30, 30, 0}},
        {"negative weight is zero", 3, std::vector<double>{-1, 1, 1}, 100, 0, {0, 0, 100}, {0, 100, 0}},
        {"negative last weight takes the rest", 2, std::vector<double>{1, -5}, 100, 0, {0, 100}, {100, 0}},
        {"floor, the last takes the rounding", 3, std::nullopt, 100, 0, {0, 33, 66}, {33, 33, 34}},
        {"an empty list totals one", 2, std::vector<double>{}, 100, 0, {0, 100}, {100, 0}},
        {"narrower than the spacing", 2, std::nullopt, 2, 4, {0, 4}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<NodeControl>> children;
        for (int i = 0; i < c.children; ++i) children.push_back(probe("c" + std::to_string(i)));
        auto row = InlineControlsRowControl::make(children, c.weights, c.spacing);
        // The row's y of 7 must show up in its own frame only; the children stay at y 0 inside it.
        row->layout(7, c.width);
        EXPECT_EQ(row->layer()->frame(), (ui::Rect{{0, 7}, {c.width, 22}}));
        for (int i = 0; i < c.children; ++i) {
            const auto frame = children[i]->layer()->frame();
            // Exact comparison of doubles works here because the widths are floored and the other
            // inputs are whole numbers.
            EXPECT_EQ(frame.minX(), c.xs[i]) << i;
            EXPECT_EQ(frame.size.width, c.widths[i]) << i;
            EXPECT_EQ(frame.minY(), 0) << i;
        }
    }
}

// An empty row returns early from layout(), but only after its own frame is set, so it still takes
// up its 22 points.
TEST(InlineControlsRow, HeightIsTheTallestChildOr22) {
    auto empty = InlineControlsRowControl::make({});
    empty->layout(3, 100);
    EXPECT_EQ(empty->height(), 22);
    EXPECT_EQ(empty->layer()->frame(), (ui::Rect{{0, 3}, {100, 22}}));
    EXPECT_TRUE(empty->layer()->sublayers().empty());
    auto row = InlineControlsRowControl::make({probe("a", 22), probe("b", 28)});
    EXPECT_EQ(row->height(), 28);
    EXPECT_EQ(row->layer()->sublayers().size(), 2u);
}

// Follows one press from start to end. The three children make the targets distinct: one that is
// never pressed, one that accepts and one that refuses.
TEST(InlineControlsRow, PressesGoToTheChildUnderThePointAndStayWithIt) {
    auto a = probe("a");
    auto b = probe("b");
    auto refuses = probe("r", 22, false);
    auto row = InlineControlsRowControl::make({a, b, refuses}, std::nullopt, 4);
    row->layout(0, 212);  // 68 wide each, at 0, 72 and 144
    const ui::Rect rowFrame{{0, 30}, {212, 22}};

    // Nothing accepted yet: drags and releases reach nobody.
    row->mouseDragged({10, 5}, rowFrame);
    row->mouseUp({10, 5}, rowFrame);
    EXPECT_TRUE(a->log.empty());
    EXPECT_FALSE(row->mouseDown({300, 5}, rowFrame));  // outside every child
    // The refusing child spans 144 to 212, so it does get this press, at 6,5, and the row must not
    // keep it as active.
    EXPECT_FALSE(row->mouseDown({150, 5}, rowFrame));  // the child refuses
    EXPECT_EQ(row->activeControl(), nullptr);

    // The double click arrives as a plain press, which the probe logs as "down".
    EXPECT_TRUE(row->mouseDownWithClickCount({80, 5}, rowFrame, 2));
    EXPECT_EQ(row->activeControl(), b);
    EXPECT_EQ(b->lastHostFrame, (ui::Rect{{72, 30}, {68, 22}}));
    // The points are still taken relative to b's origin at 72, so 10 becomes -62 and the release
    // at 12 becomes -60.
    row->mouseDragged({10, 6}, rowFrame);  // over a, still b's
    row->mouseUp({12, 7}, rowFrame);
    EXPECT_EQ(row->activeControl(), nullptr);
    EXPECT_EQ(b->log, (std::vector<std::string>{"down 8,5", "drag -62,6", "up -60,7"}));
    EXPECT_TRUE(a->log.empty());
    // A second release finds no active child, so b's log stays at three entries.
    row->mouseUp({12, 7}, rowFrame);
    EXPECT_EQ(b->log.size(), 3u);

    // One hover gives three entries, each relative to its own child: 75 - 0, 75 - 72 and 75 - 144.
    row->hover({75, 1}, rowFrame);
    EXPECT_EQ(a->log, (std::vector<std::string>{"hover 75,1"}));
    EXPECT_EQ(b->log.back(), "hover 3,1");
    EXPECT_EQ(refuses->log.back(), "hover -69,1");
}

TEST(InlineControlsRow, MenusAreAskedLastToFirstUnderThePoint) {
    auto a = probe("a");
    auto b = probe("b");
    b->menu = std::make_shared<ui::Menu>("b");
    auto row = InlineControlsRowControl::make({a, b});
    // With no spacing each child is 50 wide, so 60 falls on b and 10 on a.
    row->layout(0, 100);
    EXPECT_EQ(row->contextMenu({60, 5}, {}), b->menu);
    EXPECT_EQ(row->contextMenu({10, 5}, {}), nullptr);  // a has none
    // A single entry also shows that the point at 60 never reached a.
    EXPECT_EQ(a->log, (std::vector<std::string>{"menu 10,5"}));
    EXPECT_EQ(row->contextMenu({500, 5}, {}), nullptr);
    // Overlapping children: the last one is asked first.
    a->menu = std::make_shared<ui::Menu>("a");
    // The frame is set by hand because layout() puts children side by side; another layout() would
    // undo the overlap.
    b->layer()->setFrame({{0, 0}, {100, 22}});
    EXPECT_EQ(row->contextMenu({10, 5}, {}), b->menu);
}

// The probes report the same frames relative to themselves, so only b's items, at an offset of 54,
// come back changed: 1 becomes 55 and 3 becomes 57.
TEST(InlineControlsRow, AccessibilityIsTheChildrensMovedByTheirOrigin) {
    auto a = probe("a");
    auto b = probe("b");
    b->menu = std::make_shared<ui::Menu>("b");
    auto row = InlineControlsRowControl::make({a, b}, std::nullopt, 4);
    row->layout(0, 104);  // b at 54
    const auto texts = row->accessibilityTextItems();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (NodeControlAccessibilityTextItem{"a-value", {{1, 2}, {10, 5}}, "v"}));
    EXPECT_EQ(texts[1], (NodeControlAccessibilityTextItem{"b-value", {{55, 2}, {10, 5}}, "v"}));
    const auto actions = row->accessibilityActionItems();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1], (NodeControlAccessibilityActionItem{"b-press", {{57, 4}, {6, 6}}, "Press"}));

    // a is asked first and declines, which is why the logs are cleared before the checks at a
    // point below.
    EXPECT_TRUE(row->performAccessibilityAction("b-press"));
    EXPECT_FALSE(row->performAccessibilityAction("nothing"));
    EXPECT_EQ(row->accessibilityMenu("b-menu"), b->menu);
    // a knows this identifier but holds a null menu, which the row treats like no answer.
    EXPECT_EQ(row->accessibilityMenu("a-menu"), nullptr);

    // At a point: the child under it first (at the point, then by name), then all by name.
    a->log.clear();
    b->log.clear();
    EXPECT_TRUE(row->performAccessibilityActionAt("b-press", {10, 3}));
    // a is asked at the point and by name, then once more in the round over all children, where b
    // finally accepts.
    EXPECT_EQ(a->log, (std::vector<std::string>{"actionAt b-press 10,3", "action b-press", "action b-press"}));
    EXPECT_EQ(b->log, (std::vector<std::string>{"action b-press"}));
    b->log.clear();
    b->actsAtPoint = true;
    // b starts at 54, so 60 becomes 6. Its acceptance at the point ends the search before any
    // request by name.
    EXPECT_TRUE(row->performAccessibilityActionAt("x", {60, 3}));
    EXPECT_EQ(b->log, (std::vector<std::string>{"actionAt x 6,3"}));
}

TEST(InlineControlsRow, RuntimeAndTeardownReachEveryChild) {
    auto a = probe("a");
    auto b = probe("b");
    auto row = InlineControlsRowControl::make({a, b});
    row->updateRuntime({});
    // The teardown leaves the list of children in place, as the last check shows.
    row->teardown();
    EXPECT_EQ(a->log, (std::vector<std::string>{"runtime", "teardown"}));
    EXPECT_EQ(b->log, (std::vector<std::string>{"runtime", "teardown"}));
    EXPECT_EQ(row->childControls().size(), 2u);
}

// Neither row overrides the mouse or menu methods, so the checks for false and null rest on what
// NodeControl does by default.
TEST(PanelRows, SpacerAndDivider) {
    auto spacer = FixedSpacerControl::make(6);
    spacer->layout(10, 120);
    EXPECT_EQ(spacer->height(), 6);
    EXPECT_EQ(spacer->layer()->frame(), (ui::Rect{{0, 10}, {120, 6}}));
    EXPECT_FALSE(spacer->mouseDown({1, 1}, {}));

    auto divider = StrongDividerControl::make();
    // 10 is less than the two insets of 8 together, so the line's width is held at 0 instead of
    // going negative.
    divider->layout(4, 10);
    EXPECT_EQ(divider->height(), 18);
    EXPECT_EQ(divider->layer()->frame(), (ui::Rect{{0, 4}, {10, 18}}));
    EXPECT_EQ(divider->lineLayer()->frame(), (ui::Rect{{8, 8}, {0, 1.5}}));
    EXPECT_EQ(divider->lineLayer()->backgroundColor(), ui::Color::white(0.22));
    divider->layout(0, 200);
    // A second layout() resizes the same line layer: 200 - 16 = 184.
    EXPECT_EQ(divider->lineLayer()->frame(), (ui::Rect{{8, 8}, {184, 1.5}}));
    EXPECT_FALSE(divider->mouseDown({1, 1}, {}));
    EXPECT_EQ(divider->contextMenu({1, 1}, {}), nullptr);
}

// The dumps fix names, nesting and frames at once. The row takes the 28 of its taller child, while
// the left one keeps its own 22.
TEST(PanelRows, LayerDumps) {
    auto row = InlineControlsRowControl::make({probe("left"), probe("right", 28)}, std::vector<double>{3, 1}, 4);
    row->layout(2, 204);
    EXPECT_EQ(ui::dumpLayerTree(*row->layer()),
              "Layer \"InlineControlsRowControl\" frame=(0 2 204 28)\n"
              "  Layer \"left\" frame=(0 0 150 22)\n"
              "  Layer \"right\" frame=(154 0 50 28)\n");
    auto divider = StrongDividerControl::make();
    divider->layout(0, 100);
    // The line's white has an alpha of 0.22, and 0.22 * 255 is about 56, hex 38, the last two
    // digits of the color.
    EXPECT_EQ(ui::dumpLayerTree(*divider->layer()),
              "Layer \"StrongDividerControl\" frame=(0 0 100 18)\n"
              "  Layer \"line\" frame=(8 8 84 1.5) bg=#ffffff38\n");
}

}  // namespace
}  // namespace qv
