/*
 * Records the alert, then uses up one scripted answer, even when no button has that title.
 */
#include "platform/ui/core/testing/ScriptedAlerts.h"

namespace qv::ui::testing {

std::size_t ScriptedAlerts::run(const Alert& alert) {
    shown_.push_back(alert);
    // Returned even for an alert without buttons.
    if (script_.empty()) return 0;
    const std::string title = std::move(script_.front());
    script_.pop_front();
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        if (alert.buttons[i] == title) return i;
    }
    return dismissalIndex(alert);
}

}  // namespace qv::ui::testing
