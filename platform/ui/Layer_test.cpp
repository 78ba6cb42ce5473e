/*
 * Pins down the layer tree without a window or real pixels: geometry, tree edits, hit tests, the
 * text dump and the order of drawing calls. Trees are built by hand and either asked directly or
 * rendered into a RecordingPainter, whose log of calls is compared as text. The dump and drawing
 * tests share one sample tree, so a change to that tree or to the Theme colours it uses shows up
 * in the expected strings of both.
 */
#include "platform/ui/Layer.h"

#include <gtest/gtest.h>

#include "platform/ui/LayerDump.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv::ui {
namespace {

std::shared_ptr<Layer> named(const char* name, Rect frame) {
    auto l = Layer::make();
    l->setName(name);
    l->setFrame(frame);
    return l;
}

// Position is where the anchor point sits in the superlayer, and the frame is worked out from
// position, anchor, bounds and transform. Setting a frame therefore moves the position and leaves
// the bounds origin at zero.
TEST(Layer, FrameFollowsPositionAnchorAndTransform) {
    auto l = Layer::make();
    l->setFrame({{10, 20}, {40, 30}});
    // The anchor starts at the centre: 10 + 40/2 = 30 and 20 + 30/2 = 35.
    EXPECT_EQ(l->position(), (Point{30, 35}));
    EXPECT_EQ(l->bounds(), (Rect{{0, 0}, {40, 30}}));
    l->setAnchorPoint({0, 0});
    // Changing the anchor keeps the position, so the frame shifts until its top-left corner lies
    // on (30, 35).
    EXPECT_EQ(l->frame(), (Rect{{30, 35}, {40, 30}}));
    l->setPosition({10, 20});
    EXPECT_EQ(l->frame(), (Rect{{10, 20}, {40, 30}}));
    // Scaling about a top-left anchor grows the frame to the right and down.
    l->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(l->frame(), (Rect{{10, 20}, {80, 60}}));
    // The way back undoes the offset, then the scale: (30 - 10) / 2 = 10 and (40 - 20) / 2 = 10.
    EXPECT_EQ(l->convertFromSuperlayer({30, 40}), (Point{10, 10}));
    // Bad input changes nothing.
    l->setTransform({});
    l->setFrame({{NAN, 0}, {1, 1}});
    l->setOpacity(7);
    l->setCornerRadius(-3);
    // One NaN coordinate rejects the whole frame, its valid 1 by 1 size included; the size is 40
    // by 30 again because the transform was reset.
    EXPECT_EQ(l->frame(), (Rect{{10, 20}, {40, 30}}));
    EXPECT_EQ(l->opacity(), 1);
    EXPECT_EQ(l->cornerRadius(), 0);
}

TEST(Layer, TreeMovesLayersAndRefusesCycles) {
    auto a = named("a", {}), b = named("b", {}), c = named("c", {});
    a->addSublayer(b);
    b->addSublayer(c);
    c->addSublayer(a);  // a cycle: ignored
    // A layer can't be its own sublayer either; the checks below hold only if both calls left the
    // tree alone.
    b->addSublayer(b);
    EXPECT_EQ(a->superlayer(), nullptr);
    EXPECT_EQ(&c->root(), a.get());
    a->addSublayer(c);  // moves from b to a
    EXPECT_TRUE(b->sublayers().empty());
    EXPECT_EQ(c->superlayer(), a.get());
    a->insertSublayer(named("first", {}), 0);
    EXPECT_EQ(a->sublayers().front()->name(), "first");
    c->removeFromSuperlayer();
    // What remains is "first" and b.
    EXPECT_EQ(a->sublayers().size(), 2u);
    // A sublayer held elsewhere outlives its superlayer safely.
    std::shared_ptr<Layer> kept = b;
    // This drops the only owner of a, while b lives on through its own pointers; its link upwards
    // must be cleared, or it would dangle.
    a.reset();
    EXPECT_EQ(kept->superlayer(), nullptr);
}

TEST(Layer, HitTestFindsTheTopmostVisibleLayer) {
    auto root = named("root", {{0, 0}, {200, 200}});
    auto low = named("low", {{0, 0}, {100, 100}});
    auto high = named("high", {{50, 50}, {100, 100}});
    auto later = named("later", {{50, 50}, {100, 100}});
    high->setZPosition(1);  // above `later` although added before it
    root->addSublayer(low);
    root->addSublayer(high);
    root->addSublayer(later);
    auto inner = named("inner", {{60, 60}, {20, 20}});
    high->addSublayer(inner);

    // In the space of `high` this point is (25, 25), which misses `inner`, so the hit stays with
    // `high`.
    EXPECT_EQ(root->hitTest({75, 75}), high.get());
    EXPECT_EQ(root->hitTest({115, 115}), inner.get());  // 65,65 inside high
    EXPECT_EQ(root->hitTest({25, 25}), low.get());
    EXPECT_EQ(root->hitTest({190, 190}), root.get());
    EXPECT_EQ(root->hitTest({250, 10}), nullptr);

    high->setHidden(true);
    // Hidden and fully transparent layers are both passed over, and the search falls through to
    // the next layer below.
    EXPECT_EQ(root->hitTest({75, 75}), later.get());
    later->setOpacity(0);
    EXPECT_EQ(root->hitTest({75, 75}), low.get());

    // A layer masking to its bounds hides sublayers that stick out of it.
    auto outside = named("outside", {{90, 90}, {50, 50}});
    low->addSublayer(outside);
    // The point lies beyond the 100 by 100 bounds of `low` but inside its sublayer: without
    // masking, sublayers are hit even where they stick out.
    EXPECT_EQ(root->hitTest({120, 120}), outside.get());
    low->setMasksToBounds(true);
    EXPECT_EQ(root->hitTest({120, 120}), root.get());
}

// Has one layer for each case the dump and the renderer must tell apart: rounded with a border,
// text with quotes, translucent, hidden, and a dashed shape.
std::shared_ptr<Layer> sampleTree() {
    auto root = named("root", {{0, 0}, {240, 120}});
    root->setBackgroundColor(Theme::windowBackground());
    auto card = named("card", {{10, 10}, {140, 70}});
    card->setBackgroundColor(Theme::controlBackground());
    card->setCornerRadius(8);
    card->setBorderWidth(1);
    card->setBorderColor(Color::white(0.08));
    root->addSublayer(card);
    auto title = TextLayer::make();
    title->setName("title");
    title->setFrame({{8, 6}, {124, 18}});
    title->setString("Note \"On\"");
    title->setFont(Font::system(13, FontWeight::semibold));
    title->setForegroundColor(Theme::label());
    title->setAlignment(TextAlignment::center);
    title->setTruncation(Truncation::tail);
    card->addSublayer(title);
    auto dim = named("dim", {{160, 10}, {70, 70}});
    dim->setBackgroundColor(Theme::systemGreen());
    dim->setOpacity(0.5);
    root->addSublayer(dim);
    auto gone = named("gone", {{0, 90}, {20, 20}});
    gone->setHidden(true);
    root->addSublayer(gone);
    auto wire = ShapeLayer::make();
    wire->setName("wire");
    wire->setFrame(root->bounds());
    wire->setPath(Path().moveTo({20, 100}).lineTo({220, 100}));
    wire->setFillColor(Color::clear());
    wire->setStrokeColor(Theme::systemBlue().withAlpha(0.6));
    wire->setLineWidth(2);
    wire->setLineCap(LineCap::round);
    wire->setLineDashPattern({6, 4});
    root->addSublayer(wire);
    return root;
}

TEST(LayerDump, ListsWhatDiffersFromTheDefaults) {
    auto root = sampleTree();
    const std::string dump = dumpLayerTree(*root);
    // Indentation shows depth, and quotes inside the text are escaped. Alpha is the last byte of a
    // colour: 0.08 * 255 is about 20, hex 14. The hidden layer is still listed, though it draws
    // nothing.
    EXPECT_EQ(dump,
              "Layer \"root\" frame=(0 0 240 120) bg=#323232ff\n"
              "  Layer \"card\" frame=(10 10 140 70) bg=#1e1e1eff border=1 #ffffff14 radius=8\n"
              "    TextLayer \"title\" frame=(8 6 124 18) text=\"Note \\\"On\\\"\" font=system 13 semibold "
              "color=#ffffffd9 align=center truncation=tail\n"
              "  Layer \"dim\" frame=(160 10 70 70) bg=#32d74bff opacity=0.5\n"
              "  Layer \"gone\" frame=(0 90 20 20) hidden\n"
              "  ShapeLayer \"wire\" frame=(0 0 240 120) path=\"M 20 100 L 220 100\" fill=none stroke=#0a84ff99 "
              "lineWidth=2 cap=round dash=[6 4]\n");
    EXPECT_EQ(dumpLayerTree(*root), dump);
    // Rendering must leave the dumped state as it was.
    RecordingPainter painter;
    root->render(painter, false);
    EXPECT_EQ(dumpLayerTree(*root), dump);
}

TEST(Layer, RenderDrawsBackgroundContentSublayersThenBorderAndSkipsHidden) {
    auto root = sampleTree();
    RecordingPainter painter;
    root->render(painter, false);
    // Coordinates are local to each layer, so "dim" fills from 0 0. The border is stroked half its
    // width inside the edge: width 1 turns 140 by 70 with radius 8 into 139 by 69 at 0.5 with
    // radius 7.5. It comes after the title because borders go over sublayers.
    EXPECT_EQ(painter.drawingCalls(),
              (std::vector<std::string>{
                  "fillRect 0 0 240 120 #323232ff",
                  "fillPath " + Path::roundedRect({{0, 0}, {140, 70}}, 8).describe() + " #1e1e1eff",
                  "text \"Note \"On\"\" 0 0 124 18 13 semibold #ffffffd9 center truncate=tail",
                  "strokePath " + Path::roundedRect({{0.5, 0.5}, {139, 69}}, 7.5).describe() + " #ffffff14 width=1",
                  "fillRect 0 0 70 70 #32d74bff",
                  "strokePath M 20 100 L 220 100 #0a84ff99 width=2 cap=round dash=[6 4]",
              }));
    // Opacity multiplies for the layer's own drawing.
    EXPECT_NE(painter.text().find("opacity 0.5\nfillRect 0 0 70 70"), std::string::npos);
}

TEST(Layer, MasksClipContentAndSublayersButNotTheBorder) {
    auto l = named("clip", {{0, 0}, {50, 50}});
    l->setMasksToBounds(true);
    l->setBorderWidth(2);
    auto child = named("child", {{40, 40}, {30, 30}});
    child->setBackgroundColor(Color::white());
    l->addSublayer(child);
    auto mask = ShapeLayer::make();
    mask->setFrame({{0, 0}, {50, 50}});
    mask->setPath(Path::ellipse({{0, 0}, {50, 50}}));
    l->setMask(mask);
    RecordingPainter painter;
    l->render(painter, false);
    const std::string t = painter.text();
    const auto clip = t.find("clipRect 0 0 50 50");
    const auto maskClip = t.find("clipPath " + Path::ellipse({{0, 0}, {50, 50}}).describe());
    const auto fill = t.find("fillRect 0 0 30 30 #ffffffff");
    // A border of width 2 is inset by 1, so its path starts at 1 1.
    const auto border = t.find("strokePath M 1 1");
    // These must stop the test: npos is the largest value, so a missing fill would satisfy the
    // order checks below.
    ASSERT_NE(clip, std::string::npos);
    ASSERT_NE(maskClip, std::string::npos);
    ASSERT_NE(fill, std::string::npos);
    ASSERT_NE(border, std::string::npos);
    EXPECT_LT(clip, fill);
    EXPECT_LT(maskClip, fill);
    // The clip is restored before the border.
    EXPECT_NE(t.substr(fill, border - fill).find("restore"), std::string::npos);
    EXPECT_EQ(dumpLayerTree(*l).find("  mask: ShapeLayer frame=(0 0 50 50)") != std::string::npos, true);
}

// With y pointing up, text would come out mirrored. Moving by the height 20 and negating y maps
// local 0 to 20 and 20 to 0; the frame's own y of 10 plays no part in it.
TEST(Layer, ContentIsUprightInAFlippedContext) {
    auto t = TextLayer::make();
    t->setFrame({{0, 10}, {100, 20}});
    t->setString("up");
    RecordingPainter painter;
    t->render(painter, true);
    // Flip about the layer's own height, so text reads upright.
    EXPECT_NE(painter.text().find("translate 0 20\nconcat 1 0 0 -1 0 0\ntext \"up\""), std::string::npos);
}

}  // namespace
}  // namespace qv::ui
