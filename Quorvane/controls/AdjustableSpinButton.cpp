/*
 * Builds a set of callbacks that find the control's adjustable item afresh on each call, by
 * identifier, instead of holding on to it. The callbacks own just a weak reference, so they may
 * outlive the control; reads then give an empty text or no number.
 */
#include "Quorvane/controls/AdjustableSpinButton.h"

#include <utility>

#include "Quorvane/controls/NodeControl.h"

namespace qv {

ui::SpinButtonActions adjustableSpinButton(std::weak_ptr<NodeControl> control, std::string identifier,
                                           std::function<void()> changed, std::function<void()> editorClosed) {
    // Returns the locked control together with the item, so the control stays alive while the
    // caller uses the item.
    const auto adjustable = [control = std::move(control), identifier = std::move(identifier)]() {
        const auto c = control.lock();
        return std::pair{c, c ? c->accessibilityAdjustable(identifier) : nullptr};
    };
    const auto after = [changed] {
        if (changed) changed();
    };
    ui::SpinButtonActions actions;
    actions.text = [adjustable] {
        const auto [c, a] = adjustable();
        return a ? a->accessibilityValue().text : std::string();
    };
    actions.number = [adjustable]() -> std::optional<ui::AccessibilityNumber> {
        const auto [c, a] = adjustable();
        if (!a) return std::nullopt;
        const auto v = a->accessibilityValue();
        return ui::AccessibilityNumber{v.value, v.minimum, v.maximum, v.step};
    };
    actions.step = [adjustable, after](int direction) {
        if (const auto [c, a] = adjustable(); a) a->accessibilityStep(direction);
        after();
    };
    actions.set = [adjustable, after](double value) {
        if (const auto [c, a] = adjustable(); a) a->accessibilitySetValue(value);
        after();
    };
    actions.edit = [adjustable, after, editorClosed](const std::string& typed) {
        const auto [c, a] = adjustable();
        // With no item there is no editor to close, so neither callback runs.
        if (!a) return;
        // Both callbacks wait until the editor closes; editorClosed runs before changed, so the
        // keyboard is handed back first.
        a->accessibilityBeginEditing(typed, [after, editorClosed] {
            if (editorClosed) editorClosed();
            after();
        });
    };
    return actions;
}

}  // namespace qv
