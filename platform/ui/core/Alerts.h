// Alerts: modal message boxes that models ask through an interface, so that
// tests script the user's answer. Buttons keep the caller's order: the first
// is the default (Return) and sits at the trailing end of the row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv::ui {

struct Alert {
    enum class Style { informational, warning, critical };
    Style style = Style::warning;
    std::string message;               // the bold first line
    std::string informativeText;       // the smaller text under it
    std::vector<std::string> buttons;  // in the caller's order; "OK" when empty
    bool operator==(const Alert&) const = default;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert and waits for the answer: the index of the chosen
    // button. Closing the box without a button (Esc) answers the "Cancel"
    // button when there is one, else the last button.
    virtual std::size_t run(const Alert& alert) = 0;
};

// The index that Esc or closing the box answers.
std::size_t dismissalIndex(const Alert& alert);

}  // namespace qv::ui
