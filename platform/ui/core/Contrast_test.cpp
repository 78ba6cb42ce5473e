#include "platform/ui/core/Contrast.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

TEST(Contrast, RatiosFollowTheWcagFormula) {
    EXPECT_NEAR(contrastRatio(Color::white(), Color::black()), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(Color::black(), Color::white()), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(Color::white(), Color::white()), 1, 1e-9);
    // #777777 on white: the well-known 4.48.
    EXPECT_NEAR(contrastRatio(Color::rgb(0x77 / 255.0, 0x77 / 255.0, 0x77 / 255.0), Color::white()), 4.48, 0.01);
    // A clear text is the background itself.
    EXPECT_NEAR(contrastRatio(Color::white(0), Color::black()), 1, 1e-9);
}

TEST(Contrast, FaintTextIsMadeJustOpaqueEnoughToRead) {
    const Color popover = Color::rgb(44 / 255.0, 44 / 255.0, 46 / 255.0);
    // The faintest label of the dark look (white at 10%) barely shows there.
    EXPECT_LT(contrastRatio(Color::white(0.10), popover), 1.5);
    const Color readable = readableOn(Color::white(0.10), popover);
    EXPECT_GE(contrastRatio(readable, popover), kReadableContrast);
    EXPECT_LT(contrastRatio(readable.withAlpha(readable.alpha - 0.01), popover), kReadableContrast);
    EXPECT_EQ(readable.withAlpha(1), Color::white());  // only its alpha changes
    // Text that reads already stays as it is; one that never can goes opaque.
    EXPECT_EQ(readableOn(Color::white(0.85), popover), Color::white(0.85));
    EXPECT_EQ(readableOn(Color::rgb(0.2, 0.2, 0.2, 0.5), popover), Color::rgb(0.2, 0.2, 0.2, 1));
}

// A colour too dark to read even when opaque is lightened (on a dark
// background) just enough, keeping its hue; one that reads keeps its alpha.
TEST(Contrast, ATooDarkColourIsTintedJustEnoughToRead) {
    const Color selection = Color::rgb(0.06, 0.29, 0.58);
    const Color red = Color::rgb(1, 0.27, 0.23);
    ASSERT_LT(contrastRatio(red, selection), kReadableContrast);
    const Color tinted = readableTint(red.withAlpha(0.5), selection);
    EXPECT_GE(contrastRatio(tinted, selection), kReadableContrast);
    EXPECT_LT(contrastRatio(tinted, selection), kReadableContrast + 0.01);
    EXPECT_EQ(tinted.alpha, 1);
    EXPECT_EQ(tinted.red, 1);  // lighter, still red above green and blue
    EXPECT_GT(tinted.green - tinted.blue, 0);
    EXPECT_LT(tinted.green, 1);
    EXPECT_EQ(readableTint(Color::white(0.85), selection), Color::white(0.85));
    // On a light background the tint goes towards black.
    const Color onLight = readableTint(Color::rgb(1, 0.8, 0.2), Color::white());
    EXPECT_GE(contrastRatio(onLight, Color::white()), kReadableContrast);
    EXPECT_LT(onLight.red, 1);
}

}  // namespace
}  // namespace qv::ui
