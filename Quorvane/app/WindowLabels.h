// The shell's small windows (About, Welcome, What's New) build their texts
// and backgrounds the same way: one font, one text colour, an id for tests.
#pragma once

class QColor;
class QLabel;
class QString;
class QWidget;

namespace qv::ui {
struct Font;
}

namespace qv::app {

// A label in `font` and `color`, named `name` for automation; owned by
// whichever layout or parent it is added to.
QLabel* windowLabel(const QString& text, const ui::Font& font, const QColor& color, const char* name);

// Paints `view` with the window background of the dark appearance.
void fillWithWindowColor(QWidget& view);

// Moves `window` to the middle of the primary screen's free area.
void centerOnPrimaryScreen(QWidget& window);

// Esc and Ctrl+W close `window`, as a desktop's small windows do; a key that
// a field inside takes for itself (Esc clearing a search) stays its.
void closeWithEscapeAndCtrlW(QWidget& window);

}  // namespace qv::app
