// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"

#include "Quorvane/nodeviews/ChordDetectorDrawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "QuorvaneCore/ChordData.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Theme.h"

namespace qv::chorddetector {
namespace {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::Point;
using ui::Rect;
using ui::Theme;

constexpr const char* kSharpNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Differs from the sharp table only at 1, 3, 6, 8 and 10, so either table serves for the other
// seven.
constexpr const char* kFlatNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// Rounds outwards to whole units, so the result always covers the given rectangle: x 1.2 with
// width 3 becomes 1 to 5, width 4.
Rect integral(double x, double y, double w, double h) {
    const double minX = std::floor(x), minY = std::floor(y);
    const double maxX = std::ceil(x + w), maxY = std::ceil(y + h);
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

// Negative amounts widen the rectangle, which the dot labels use. Nothing stops the size from
// going below zero when the inset is larger than the rectangle.
Rect inset(Rect r, double dx, double dy) {
    return {{r.origin.x + dx, r.origin.y + dy}, {r.size.width - 2 * dx, r.size.height - 2 * dy}};
}

int pitchClassOf(int p) {
    // The remainder of a negative number is negative in C++, so 12 is added before the second one:
    // -1 becomes 11, and 14 becomes 2.
    return ((p % 12) + 12) % 12;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> noteNames(const ChordDetectorUIState& s) {
    std::vector<std::string> names;
    for (std::uint8_t n : s.activeNotes) names.push_back(noteName(n));
    return names;
}

std::vector<std::string> pitchNames(const ChordDetectorUIState& s) {
    std::vector<std::string> names;
    for (int p : s.activePitchClasses) names.push_back(kSharpNames[pitchClassOf(p)]);
    return names;
}

std::vector<std::string> lastEntries(const std::vector<std::string>& history, std::size_t count) {
    // The test comes before the subtraction because the sizes are unsigned and a short history
    // would wrap around. With 10 entries and a count of 4, copying starts at 6 and keeps the
    // order, newest last.
    const std::size_t from = history.size() > count ? history.size() - count : 0;
    return {history.begin() + static_cast<std::ptrdiff_t>(from), history.end()};
}

std::size_t characterCount(const std::string& utf8) {
    std::size_t count = 0;
    // Skips UTF-8 continuation bytes, so code points are counted and not bytes: a C followed by a
    // three-byte sharp sign counts as 2.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Lines the text takes at that width, breaking at spaces and line breaks.
int wrappedLineCount(const std::string& text, const Font& font, double width) {
    int lines = 0;
    std::size_t start = 0;
    // The equality lets an empty text count as one line, and a text ending in a line break count
    // one more after it. "No\nchord" gives 2.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string paragraph = text.substr(start, end - start);
        ++lines;
        std::string line;
        std::size_t wordStart = 0;
        while (wordStart < paragraph.size()) {
            std::size_t wordEnd = paragraph.find(' ', wordStart);
            if (wordEnd == std::string::npos) wordEnd = paragraph.size();
            const std::string word = paragraph.substr(wordStart, wordEnd - wordStart);
            const std::string candidate = line.empty() ? word : line + ' ' + word;
            // The first word of a line is taken whatever its width, so a word wider than the
            // rectangle takes one line and adds no empty one before it.
            if (!line.empty() && ui::Fonts::textWidth(candidate, font) > width) {
                ++lines;
                line = word;
            } else {
                line = candidate;
            }
            wordStart = wordEnd + 1;
        }
        if (end >= text.size()) break;
        start = end + 1;
    }
    return lines;
}

// The shared placement of the view's texts: centred vertically on the
// rectangle by their measured height, never taller than it.
void placeText(ui::Painter& painter, const std::string& text, Rect rect, const Font& font, Color color,
               const ui::TextOptions& options) {
    if (rect.size.width <= 1 || rect.size.height <= 1) return;
    const int lines = options.wrapped ? wrappedLineCount(text, font, rect.size.width) : 1;
    const double h = lines * ui::Fonts::lineHeight(font);
    const double H = rect.size.height;
    // One unit more than the measured text and at least the font size plus 2, so rounding does not
    // clip the glyphs, but capped at the rectangle. Text measured taller than the rectangle starts
    // at its top edge.
    const double height = std::min(std::max(h + 1, font.size + 2), H);
    const Rect placed{{rect.minX(), rect.midY() - std::min(h, H) / 2}, {rect.size.width, height}};
    painter.drawText(text, placed, font, color, options);
}

Point position(const Layout& l, int pitchClass) {
    // Pitch class 0 lies at the smallest y, since the quarter turn is subtracted, and 3 at the
    // largest x. Dividing by 12.0 keeps the fraction, which integer division would lose.
    const double angle = pitchClass / 12.0 * 2 * std::numbers::pi - std::numbers::pi / 2;
    return {l.wheelCenter.x + l.ringRadius * std::cos(angle), l.wheelCenter.y + l.ringRadius * std::sin(angle)};
}

Rect circleRect(Point c, double radius) {
    return {{c.x - radius, c.y - radius}, {2 * radius, 2 * radius}};
}

// Expects a value already brought into 0 to 11. Naturals a fifth apart share a colour, 5 has its
// own, and the five black keys take the default.
Color ownColor(int pitchClass) {
    switch (pitchClass) {
        case 0:
        case 7:
            return Theme::systemTeal();
        case 2:
        case 9:
            return Theme::systemBlue();
        case 4:
        case 11:
            return Theme::systemGreen();
        case 5:
            return Theme::systemPurple();
        default:
            return Theme::systemIndigo();
    }
}

ui::StrokeStyle stroke(Color c, double width) {
    ui::StrokeStyle s;
    s.color = c;
    s.width = width;
    return s;
}

}  // namespace

// Works from the bottom up: the text rows are placed first and the wheel gets what is left above
// them. For bounds of 220 x 200 at the origin the content runs from y 7 to 193, the rows start at
// 193 - 49 = 144, and the wheel area is 144 - 7 - 5 = 132 high. That gives a side of 132, a dot of
// 17.16 and a ring radius of 66 - 8.58 - 5 = 52.42.
Layout computeLayout(Rect b) {
    Layout l;
    l.panelRect = inset(b, 2, 2);
    const Rect c = inset(l.panelRect, 7, 5);
    // The panel is the bounds less 2 on each side, so the history row appears from a bounds height
    // of 159.
    const bool tall = l.panelRect.size.height >= 155;
    // The sum of the rows and gaps set below: 18 + 3 + 13 + 3 + 12 = 49 with the history, 18 + 3 +
    // 13 = 34 without. A change to a row's height has to be made here too.
    const double textBlock = tall ? 49 : 34;
    const double historyHeight = tall ? 12 : 0;
    const double textTop = std::max(c.maxY() - textBlock, c.minY() + 86);

    const Rect area{{c.minX(), c.minY()}, {c.size.width, std::max(88.0, textTop - c.minY() - 5)}};
    const double shorter = std::min(area.size.width, area.size.height);
    const double side = std::max(94.0, shorter);
    l.wheelRect = integral(area.midX() - side / 2, area.midY() - side / 2, side, side);
    l.wheelCenter = {l.wheelRect.midX(), l.wheelRect.midY()};
    l.dotDiameter = std::clamp(shorter * 0.13, 15.0, 20.0);
    // Takes off half a dot and 5 more, so that the dots, whose centres lie on the ring, stay
    // inside the wheel's square unless the minimum of 32 applies.
    l.ringRadius = std::max(32.0, side / 2 - l.dotDiameter / 2 - 5);

    // Scales with the wheel between fixed limits: at a side of 132 the width 60.72 is raised to 64
    // and the height is 31.68.
    const double chordWidth = std::min(84.0, std::max(64.0, side * 0.46));
    const double chordHeight = std::min(38.0, std::max(31.0, side * 0.24));
    l.chordRect =
        integral(l.wheelCenter.x - chordWidth / 2, l.wheelCenter.y - chordHeight / 2, chordWidth, chordHeight);

    l.notesRect = integral(c.minX(), textTop, c.size.width, 18);
    l.pitchRect = integral(c.minX(), l.notesRect.maxY() + 3, c.size.width, 13);
    // The pitch row already ends on a whole number, so a height of 0 stays exactly 0 through the
    // rounding. draw() tests for that to leave the row out.
    l.historyRect = integral(c.minX(), l.pitchRect.maxY() + (tall ? 3 : 0), c.size.width, historyHeight);
    return l;
}

std::array<std::string, 4> accessibilityIdentifiers(const UUID& nodeID) {
    const std::string id = nodeID.string();
    return {"chord-detector-chord-" + id, "chord-detector-notes-" + id, "chord-detector-pitch-classes-" + id,
            "chord-detector-history-" + id};
}

// Spoken counterparts of the drawn rows, with a label in front and a word for the empty case. The
// history gives up to six entries here, while the drawn row has room for four.
std::string accessibilityValue(ChordDetectorAccessibilityTextKind kind, const ChordDetectorUIState& s) {
    switch (kind) {
        case ChordDetectorAccessibilityTextKind::chord:
            return s.detectedChord.empty() ? "No chord" : s.detectedChord;
        case ChordDetectorAccessibilityTextKind::notes:
            return "Notes: " + (s.activeNotes.empty() ? std::string("none") : joined(noteNames(s), " "));
        case ChordDetectorAccessibilityTextKind::pitchClasses:
            return "Pitch classes: " +
                   (s.activePitchClasses.empty() ? std::string("none") : joined(pitchNames(s), " "));
        case ChordDetectorAccessibilityTextKind::history:
            return "History: " +
                   (s.chordHistory.empty() ? std::string("none") : joined(lastEntries(s.chordHistory, 6), "  -  "));
    }
    return {};
}

std::string noteName(int note) {
    return ChordData::noteName(note);
}

// Black keys are named with flats on the wheel but with sharps in the pitch row, so pitch class 3
// reads "Eb" in its dot and "D#" below.
std::string wheelName(int pitchClass) {
    const int p = pitchClassOf(pitchClass);
    const bool black = p == 1 || p == 3 || p == 6 || p == 8 || p == 10;
    return black ? kFlatNames[p] : kSharpNames[p];
}

std::string chordBoxText(const std::string& detectedChord) {
    return detectedChord.empty() ? "No\nchord" : detectedChord;
}

// Longer names get a smaller share of the box height h, each with its own upper limit. At h = 32
// two characters give 15.36, five 13.76, eight 11.52 and more 10.24; at h = 38 the limit of 17
// replaces 18.24 for two.
double chordFontSize(const std::string& detectedChord, double h) {
    if (detectedChord.empty()) return std::min(h * 0.34, 11.5);
    const std::size_t n = characterCount(detectedChord);
    if (n <= 2) return std::min(h * 0.48, 17.0);
    if (n <= 5) return std::min(h * 0.43, 15.0);
    if (n <= 8) return std::min(h * 0.36, 12.5);
    return std::min(h * 0.32, 10.5);
}

std::string notesRowText(const ChordDetectorUIState& s) {
    return s.activeNotes.empty() ? "No notes held" : joined(noteNames(s), "  ");
}

std::string pitchRowText(const ChordDetectorUIState& s) {
    return s.activePitchClasses.empty() ? "Pitch classes: none" : joined(pitchNames(s), "  ");
}

std::string historyRowText(const ChordDetectorUIState& s) {
    return s.chordHistory.empty() ? "History waits for released chords"
                                  : joined(lastEntries(s.chordHistory, 4), "  -  ");
}

Layout draw(ui::Painter& painter, Rect bounds, const ChordDetectorUIState& s) {
    const Layout l = computeLayout(bounds);
    // Written as a negated test so that a NaN size also ends here. The layout is returned even
    // when nothing is drawn.
    if (!(bounds.size.width > 20 && bounds.size.height > 20)) return l;
    const bool chord = !s.detectedChord.empty();
    const Rect panel = l.panelRect;

    // Panel, with its tinted upper part and outline.
    painter.fillRoundedRect(panel, 12, Theme::controlBackground().withAlpha(0.55));
    const Rect upper{{panel.minX() + 7, panel.minY() + 6}, {panel.size.width - 14, panel.size.height * 0.58}};
    painter.fillRoundedRect(upper, 10,
                            chord ? Theme::systemTeal().withAlpha(0.12) : Theme::systemBlue().withAlpha(0.045));
    painter.strokePath(ui::Path::roundedRect(panel, 12), stroke(Theme::separator().withAlpha(0.24), 0.75));

    // Halo and rings.
    painter.fillPath(ui::Path::ellipse(circleRect(l.wheelCenter, l.ringRadius + l.dotDiameter / 2 + 4)),
                     chord ? Theme::systemTeal().withAlpha(0.075) : Theme::systemBlue().withAlpha(0.035));
    painter.strokePath(ui::Path::ellipse(circleRect(l.wheelCenter, l.ringRadius)),
                       stroke(Theme::separator().withAlpha(0.3), 1.1));
    painter.strokePath(ui::Path::ellipse(circleRect(l.wheelCenter, std::max(20.0, l.ringRadius - l.dotDiameter - 10))),
                       stroke(Theme::separator().withAlpha(0.1), 0.8));

    // The held pitch classes joined in their order.
    if (s.activePitchClasses.size() >= 2) {
        // Two pitch classes give a single line, and one gives none. The points follow the order of
        // the list, so the shape depends on how the state orders them.
        ui::Path polygon;
        polygon.moveTo(position(l, pitchClassOf(s.activePitchClasses[0])));
        for (std::size_t i = 1; i < s.activePitchClasses.size(); ++i)
            polygon.lineTo(position(l, pitchClassOf(s.activePitchClasses[i])));
        // Closing and filling need three points to enclose an area. The outline is stroked after
        // the fill so that it stays on top.
        if (s.activePitchClasses.size() >= 3) {
            polygon.close();
            painter.fillPath(polygon, Theme::systemTeal().withAlpha(0.07));
        }
        painter.strokePath(polygon, stroke(Theme::systemTeal().withAlpha(0.36), 1.2));
    }

    // The twelve dots.
    for (int p = 0; p < 12; ++p) {
        const bool active = std::any_of(s.activePitchClasses.begin(), s.activePitchClasses.end(),
                                        [p](int q) { return pitchClassOf(q) == p; });
        // A root counts only while its pitch class is held; a detected root that is not among the
        // active ones is drawn like any other dot.
        const bool root = active && s.detectedRoot && pitchClassOf(*s.detectedRoot) == p;
        const double d = root ? l.dotDiameter + 2 : l.dotDiameter;
        const Rect dot = circleRect(position(l, p), d / 2);
        const Color fill = root     ? Theme::systemOrange().withAlpha(0.95)
                           : active ? ownColor(p).withAlpha(0.92)
                                    : Theme::controlBackground().withAlpha(0.82);
        painter.fillPath(ui::Path::ellipse(dot), fill);
        painter.strokePath(ui::Path::ellipse(dot), active ? stroke(Theme::label().withAlpha(0.22), 1.1)
                                                          : stroke(Theme::label().withAlpha(0.07), 0.7));
        const std::string name = wheelName(p);
        // Two-character names get a smaller share of the dot so that the accidental fits: a dot of
        // 20 gives 9.6 for "C" and 7.8 for "Db". At 15 the share for "Db" would be 5.85, and the
        // minimum of 7.2 takes over.
        const double size = std::max(7.2, d * (name.size() == 1 ? 0.48 : 0.39));
        const Font font = Font::system(size, active ? FontWeight::bold : FontWeight::medium);
        ui::TextOptions options;
        options.alignment = ui::TextAlignment::center;
        options.truncation = ui::Truncation::tail;
        // Widens the text rectangle by 1 on each side, giving a name a little more room before its
        // tail is cut off.
        placeText(painter, name, inset(dot, -1, 0), font,
                  active ? Color::white() : Theme::secondaryLabel().withAlpha(0.82), options);
    }

    // Chord box.
    if (chord) {
        // Drawn after the wheel, so the box covers the lines of the polygon that run through the
        // centre.
        painter.fillRoundedRect(l.chordRect, 14, Theme::textBackground().withAlpha(0.92));
        painter.strokePath(ui::Path::roundedRect(l.chordRect, 14), stroke(Theme::systemOrange().withAlpha(0.46), 1.2));
    } else {
        painter.fillRoundedRect(l.chordRect, 14, Theme::controlBackground().withAlpha(0.88));
        painter.strokePath(ui::Path::roundedRect(l.chordRect, 14), stroke(Theme::separator().withAlpha(0.18), 0.8));
    }
    {
        ui::TextOptions options;
        options.alignment = ui::TextAlignment::center;
        // Needed for the two-line "No\nchord"; without it placeText would measure a single line
        // and centre the text wrongly.
        options.wrapped = true;
        placeText(painter, chordBoxText(s.detectedChord), inset(l.chordRect, 6, 4),
                  Font::system(chordFontSize(s.detectedChord, l.chordRect.size.height), FontWeight::bold),
                  chord ? Theme::label() : Theme::secondaryLabel(), options);
    }

    // These rows are not wrapped, so a long list of notes or chords is cut at its end instead of
    // growing into the row below.
    ui::TextOptions rowOptions;
    rowOptions.alignment = ui::TextAlignment::center;
    rowOptions.truncation = ui::Truncation::tail;

    // Notes row.
    const Rect notesBox{{l.notesRect.minX(), l.notesRect.minY() - 2},
                        {l.notesRect.size.width, l.notesRect.size.height + 4}};
    painter.fillRoundedRect(notesBox, 7, Theme::controlBackground().withAlpha(0.74));
    painter.strokePath(ui::Path::roundedRect(notesBox, 7), stroke(Theme::separator().withAlpha(0.18), 0.75));
    const bool held = !s.activeNotes.empty();
    placeText(painter, notesRowText(s), inset(l.notesRect, 5, 1),
              Font::monospaced(10.5, held ? FontWeight::semibold : FontWeight::regular),
              held ? Theme::label() : Theme::tertiaryLabel(), rowOptions);

    // Pitch-class row.
    placeText(painter, pitchRowText(s), inset(l.pitchRect, 4, 1), Font::system(9.5, FontWeight::medium),
              s.activePitchClasses.empty() ? Theme::tertiaryLabel() : Theme::secondaryLabel(), rowOptions);

    // History row, only in a tall node.
    if (l.historyRect.size.height > 0)
        placeText(painter, historyRowText(s), l.historyRect, Font::system(9, FontWeight::medium),
                  s.chordHistory.empty() ? Theme::tertiaryLabel() : Theme::secondaryLabel(), rowOptions);
    return l;
}

}  // namespace qv::chorddetector
