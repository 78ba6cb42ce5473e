/*
 * Chooses the answer for an alert dismissed without a button: the first exact "Cancel", else the
 * last.
 */
#include "platform/ui/core/Alerts.h"

namespace qv::ui {

std::size_t dismissalIndex(const Alert& alert) {
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        if (alert.buttons[i] == "Cancel") return i;
    }
    // With no buttons, size() - 1 would wrap around, so 0 is returned.
    return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
}

}  // namespace qv::ui
