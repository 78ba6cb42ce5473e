// The pointer's look and the keyboard's modifier state, for views that read
// them outside an event: the cursors the canvas and the palette show, and
// the modifier flags held right now (our bits, Cmd is Ctrl, Option is Alt).
#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace qv::ui {

enum class Cursor { arrow, resizeUpDown, resizeLeftRight, openHand };

// The cursor shown while the pointer is over the widget.
void setCursor(QWidget& widget, Cursor cursor);
// The widget's cursor, as one of ours (arrow for any other shape).
Cursor cursorOf(const QWidget& widget);

// The modifier keys held at this moment, whatever event is being handled.
std::uint64_t currentModifierFlags();
// Tests: a fixed answer for currentModifierFlags; none gives the keyboard's again.
void setCurrentModifierFlagsForTesting(std::optional<std::uint64_t> flags);

}  // namespace qv::ui
