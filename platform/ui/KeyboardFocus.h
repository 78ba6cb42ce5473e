// Keyboard stops for widgets that draw themselves: Tab reaches them, a ring
// in the accent colour shows while one has the focus, and the focused button
// is pressed by Return or Enter as by Space. Main thread only.
#pragma once

class QAbstractButton;
class QCoreApplication;
class QWidget;

namespace qv::ui {

// The ring follows the widget's focus and size; drawn over its children.
void showFocusRing(QWidget* widget, double cornerRadius = 5);
// Tab focus and the ring.
void makeKeyboardStop(QAbstractButton* button, double cornerRadius = 5);
// For the whole program: Return or Enter clicks the button that has the
// focus, and a dialog or window that closes gives the keyboard back to the
// window below it.
void installKeyboardConventions(QCoreApplication& app);

}  // namespace qv::ui
