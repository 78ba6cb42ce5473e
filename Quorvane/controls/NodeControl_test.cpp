/*
 * Checks the text slugs, the contents scale, the base class defaults and the shared palette of the
 * node controls. The slug and scale checks compare plain function results. The default checks use
 * two small subclasses, one that takes nothing and one that overrides only the simple press and
 * action, to show which calls the base class refuses and which it passes on.
 */
#include "Quorvane/controls/NodeControl.h"

#include <gtest/gtest.h>

#include "platform/ui/Layer.h"

namespace qv {
namespace {

TEST(IdentifierSlug, LowerCasesAndJoinsWordsWithSingleHyphens) {
    // Text without a letter or digit gives an empty slug. Hyphens at the ends are dropped, so
    // "-Out Min-" gives "out-min", and letters outside ASCII are kept in lower case.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"!! ?", ""},
        {"Two  !! Words", "two-words"},
        {"Über Maß", "über-maß"},
        {"-Out Min-", "out-min"},
        {"Ch 16", "ch-16"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(identifierSlug(text), slug) << text;
}

TEST(IdentifierSlug, ButtonSlugSplitsAtEveryScalarOutsideLettersMarksAndNumbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"Reset All", "reset-all"},
        {"+ Add", "add"},
        {"!!", ""},
        {"e\u0301t\u00E9", "e\u0301t\u00E9"},  // a combining mark stays in its word
    };
    for (const auto& [title, slug] : cases) EXPECT_EQ(buttonIdentifierSlug(title), slug) << title;
}

TEST(NodeControlContentsScale, IsTwoWithoutAScreen) {
    EXPECT_EQ(nodeControlContentsScale(std::nullopt), 2.0);
    EXPECT_EQ(nodeControlContentsScale(1.0), 1.0);
    // No fixed number is expected of the call without arguments, only that its result comes back
    // unchanged when passed in.
    EXPECT_EQ(nodeControlContentsScale(nodeControlContentsScale()), nodeControlContentsScale());
}

// A control with only the three required members.
class BareControl : public NodeControl {
public:
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return 10; }
    void layout(double y, double width) override { layer_->setFrame({{0, y}, {width, 10}}); }

private:
    std::shared_ptr<ui::Layer> layer_ = ui::Layer::make();
};

// Overrides only the simple forms, so a true answer from the click-count or point-taking form
// proves that the base class forwarded the call.
class PressOnly : public BareControl {
public:
    bool mouseDown(ui::Point, ui::Rect) override { return ++presses, true; }
    bool performAccessibilityAction(const std::string& id) override { return id == "x"; }
    int presses = 0;
};

TEST(NodeControl, DefaultsTakeNothingAndForwardTheVariants) {
    BareControl bare;
    EXPECT_FALSE(bare.mouseDownWithClickCount({1, 1}, {}, 1));
    EXPECT_EQ(bare.contextMenu({1, 1}, {}), nullptr);
    EXPECT_TRUE(bare.accessibilityTextItems().empty());
    EXPECT_TRUE(bare.accessibilityActionItems().empty());
    EXPECT_FALSE(bare.performAccessibilityActionAt("x", {}));
    EXPECT_EQ(bare.accessibilityMenu("x"), nullptr);

    PressOnly press;
    EXPECT_TRUE(press.mouseDownWithClickCount({1, 1}, {}, 2));  // a double click is one press
    EXPECT_EQ(press.presses, 1);
    EXPECT_TRUE(press.performAccessibilityActionAt("x", {5, 5}));
    EXPECT_FALSE(press.performAccessibilityActionAt("y", {5, 5}));
}

TEST(NodeControlPalette, IsOneSharedDarkPalette) {
    const auto& p = NodeControlPalette::shared();
    // Compares addresses, so an equal copy would not pass.
    EXPECT_EQ(&p, &NodeControlPalette::shared());
    EXPECT_EQ(p.track, ui::Color::white(0.08));
    EXPECT_EQ(p.checkboxOff, ui::Color::white(0.1));
    EXPECT_EQ(p.accent, p.checkboxOn);
}

}  // namespace
}  // namespace qv
