#include "platform/ui/SpinButton.h"

#include <QKeyEvent>
#include <QPointer>

#include "platform/ui/KeyboardFocus.h"

namespace qv::ui {

bool spinButtonKey(const QKeyEvent& event, const SpinButtonActions& actions) {
    // "+" is a shifted key on many layouts.
    const auto others = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (others != Qt::NoModifier) return false;
    const bool shifted = event.modifiers() & Qt::ShiftModifier;
    const auto edit = [&actions](const std::string& typed) {
        auto run = actions.edit;  // opening the editor may replace the actions
        run(typed);
    };
    const auto step = [&actions](int direction) {
        if (!actions.step) return false;
        auto run = actions.step;  // the step may replace the actions
        run(direction);
        return true;
    };
    switch (event.key()) {
        case Qt::Key_Up:
        case Qt::Key_Plus:
            return (!shifted || event.key() == Qt::Key_Plus) && step(+1);
        case Qt::Key_Down:
        case Qt::Key_Minus:
            return !shifted && step(-1);
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F2:
            if (shifted || event.isAutoRepeat() || !actions.edit) return false;
            edit({});
            return true;
        default:
            break;
    }
    // A digit starts the editor with it.
    const QString text = event.text();
    if (shifted || !actions.edit || text.size() != 1 || !text.front().isDigit() || text.front().unicode() > 0x7F)
        return false;
    edit(text.toStdString());
    return true;
}

void publishSpinButton(QWidget* widget, const SpinButtonActions& actions) {
    if (!widget) return;
    setAccessibilityRole(widget, AccessibilityRole::spinBox);
    // The same names replace, so publishing again is harmless.
    addAccessibilityAction(widget, "Increase", [step = actions.step] {
        if (step) step(+1);
    });
    addAccessibilityAction(widget, "Decrease", [step = actions.step] {
        if (step) step(-1);
    });
    setAccessibilityNumberSetter(widget, actions.set);
    if (actions.text) setAccessibilityValue(widget, actions.text());
    if (const auto number = actions.number ? actions.number() : std::nullopt) setAccessibilityNumber(widget, *number);
}

SpinButton::SpinButton(QWidget* parent, bool overlay) : QWidget(parent) {
    if (overlay) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
        showFocusRing(this, 4);
    }
    setFocusPolicy(Qt::TabFocus);
    // Published by setActions, not here: Qt finds a widget's accessible
    // interface by its class, which a subclass's constructor has not set yet.
}

void SpinButton::setActions(SpinButtonActions actions) {
    actions_ = std::move(actions);
    // What assistive technology runs goes through this widget's actions as
    // they are when it runs, and reads them again afterwards.
    SpinButtonActions published;
    published.step = [this](int direction) { stepBy(direction); };
    published.set = [this](double value) {
        const QPointer<SpinButton> alive(this);
        if (auto set = actions_.set) set(value);  // may rebuild what owns this
        if (alive) refresh();
    };
    published.text = actions_.text;
    published.number = actions_.number;
    publishSpinButton(this, published);
}

void SpinButton::setLabel(std::string_view label) {
    setAccessibilityLabel(this, label);
}

void SpinButton::refresh() {
    if (actions_.text) setAccessibilityValue(this, actions_.text());
    if (const auto number = actions_.number ? actions_.number() : std::nullopt) setAccessibilityNumber(this, *number);
}

void SpinButton::stepBy(int direction) {
    const QPointer<SpinButton> alive(this);
    if (auto step = actions_.step) step(direction);  // may rebuild what owns this
    if (alive) refresh();
}

void SpinButton::keyPressEvent(QKeyEvent* event) {
    SpinButtonActions keys = actions_;
    if (keys.step) keys.step = [this](int direction) { stepBy(direction); };
    if (spinButtonKey(*event, keys)) return event->accept();
    QWidget::keyPressEvent(event);
}

}  // namespace qv::ui
