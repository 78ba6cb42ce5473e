// SpinButton: the keyboard's and the screen reader's form of a stepped whole
// number, the same wherever the number is drawn (a node's stepper on the
// canvas or in a chain's tool chip, the settings' editable stepper). It is a
// keyboard stop that assistive technology reads as a spin button with its
// name, the value as shown and its number: Up and Down, or + and -, step it;
// Return, F2 or a digit opens its editor (with the digit typed); the actions
// "Increase" and "Decrease" step it and a number set from outside sets it.
// Views that draw the stepper themselves put one over it (the mouse passes
// through to them); a view may also be one. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "platform/ui/AccessibilitySupport.h"

class QKeyEvent;

namespace qv::ui {

// What a spin button reads and does; an empty one reads nothing and does nothing.
struct SpinButtonActions {
    std::function<std::optional<AccessibilityNumber>()> number;
    std::function<std::string()> text;        // the value as shown
    std::function<void(int direction)> step;  // +1 or -1
    // Opens the editor with `typed` in place of its text (all of it selected when empty).
    std::function<void(const std::string& typed)> edit;
    std::function<void(double)> set;  // from assistive technology
};

// The spin button's own keys: true when the key was one of them and was handled.
bool spinButtonKey(const QKeyEvent& event, const SpinButtonActions& actions);
// Makes `widget` read as a spin button: its role, the two actions, the value
// text and number (announced when they change) and the number's setter.
void publishSpinButton(QWidget* widget, const SpinButtonActions& actions);

class SpinButton : public QWidget {
public:
    // `overlay`: the number is drawn by another view below, so this paints
    // only its focus ring and lets the mouse through; otherwise the subclass
    // draws the number and the ring.
    explicit SpinButton(QWidget* parent = nullptr, bool overlay = true);

    // Also what makes it a spin button to assistive technology: a subclass
    // calls it in its own constructor.
    void setActions(SpinButtonActions actions);
    const SpinButtonActions& actions() const { return actions_; }
    void setLabel(std::string_view label);
    // Reads the text and number again (after a change made elsewhere).
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepBy(int direction);

    SpinButtonActions actions_;
};

}  // namespace qv::ui
