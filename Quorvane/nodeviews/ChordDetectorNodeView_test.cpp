/*
 * Checks the chord detector's layout numbers, texts, drawing and view updates. Layout and text
 * tests call the rules directly with hand-made states, while drawing tests run them into a
 * RecordingPainter and search the recorded calls as plain strings, so they depend on that
 * painter's text format. The view tests use a real widget, and one of them feeds notes through a
 * real processor to see when a redraw is requested. The last test renders two views to images and
 * checks only that each grab gives a result.
 */
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "Quorvane/processors/notes/NoteToolsBTesting.h"

#include "Quorvane/nodeviews/ChordDetectorNodeView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "Quorvane/canvas/CanvasNode.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using Kind = ChordDetectorAccessibilityTextKind;
using ui::Rect;

Rect rect(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

// Builds a state as if these notes were held. Pitch classes are the notes modulo 12, without
// duplicates and in order of first appearance: {60, 64, 72} gives {0, 4}. Chord and root are taken
// as passed and not derived from the notes, so a test can combine a root with notes that lack it.
ChordDetectorUIState held(std::vector<std::uint8_t> notes, std::string chord = {}, std::optional<int> root = {}) {
    ChordDetectorUIState s;
    s.activeNotes = notes;
    for (auto n : notes) {
        const int p = n % 12;
        if (std::find(s.activePitchClasses.begin(), s.activePitchClasses.end(), p) == s.activePitchClasses.end())
            s.activePitchClasses.push_back(p);
    }
    s.detectedChord = std::move(chord);
    s.detectedRoot = root;
    return s;
}

// rfind with start position 0 can match only at the beginning of the call, so this is a prefix
// test and not a search through the whole text.
std::vector<std::string> callsStartingWith(const ui::RecordingPainter& p, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : p.calls())
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Counts calls that contain the part, not occurrences: a call that contains it twice still counts
// once.
int countContaining(const ui::RecordingPainter& p, const std::string& part) {
    return static_cast<int>(std::count_if(p.calls().begin(), p.calls().end(),
                                          [&](const auto& c) { return c.find(part) != std::string::npos; }));
}

// Gets the recorder's own spelling of a colour by recording one fill and keeping what follows the
// last space. This needs the colour to be the last word of a fillRect call and to contain no space
// itself.
std::string colorText(ui::Color c) {
    ui::RecordingPainter p;
    p.fillRect(rect(0, 0, 1, 1), c);
    const std::string call = p.calls().front();
    return call.substr(call.rfind(' ') + 1);
}

TEST(ChordDetectorLayout, ATallPanelHasAHistoryRowAndAShortOneNone) {
    // A panel 155 high is a bounds 159 high (inset 2); the content top is 5 below the panel's.
    const auto tall = ChordDetectorNodeView::computeLayout(rect(0, 0, 200, 159));
    const double contentTop = tall.panelRect.minY() + 5;
    EXPECT_EQ(tall.historyRect.size.height, 12);
    EXPECT_EQ(tall.notesRect.minY() - contentTop, 96);
    EXPECT_EQ(tall.pitchRect.minY(), tall.notesRect.maxY() + 3);
    EXPECT_EQ(tall.historyRect.minY(), tall.pitchRect.maxY() + 3);

    // One point less in height drops the history row. That frees its 12 points and the gap of 3,
    // while the panel loses 1, so the notes row starts at 96 + 15 - 1 = 110 below the content top.
    const auto shortPanel = ChordDetectorNodeView::computeLayout(rect(0, 0, 200, 158));
    EXPECT_EQ(shortPanel.historyRect.size.height, 0);
    EXPECT_EQ(shortPanel.notesRect.minY() - (shortPanel.panelRect.minY() + 5), 110);
}

TEST(ChordDetectorLayout, TheWheelKeepsItsMinimumsInASmallNode) {
    const auto l = ChordDetectorNodeView::computeLayout(rect(0, 0, 60, 60));
    // The wheel stays 94 wide although the whole view is only 60, so in a small node its rectangle
    // reaches beyond the bounds instead of shrinking with them.
    EXPECT_EQ(l.wheelRect.size.width, 94);
    EXPECT_EQ(l.dotDiameter, 15);
    EXPECT_EQ(l.ringRadius, 34.5);  // 47 - 7.5 - 5
    EXPECT_EQ(l.chordRect.size.width, 64);
    EXPECT_EQ(l.chordRect.size.height, 32);  // 31, rounded outwards off a centre on a half point
}

TEST(ChordDetectorText, ChordFontSizesFollowTheTextLength) {
    // The box height stays at 36 so that only the text length varies: 2, 4, 7 and 9 characters
    // give 17, 15, 12.5 and 10.5. The empty chord is a case of its own at 11.5, since it is shown
    // as the two-line "No chord" text.
    EXPECT_DOUBLE_EQ(chorddetector::chordFontSize("Cmaj7#5", 36), 12.5);
    EXPECT_DOUBLE_EQ(chorddetector::chordFontSize("C7", 36), 17);
    EXPECT_DOUBLE_EQ(chorddetector::chordFontSize("", 36), 11.5);
    EXPECT_DOUBLE_EQ(chorddetector::chordFontSize("Cmaj", 36), 15);
    EXPECT_DOUBLE_EQ(chorddetector::chordFontSize("Cmaj7sus4", 36), 10.5);
    EXPECT_EQ(chorddetector::chordBoxText(""), "No\nchord");
}

TEST(ChordDetectorText, AccessibilityValuesAndIdentifiers) {
    auto s = held({60, 64});
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::notes, s), "Notes: C4 E4");
    // The drawn row separates notes with two spaces, the accessibility value with one, so the two
    // texts can't be swapped for each other.
    EXPECT_EQ(chorddetector::notesRowText(s), "C4  E4");
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::pitchClasses, s), "Pitch classes: C E");
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::chord, s), "No chord");

    s.chordHistory = {"C", "Dm", "Em", "F", "G"};
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::history, s), "History: C  -  Dm  -  Em  -  F  -  G");
    // The drawn row keeps the last four chords and so loses "C", while the accessibility value
    // above still has all five.
    EXPECT_EQ(chorddetector::historyRowText(s), "Dm  -  Em  -  F  -  G");
    // Seven entries exceed the accessibility limit of six, so the oldest, "1", drops out.
    s.chordHistory = {"1", "2", "3", "4", "5", "6", "7"};
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::history, s), "History: 2  -  3  -  4  -  5  -  6  -  7");

    const ChordDetectorUIState empty;
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::notes, empty), "Notes: none");
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::pitchClasses, empty), "Pitch classes: none");
    EXPECT_EQ(ChordDetectorNodeView::accessibilityValue(Kind::history, empty), "History: none");

    // Parsed from lower case on purpose: the identifiers below must come out in upper case.
    const UUID id = *UUID::parse("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    const auto ids = ChordDetectorNodeView::accessibilityIdentifiers(id);
    EXPECT_EQ(ids[0], "chord-detector-chord-0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(ids[1], "chord-detector-notes-0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(ids[2], "chord-detector-pitch-classes-0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(ids[3], "chord-detector-history-0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(chorddetector::noteName(0), "C-1");
    // Note 61 and pitch class 1 are the same key, yet note names use the sharp and the wheel uses
    // the flat.
    EXPECT_EQ(chorddetector::noteName(61), "C#4");
    EXPECT_EQ(chorddetector::wheelName(1), "Db");
    EXPECT_EQ(chorddetector::wheelName(2), "D");
}

// The view is resized but never shown, so the frames must come from accessibilityTextItems itself,
// which stores them before returning the items. That is why the getters can be compared with the
// items afterwards.
TEST(ChordDetectorView, TextItemsCarryTheCurrentFrames) {
    ChordDetectorNodeView view;
    view.resize(200, 159);
    view.showState(held({60, 64, 67}, "C", 0));
    const UUID id = UUID::random();
    const auto items = view.accessibilityTextItems(id);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, Kind::chord);
    EXPECT_EQ(items[0].value, "C");
    EXPECT_EQ(items[0].frame, view.chordTextFrame());
    EXPECT_EQ(items[1].value, "Notes: C4 E4 G4");
    EXPECT_EQ(items[3].frame, view.historyTextFrame());
    EXPECT_EQ(items[3].identifier, "chord-detector-history-" + id.string());
}

TEST(ChordDetectorDrawing, TwoClassesDrawOneLineAndThreeAFilledPolygon) {
    const Rect bounds = rect(0, 0, 200, 159);
    const std::string polygonStroke = "width=1.2";
    // The fill's colour with its alpha of 0.07 serves as the polygon's fingerprint among all the
    // recorded calls.
    const std::string tealFill = colorText(ui::Theme::systemTeal().withAlpha(0.07));

    ui::RecordingPainter two;
    chorddetector::draw(two, bounds, held({60, 64}));
    const auto twoStrokes = callsStartingWith(two, "strokePath M");
    // Being a stroked path isn't enough to identify the line, so it must also have a line segment
    // and the width 1.2.
    const auto line = std::find_if(twoStrokes.begin(), twoStrokes.end(), [](const auto& c) {
        return c.find(" L ") != std::string::npos && c.find("width=1.2") != std::string::npos;
    });
    ASSERT_NE(line, twoStrokes.end());
    // Without a Z the path stays open: two classes give a plain line, neither closed nor filled.
    EXPECT_EQ(line->find('Z'), std::string::npos);
    EXPECT_EQ(countContaining(two, tealFill), 0);

    ui::RecordingPainter three;
    chorddetector::draw(three, bounds, held({60, 64, 67}, "C", 0));
    EXPECT_EQ(countContaining(three, tealFill), 1);
    const auto fills = callsStartingWith(three, "fillPath M");
    EXPECT_TRUE(std::any_of(fills.begin(), fills.end(), [&](const auto& c) {
        return c.find(tealFill) != std::string::npos && c.find(" Z") != std::string::npos;
    }));

    // A single class has nothing to connect to, so no call with the polygon's stroke width may
    // appear.
    ui::RecordingPainter one;
    chorddetector::draw(one, bounds, held({60}));
    EXPECT_EQ(countContaining(one, polygonStroke), 0);
}

TEST(ChordDetectorDrawing, OnlyAnActiveRootGetsTheOrangeDot) {
    const std::string orange = colorText(ui::Theme::systemOrange().withAlpha(0.95));
    ui::RecordingPainter active;
    chorddetector::draw(active, rect(0, 0, 200, 159), held({60, 64, 67}, "C", 0));
    EXPECT_EQ(countContaining(active, orange), 1);

    ui::RecordingPainter inactive;
    // Root 0 is still set, but notes 64 and 67 give the classes 4 and 7, so the root isn't among
    // the active ones and gets no orange dot.
    chorddetector::draw(inactive, rect(0, 0, 200, 159), held({64, 67}, "C", 0));
    EXPECT_EQ(countContaining(inactive, orange), 0);
}

TEST(ChordDetectorDrawing, ANarrowViewDrawsNothingAndTheEmptyStateItsTexts) {
    ui::RecordingPainter narrow;
    // A width of exactly 20 is already too narrow, as the view must be wider than 20. The height
    // of 200 makes sure that the width alone stops the drawing.
    chorddetector::draw(narrow, rect(0, 0, 20, 200), held({60, 64}));
    EXPECT_TRUE(narrow.calls().empty());

    ui::RecordingPainter empty;
    chorddetector::draw(empty, rect(0, 0, 200, 159), ChordDetectorUIState{});
    // The quotes belong to the searched text, so the whole string must match, including the real
    // line break in the first one.
    EXPECT_EQ(countContaining(empty, "\"No\nchord\""), 1);
    EXPECT_EQ(countContaining(empty, "\"No notes held\""), 1);
    EXPECT_EQ(countContaining(empty, "\"Pitch classes: none\""), 1);
    EXPECT_EQ(countContaining(empty, "\"History waits for released chords\""), 1);
}

TEST(ChordDetectorView, RefreshRedrawsOnlyOnAChangeAndOnlyForItsProcessor) {
    auto processor = std::make_shared<ChordDetectorProcessor>();
    auto node = CanvasNode::make(UUID::random(), ToolType::chordDetector, "Chord Detect", {0, 0}, {200, 200}, true,
                                 true, false, {}, processor);
    ChordDetectorNodeView view;
    view.resize(200, 159);
    EXPECT_FALSE(view.updateFromProcessor(*node));  // nothing published yet: the empty state
    EXPECT_EQ(view.redrawRequestCount(), 0);

    testing::ProcessorHarness harness{processor};
    harness.send(testing::on(60));
    harness.send(testing::on(64));
    // Two notes were sent, but the view reads the processor's state only when asked, so both
    // arrive as one change. The second call finds the same state and requests nothing, which
    // leaves the count at 1.
    EXPECT_TRUE(view.updateFromProcessor(*node));
    EXPECT_FALSE(view.updateFromProcessor(*node));
    EXPECT_EQ(view.redrawRequestCount(), 1);
    EXPECT_EQ(view.state().activeNotes, (std::vector<std::uint8_t>{60, 64}));

    auto other = CanvasNode::make(UUID::random(), ToolType::messageList, "Monitor", {0, 0}, {200, 200}, true, true,
                                  false, {}, std::make_shared<MessageListProcessor>());
    // A node with another processor class must neither redraw nor clear the view: the notes shown
    // before stay.
    EXPECT_FALSE(view.updateFromProcessor(*other));
    EXPECT_EQ(view.state().activeNotes, (std::vector<std::uint8_t>{60, 64}));
}

TEST(ChordDetectorView, Grab) {
    ChordDetectorNodeView view;
    view.resize(220, 200);
    auto s = held({60, 64, 67, 71}, "Cmaj7", 0);
    s.chordHistory = {"Am", "Dm7", "G7", "Cmaj7", "Fmaj7"};
    view.showState(s);
    // Undoes the constructor's clear background, so that the image gets the theme's window colour
    // behind the drawing instead of transparency.
    view.setAttribute(Qt::WA_TranslucentBackground, false);
    view.setAutoFillBackground(true);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    view.setPalette(palette);
    EXPECT_FALSE(ui::testing::grabPng(&view, "chord-detector-node-view", QUORVANE_TEST_ARTIFACTS).empty());

    ChordDetectorNodeView empty;
    // At 150 high the view is below the 159 that the history row needs, so this image also covers
    // the shorter layout.
    empty.resize(200, 150);
    empty.setAttribute(Qt::WA_TranslucentBackground, false);
    empty.setAutoFillBackground(true);
    empty.setPalette(palette);
    EXPECT_FALSE(ui::testing::grabPng(&empty, "chord-detector-node-view-empty", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
