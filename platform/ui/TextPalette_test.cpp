#include "platform/ui/TextPalette.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui/Theme.h"
#include "platform/ui/core/Contrast.h"

namespace qv::ui {
namespace {

// Every text colour reads on every surface it is drawn on, and the levels of
// the look stay apart there: a label above a secondary one above a tertiary one.
TEST(TextPalette, EveryTextReadsOnItsSurfaceAndTheLevelsStayApart) {
    std::map<std::string, std::map<std::string, double>> levels;  // surface -> role -> ratio
    for (const auto& pair : textPalette()) {
        const double ratio = contrastRatio(pair.textColor, pair.surfaceColor);
        EXPECT_GE(ratio, kReadableContrast) << pair.text << " on " << pair.surface;
        EXPECT_EQ(pair.surfaceColor.alpha, 1) << pair.surface;
        levels[std::string(pair.surface)][std::string(pair.text)] = ratio;
    }
    for (auto& [surface, ratios] : levels) {
        if (!ratios.count("tertiary label")) continue;
        EXPECT_GT(ratios["label"], ratios["secondary label"] * 1.15) << surface;
        EXPECT_GT(ratios["secondary label"], ratios["tertiary label"] * 1.15) << surface;
    }
    // The helper's footer: its selection count above its message count.
    EXPECT_GT(contrastRatio(helper::selectionText, helper::bar), contrastRatio(helper::countText, helper::bar));
}

TEST(TextPalette, AColourOverASurfaceIsWhatShows) {
    EXPECT_EQ(composited(Color::white(0.5), Color::black()), Color::rgb(0.5, 0.5, 0.5));
    EXPECT_EQ(composited(Color::white(), Theme::windowBackground()), Color::white());
    EXPECT_EQ(composited(Color::clear(), Theme::windowBackground()), Theme::windowBackground());
}

}  // namespace
}  // namespace qv::ui
