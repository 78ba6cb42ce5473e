/*
 * Checks the chip width rule with a measurer that returns fixed widths, so no result depends on an
 * installed font, and then pins the default node sizes. The width cases sit on both sides of a
 * rounding step and include a failed measurement. The size test compares listed kinds exactly,
 * then scans allToolTypes() for the extremes.
 */
#include "Quorvane/session/ChainsToolChip.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "Quorvane/engine/ToolType.h"

namespace qv {
namespace {

// Widths by text, as a font would report them.
class TableMeasurer : public TextMeasurer {
public:
    // The transparent comparator std::less<> lets find() take a string_view without building a
    // std::string.
    std::map<std::string, double, std::less<>> widths;
    double chipNameWidth(std::string_view text) const override {
        // Unlisted text measures 0, so an empty name leaves just the padding: 119 rounds to 120,
        // and 141 to 150.
        auto it = widths.find(text);
        return it == widths.end() ? 0.0 : it->second;
    }
};

TEST(ChainsToolChip, WidthRoundsUpToTensAtTheThresholds) {
    TableMeasurer m;
    // 81 + 119 is exactly 200 and stays there, while 81.0001 already tips the sum over to 210.
    m.widths = {{"eighty-one", 81.0},
                {"eighty-one and a half", 81.5},
                {"just over", 81.0001},
                {"broken", std::numeric_limits<double>::quiet_NaN()}};
    struct Case {
        const char* name;
        bool script;
        double width;
    } cases[] = {
        {"", false, 120},           {"", true, 150},
        {"eighty-one", false, 200}, {"eighty-one and a half", false, 210},
        {"just over", false, 210},  {"eighty-one", true, 230},
        {"broken", false, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.script ? " (script)" : ""));
        EXPECT_EQ(chainsToolChipWidth(c.name, c.script, m), c.width);
    }
}

TEST(DefaultNodeSize, RowsAndExtremes) {
    const std::pair<ToolType, CanvasSize> rows[] = {
        {ToolType::midiIn, {204, 72}},          {ToolType::midiOut, {204, 72}},
        {ToolType::playheads, {580, 344}},      {ToolType::hid, {160, 140}},
        {ToolType::microTuner, {200, 453}},     {ToolType::nrpnDisassembler, {260, 62}},
        {ToolType::rpnDisassembler, {250, 62}}, {ToolType::script, {240, 118}},
        {ToolType::messageList, {495, 195}},
    };
    for (const auto& [type, size] : rows) EXPECT_EQ(defaultNodeSize(type), size) << rawValue(type);

    // The scan also covers kinds missing from the rows above, so a new kind outside these bounds
    // fails here.
    double widest = 0, narrowest = 1e9, tallest = 0, lowest = 1e9;
    for (ToolType t : allToolTypes()) {
        const auto s = defaultNodeSize(t);
        widest = std::max(widest, s.width);
        narrowest = std::min(narrowest, s.width);
        tallest = std::max(tallest, s.height);
        lowest = std::min(lowest, s.height);
    }
    EXPECT_EQ(widest, 580);
    EXPECT_EQ(narrowest, 160);
    EXPECT_EQ(tallest, 453);
    EXPECT_EQ(lowest, 62);
}

}  // namespace
}  // namespace qv
