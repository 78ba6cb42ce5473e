// Alerts for tests: records every alert and answers from a script of button
// titles (or, when the script is empty, the default first button).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/core/Alerts.h"

namespace qv::ui::testing {

class ScriptedAlerts : public Alerts {
public:
    // The next alert answers this button; a title it does not have answers
    // as Esc would.
    void answer(std::string buttonTitle) { script_.push_back(std::move(buttonTitle)); }
    void answerEscape() { script_.push_back({}); }

    std::size_t run(const Alert& alert) override;

    const std::vector<Alert>& shown() const { return shown_; }

private:
    std::deque<std::string> script_;
    std::vector<Alert> shown_;
};

}  // namespace qv::ui::testing
