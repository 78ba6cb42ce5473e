/*
 * Checks the bar's geometry, colours and mouse handling mostly without pixels: record draws
 * segments through a RecordingPainter into lines of text, and firstWith picks the line whose
 * coordinates, font or colour a test compares. Clicks go straight to the mouse methods and, at the
 * end of the click test, through Qt's events. The last test renders the widget as a picture.
 */
#include "kestrul/ui/KSBarView.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/RecordingPainter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::kestrul {
namespace {

using Segment = KSBarView::Segment;

Segment seg(std::string label, double width, std::optional<int> click = std::nullopt) {
    Segment s;
    s.label = std::move(label);
    s.width = width;
    s.clickIndex = click;
    return s;
}

// A width of 0 means the sum of the segment widths, cut to whole points for resize. The press is
// not followed by a release, so the highlight is still set when the view is drawn.
std::vector<std::string> record(const std::vector<Segment>& segments, double width = 0,
                                std::optional<double> press = std::nullopt) {
    KSBarView view;
    view.setSegments(segments);
    double w = 0;
    for (const auto& s : segments) w += s.width;
    view.resize(static_cast<int>(width ? width : w), 22);
    if (press) view.mouseDownAt(*press);
    ui::RecordingPainter p;
    view.draw(p, {static_cast<double>(view.width()), 22});
    return p.drawingCalls();
}

// Searching backwards from position 0 can match only at the start, so this tests for a prefix. An
// empty result means no such call, which the tests use to show that something was not drawn.
std::string firstWith(const std::vector<std::string>& calls, const std::string& prefix) {
    for (const auto& c : calls)
        if (c.rfind(prefix, 0) == 0) return c;
    return {};
}

TEST(KSBarView, FontSizeAndSymbolSquareFollowTheSegmentWidth) {
    // 44 and 22 give 7.92 and 3.96, both raised to 9, and 9 + 1 is raised to a square of 11; 74
    // gives 13.32, cut to 13, and a square of 14. The results are whole numbers, so doubles can be
    // compared exactly.
    const struct { double width, font, square; } cases[] = {{44, 9, 11}, {74, 13, 14}, {22, 9, 11}};
    for (const auto& c : cases) {
        EXPECT_EQ(KSBarView::labelFontSize(c.width), c.font) << c.width;
        EXPECT_EQ(KSBarView::symbolSide(c.font, 22), c.square) << c.width;
        Segment s = seg("AB", c.width);
        s.symbolName = "pin.fill";
        const auto calls = record({s});
        const std::string sq = std::to_string(static_cast<int>(c.square));
        EXPECT_NE(firstWith(calls, "symbol pin.fill").find(" " + sq + " " + sq + " "), std::string::npos)
            << firstWith(calls, "symbol");
        const std::string text = firstWith(calls, "text \"AB\"");
        EXPECT_NE(text.find(" " + std::to_string(static_cast<int>(c.font)) + " regular"), std::string::npos) << text;
        EXPECT_NE(text.find("monospaced center"), std::string::npos) << text;
    }
    EXPECT_EQ(KSBarView::symbolSide(13, 14), 10);  // never taller than the content less 4
}

TEST(KSBarView, TheSegmentUnderTheReleaseDecidesTheClick) {
    KSBarView view;
    std::vector<int> clicks;
    int rightClicks = 0;
    view.onLeftClick = [&](int i) { clicks.push_back(i); };
    view.onRightClick = [&] { ++rightClicks; };
    view.rightMouseDown();  // no segments: still called
    EXPECT_EQ(view.segmentIndex(5), std::nullopt);
    view.resize(90, 22);
    view.mouseDownAt(5);
    view.mouseUpAt(5, 5);
    EXPECT_TRUE(clicks.empty());

    // The click indices 10 and 11 differ from the positions 0 and 1, so a callback given the
    // position instead would show.
    view.setSegments({seg("A", 30, 10), seg("B", 30, 11), seg("+2", 30)});
    EXPECT_EQ(view.segmentIndex(0), 0);
    EXPECT_EQ(view.segmentIndex(30), 1);
    EXPECT_EQ(view.segmentIndex(-4), 2);  // outside every segment: the last
    EXPECT_EQ(view.segmentIndex(500), 2);

    view.mouseDownAt(5);
    EXPECT_EQ(view.highlightedIndex(), 0);
    view.mouseUpAt(45, 11);
    EXPECT_EQ(clicks, std::vector<int>{11});
    EXPECT_EQ(view.highlightedIndex(), std::nullopt);

    view.mouseDownAt(5);
    view.mouseUpAt(45, 30);  // released below the view
    EXPECT_EQ(clicks, std::vector<int>{11});
    EXPECT_EQ(view.highlightedIndex(), std::nullopt);

    view.mouseDownAt(75);  // the overflow has no click index
    EXPECT_EQ(view.highlightedIndex(), 2);
    view.mouseUpAt(75, 11);
    EXPECT_EQ(clicks, std::vector<int>{11});

    // Through Qt's events too: a left click on segment 0, a right click anywhere.
    ui::testing::click(&view, QPoint(12, 11));
    // 80 lies on the overflow segment, which has no click index, yet the right click counts. The
    // other one counted is the direct call at the top.
    ui::testing::click(&view, QPoint(80, 11), Qt::RightButton);
    EXPECT_EQ(clicks, (std::vector<int>{11, 10}));
    EXPECT_EQ(rightClicks, 2);
}

TEST(KSBarView, SymbolsSitOnePointInsideTheirEdge) {
    // The idle live indicator: the ear 1 point inside the right edge, in the
    // label colour although it is not connected.
    Segment ear = seg("", 22);
    ear.symbolName = "ear";
    ear.isConnected = false;
    // The square is 11 wide, so it starts at 22 - 11 - 1 = 10, and vertically at 11 - 5.5 = 5.5.
    EXPECT_EQ(firstWith(record({ear}), "symbol"), "symbol ear 10 5.5 11 11 #ffffffd9");

    // A clickable pill: the symbol 1 point inside the pill's left edge, the
    // label centred in the rest.
    Segment pill = seg("KY", 44, 0);
    pill.isPill = true;
    pill.symbolName = "pin.fill";
    // X moves the pill to x 30. Its body runs from 32 to 72, the symbol starts at 33 and the label
    // at 44, which leaves 72 - 44 - 1 = 27 for the label.
    const auto calls = record({seg("X", 30, 1), pill});
    EXPECT_EQ(firstWith(calls, "symbol"), "symbol pin.fill 33 5.5 11 11 #1f1f1fff");
    EXPECT_NE(firstWith(calls, "text \"KY\"").find("text \"KY\" 44 "), std::string::npos);
    EXPECT_NE(firstWith(calls, "text \"KY\"").find(" 27 "), std::string::npos) << firstWith(calls, "text \"KY\"");

    // No glyph for the name: the fallback in the 12-point base font, in the square.
    Segment live = seg("C4 100", 74);
    live.symbolName = "no.such.glyph";
    live.symbolFallback = "\u266A";
    const auto liveCalls = record({live});
    EXPECT_EQ(firstWith(liveCalls, "symbol"), "");
    const std::string fallback = firstWith(liveCalls, "text \"\u266A\"");
    // Font 13 gives a square of 14, so the fallback starts at 74 - 14 - 1 = 59.
    EXPECT_EQ(fallback.rfind("text \"\u266A\" 59 ", 0), 0u) << fallback;
    EXPECT_NE(fallback.find(" 12 regular"), std::string::npos) << fallback;
}

TEST(KSBarView, ColourRulesOfPlainSegmentsAndPills) {
    auto make = [](bool connected, bool active, bool clickable, bool pill) {
        Segment s = seg("A", 40, clickable ? std::optional<int>(0) : std::nullopt);
        s.isConnected = connected;
        s.isActive = active;
        s.isPill = pill;
        return s;
    };
    auto textColour = [](const std::vector<std::string>& calls) {
        const auto t = firstWith(calls, "text \"A\"");
        const auto at = t.find('#');
        return at == std::string::npos ? std::string() : t.substr(at, 9);
    };
    // Each row but the last turns off one condition, which shows that the accent needs all three:
    // connected, active and clickable.
    const struct {
        bool connected, active, clickable;
        const char* colour;
    } plain[] = {
        {false, true, true, "#ffffff91"},  // not connected: tertiary
        {true, true, false, "#ffffffd9"},  // not clickable: label
        {true, false, true, "#ffffffd9"},  // not active: label
        {true, true, true, "#c23b21ff"},   // the accent
    };
    for (const auto& c : plain) {
        const auto calls = record({make(c.connected, c.active, c.clickable, false)});
        EXPECT_EQ(textColour(calls), c.colour) << c.connected << c.active << c.clickable;
        EXPECT_EQ(firstWith(calls, "fill"), "");  // nothing filled unless pressed
    }
    const struct {
        bool connected, active;
        const char *fill, *colour;
    } pills[] = {
        {false, true, "#bfbfbf66", "#808080ff"},
        {true, false, "#f2f2f2ff", "#1f1f1fff"},
        {true, true, "#c23b21ff", "#ffffffff"},
    };
    for (const auto& c : pills) {
        const auto calls = record({make(c.connected, c.active, true, true)});
        const auto fill = firstWith(calls, "fillPath");
        // The colour ends the line as # and eight hex digits, nine characters in all. A grey of
        // 0.95 becomes f2 and an alpha of 0.4 becomes 66.
        EXPECT_EQ(fill.substr(fill.size() - 9), c.fill) << fill;
        EXPECT_EQ(textColour(calls), c.colour);
    }
    // A pressed plain segment shows the highlight; a pressed pill does not.
    const auto pressed = record({make(true, false, true, false)}, 0, 5.0);
    const auto highlight = firstWith(pressed, "fillPath");
    // The label's alpha d9 is 217, and 217 * 0.12 is about 26, which is 1a.
    EXPECT_EQ(highlight.substr(highlight.size() - 9), "#ffffff1a");
    const auto pressedPill = record({make(true, false, true, true)}, 0, 5.0);
    // The pill's own body is the one fill expected; a second would be the highlight.
    EXPECT_EQ(std::count_if(pressedPill.begin(), pressedPill.end(),
                            [](const std::string& c) { return c.rfind("fill", 0) == 0; }),
              1);
}

TEST(KSBarView, GrabOfABar) {
    QWidget strip;  // the strip's dark ground, as the status item shows it
    strip.setAutoFillBackground(true);
    QPalette dark = strip.palette();
    dark.setColor(QPalette::Window, QColor(36, 36, 38));
    strip.setPalette(dark);
    strip.resize(236, 22);
    // Declared after its parent and so destroyed first; otherwise the strip would delete a child
    // that lives on the stack.
    KSBarView view(&strip);
    Segment a = seg("KYS", 44, 0), b = seg("PAD", 44, 1), c = seg("DRM", 44, 2), live = seg("1 C4 100", 74);
    a.isActive = true;
    c.isConnected = false;
    live.symbolName = "no.such.glyph";
    live.symbolFallback = "\u266A";
    live.isConnected = true;
    // The widths add up to the strip's 236: three times 44, then 30 and 74. Together they show the
    // accent, label and tertiary colours, the overflow and the fallback glyph.
    view.setSegments({a, b, c, seg("+2", 30), live});
    view.resize(236, 22);
    EXPECT_FALSE(ui::testing::grabPng(&strip, "ks_bar_view", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv::kestrul
