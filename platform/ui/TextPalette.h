// The text colours of the dark look and of the views that pick their own,
// each with the surfaces it is drawn on, so that one check holds every pair
// to the readable contrast (4.5:1) and a faint new text shows there first.
#pragma once

#include <string_view>
#include <vector>

#include "platform/ui/core/Color.h"

namespace qv::ui {

// The tray helper's popover, in opaque greys of its own.
namespace helper {
constexpr Color grey(double white) {
    return Color::rgb(white, white, white);
}
inline constexpr Color pane = grey(0.09);  // the tables and the dashboard's body
inline constexpr Color bar = grey(0.115);  // the header and footer bars
// The footer's 9-point monospace and the hint's 11 points lose the most to
// antialiasing: the greys are chosen to read at 4.5:1 as drawn, not only on paper.
inline constexpr Color countText = grey(0.62);      // the footer's message count
inline constexpr Color selectionText = grey(0.68);  // the footer's selection count, above the count
inline constexpr Color hintText = grey(0.6);        // the empty dashboard's hint
}  // namespace helper

// What a text colour must reach on paper for its antialiased strokes, whose
// brightest pixels fall a little short of it at 13 points and below, to read
// at 4.5:1 as drawn.
inline constexpr double kDrawnTextContrast = 4.8;

// The message monitor: the row greys of its table, and the texts it draws
// that the look's levels alone do not name.
namespace monitorText {
inline constexpr Color evenRow = Color::rgb(0.11, 0.11, 0.11);
inline constexpr Color oddRow = Color::rgb(0.13, 0.13, 0.13);
// The detail pane's quiet notes: a hex dump's byte count, a raw message's
// hex, the empty pane's "Select a message".
Color detailNote();
// An unreadable message's bytes in the table.
Color invalidBytes();
// What a selected row lays over its grey.
Color selectionFill();
// The opaque surface of a row, selected or not.
Color rowSurface(bool odd, bool selected);
// A text colour on a row's surface (or a badge on it): as it is where it
// reads as drawn, lifted just enough where it does not (a selected row's blue).
Color rowText(Color text, Color surface);
}  // namespace monitorText

struct TextOnSurface {
    std::string_view text;
    Color textColor;
    std::string_view surface;
    Color surfaceColor;  // opaque
};

// Every text colour on every surface it is drawn on.
std::vector<TextOnSurface> textPalette();

// `top` drawn with its alpha over the opaque `bottom`: an opaque colour.
Color composited(Color top, Color bottom);

}  // namespace qv::ui
