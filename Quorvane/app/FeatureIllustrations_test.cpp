// The banner illustrations, recorded: their sizes, the sequencer's cards and
// grid, and the looper's one full-strength button.
#include "Quorvane/app/FeatureIllustrations.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <cstdio>

#include "platform/ui/LayerDump.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

// The strings come back in drawing order, and the tests below rely on that when they pick a chip
// or a button by index.
std::vector<std::string> recorded(Illustration illustration) {
    ui::RecordingPainter painter;
    paintIllustration(illustration, painter);
    return painter.drawingCalls();
}

// The first point and the colour of each filled path.
struct Fill {
    double x, y;
    std::string color;
};
// Calls that do not begin with "fillPath M" and two numbers are skipped, so strokes and other
// calls leave no gap in the result. The colour is the text after the last space, which holds only
// while a dumped colour contains no space itself.
std::vector<Fill> fills(const std::vector<std::string>& calls) {
    std::vector<Fill> out;
    for (const auto& call : calls) {
        double x = 0, y = 0;
        if (std::sscanf(call.c_str(), "fillPath M %lf %lf", &x, &y) != 2) continue;
        out.push_back({x, y, call.substr(call.rfind(' ') + 1)});
    }
    return out;
}

TEST(FeatureIllustrations, SizesFollowTheirFramesAndInsets) {
    EXPECT_EQ(illustrationSize(Illustration::dashboard), (ui::Size{160, 30}));
    EXPECT_EQ(illustrationSize(Illustration::looper), (ui::Size{148, 32}));
    EXPECT_EQ(illustrationSize(Illustration::sequencer).width, 252);
    // Each kind is also painted through its widget. The enum's number goes into the picture's
    // name, so the five pictures, illustration_0 to illustration_4, do not overwrite each other.
    for (auto kind : {Illustration::dashboard, Illustration::chain, Illustration::looper, Illustration::sequencer,
                      Illustration::pill}) {
        const auto view = makeIllustrationView(kind);
        const ui::Size size = illustrationSize(kind);
        EXPECT_GT(size.width, 0);
        EXPECT_GT(size.height, 0);
        EXPECT_FALSE(ui::testing::grabPng(view.get(), "illustration_" + std::to_string(static_cast<int>(kind)),
                                          QUORVANE_TEST_ARTIFACTS "/app")
                         .empty());
    }
}

TEST(FeatureIllustrations, TheDashboardLightsTheTriad) {
    const auto chips = fills(recorded(Illustration::dashboard));
    // ASSERT rather than EXPECT: with fewer fills the indexing below would read past the end.
    ASSERT_EQ(chips.size(), 6u);  // the tray and five chips
    const std::string lit = ui::dumpColor(ui::Color::rgb(0.15, 0.75, 0.45, 0.7));
    const std::string dim = ui::dumpColor(ui::Color::white(0.06));
    EXPECT_EQ(chips[1].color, lit);  // C
    EXPECT_EQ(chips[2].color, dim);  // D
    EXPECT_EQ(chips[3].color, lit);  // E
    EXPECT_EQ(chips[4].color, lit);  // G
    EXPECT_EQ(chips[5].color, dim);  // A
}

TEST(FeatureIllustrations, TheSequencerCardsAndGrid) {
    for (int row = 0; row < 5; ++row) {
        // Column 8 is a fourth column, so it has 0.18 in rows 1 to 4; in row 0 the cell is lit,
        // and lit wins over the column.
        EXPECT_DOUBLE_EQ(playheadCellOpacity(row, 8), row == 0 ? 0.88 : 0.18) << row;
        EXPECT_DOUBLE_EQ(playheadCellOpacity(row, 9), 0.1) << row;
    }
    int lit = 0;
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 16; ++col) lit += playheadCellOpacity(row, col) == 0.88;
    EXPECT_EQ(lit, 6);
    for (int col = 0; col < 16; ++col) EXPECT_NE(playheadCellOpacity(4, col), 0.88);

    const auto calls = recorded(Illustration::sequencer);
    // The two mini cards' borders: stroked inside, 122 wide each, 7 apart.
    std::vector<double> borderStarts;
    for (const auto& call : calls) {
        double x = 0, y = 0;
        const std::string suffix = " width=1";
        const bool thin =
            call.size() > suffix.size() && call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0;
        // The suffix must end the call, so a width of 1.5 does not count as thin.
        if (thin && std::sscanf(call.c_str(), "strokePath M %lf %lf", &x, &y) == 2) borderStarts.push_back(x);
    }
    ASSERT_EQ(borderStarts.size(), 2u);
    // A rounded rect starts at its left edge plus the radius (8, less half the line).
    const double left = borderStarts[0] - 8;
    const double right = borderStarts[1] - 8 + 122;
    // 122 + 7 + 122 = 251, so the second border has to start 129 to the right of the first.
    EXPECT_NEAR(right - left, 251, 0.01);
    EXPECT_NEAR(left, 0.5, 0.01);

    // The grid's cells: 80, six of them at 0.88.
    int cells = 0, litCells = 0;
    for (const auto& f : fills(calls)) {
        if (f.color == ui::dumpColor(ui::Color::white(0.88))) ++litCells;
        // A lit cell counts in both totals. Since 5 rows of 16 make 80, another fill in one of
        // these three colours would break the count.
        if (f.color == ui::dumpColor(ui::Color::white(0.88)) || f.color == ui::dumpColor(ui::Color::white(0.18)) ||
            f.color == ui::dumpColor(ui::Color::white(0.1)))
            ++cells;
    }
    EXPECT_EQ(litCells, 6);
    EXPECT_EQ(cells, 80);
}

TEST(FeatureIllustrations, OnlyTheLoopersPlayButtonIsAtFullColour) {
    const auto buttons = fills(recorded(Illustration::looper));
    ASSERT_EQ(buttons.size(), 5u);
    std::vector<std::string> alphas;
    // Starts at 1 because the first fill is not a button. Dropping seven characters, the "#" and
    // the six colour digits, leaves the alpha: "4d" is 77 of 255, about 0.3, and "ff" is full
    // strength.
    for (std::size_t i = 1; i < buttons.size(); ++i) alphas.push_back(buttons[i].color.substr(7));
    EXPECT_EQ(alphas, (std::vector<std::string>{"4d", "4d", "ff", "4d"}));
    EXPECT_EQ(buttons[3].color, ui::dumpColor(ui::Color::rgb(0.2, 0.8, 0.4)));
}

}  // namespace
}  // namespace qv::app
