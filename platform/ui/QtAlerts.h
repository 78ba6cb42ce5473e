// Alerts as modal message boxes over the active window. The buttons keep the
// caller's order from the trailing end: the first, the default, is rightmost.
// Notices, boxes that block nothing, are stacked so that each can be read.
#pragma once

#include "platform/ui/core/Alerts.h"

class QDialog;
class QWidget;

namespace qv::ui {

class QtAlerts : public Alerts {
public:
    std::size_t run(const Alert& alert) override;

    // The box `run` shows, not yet shown; its buttons are named
    // "alert_button_<index>". For tests and for callers that show it themselves.
    static QDialog* makeDialog(const Alert& alert, QWidget* parent);

    // Shows `notice`, a box that blocks nothing, below the notices already
    // open, so that each can be read, and gives it the keyboard; when it
    // closes, the keyboard goes back to the window below it.
    static void showNotice(QWidget* notice);
    // Brings `window` to the front and gives it the keyboard, with what it
    // opened over itself (an alert it asked, a file panel) still in front of
    // it: what is said there is never buried. The front modal one of those
    // keeps the keyboard.
    static void raiseWithWindowsOver(QWidget* window);
};

}  // namespace qv::ui
