// The chord-detector node's rules without a view: the layout of its panel
// (wheel, chord box, notes, pitch-class and history rows), the texts and
// identifiers it offers to accessibility, the chord text's font size, and
// the drawing itself through a Painter. Coordinates are y-down.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/base/UUID.h"
#include "platform/ui/core/Events.h"

namespace qv {

struct ChordDetectorUIState;

namespace ui {
class Painter;
}

enum class ChordDetectorAccessibilityTextKind { chord, notes, pitchClasses, history };

struct ChordDetectorAccessibilityTextItem {
    ChordDetectorAccessibilityTextKind kind = ChordDetectorAccessibilityTextKind::chord;
    std::string identifier;
    ui::Rect frame;  // view coordinates
    std::string value;
    bool operator==(const ChordDetectorAccessibilityTextItem&) const = default;
};

namespace chorddetector {

struct Layout {
    ui::Rect panelRect;
    ui::Rect wheelRect;
    ui::Point wheelCenter;
    double ringRadius = 0;
    double dotDiameter = 0;
    ui::Rect chordRect;
    ui::Rect notesRect;
    ui::Rect pitchRect;
    ui::Rect historyRect;
    bool operator==(const Layout&) const = default;
};

// From the view's bounds.
Layout computeLayout(ui::Rect bounds);

// "chord-detector-chord-" + upper-case UUID, then notes, pitch-classes, history.
std::array<std::string, 4> accessibilityIdentifiers(const UUID& nodeID);
std::string accessibilityValue(ChordDetectorAccessibilityTextKind kind, const ChordDetectorUIState& state);

// Sharp note name with octave: 60 is "C4", 0 is "C-1".
std::string noteName(int note);
// Wheel label of a pitch class: flats for the black keys.
std::string wheelName(int pitchClass);

// The chord box's text ("No chord" as two lines when no chord) and its size.
std::string chordBoxText(const std::string& detectedChord);
double chordFontSize(const std::string& detectedChord, double chordBoxHeight);

// The rows' texts as drawn (notes joined by two spaces, the last four chords).
std::string notesRowText(const ChordDetectorUIState& state);
std::string pitchRowText(const ChordDetectorUIState& state);
std::string historyRowText(const ChordDetectorUIState& state);

// Draws the whole view into bounds; nothing unless wider and taller than 20.
// Returns the layout used (the text frames a view stores).
Layout draw(ui::Painter& painter, ui::Rect bounds, const ChordDetectorUIState& state);

}  // namespace chorddetector
}  // namespace qv
