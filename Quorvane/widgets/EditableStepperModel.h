// The rules of the editable stepper, free of Qt: parsing what is typed, the
// text shown, and the showing/editing state machine over the bound value. The
// view (EditableStepper.h) feeds it focus, typing, Return, Escape, steps
// (its arrows and the keyboard's) and numbers set by assistive technology.
//
// Invariant: outside editing, text() is the display text of the value; during
// editing it is whatever was typed. Nothing invalid or out of range is ever
// written to the binding.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/core/Binding.h"

namespace qv::widgets {

class EditableStepperModel {
public:
    struct Config {
        std::int64_t lower = 0;  // the closed range, bounds included
        std::int64_t upper = 0;
        std::int64_t step = 1;
        std::string suffix;  // appended to the shown number; empty for none
        bool showPlus = false;
        std::function<void()> onChange;  // after a user change only
    };

    // Trims, drops `suffix` when the text ends with it (and trims again), drops
    // one leading "+", then wants an optional "-" and ASCII digits that fit in
    // 64 bits.
    static std::optional<std::int64_t> parseInput(std::string_view text, std::string_view suffix);
    // "+" for positive values when `showPlus`, the decimal value, the suffix.
    static std::string displayText(std::int64_t value, std::string_view suffix, bool showPlus);

    EditableStepperModel(ui::Binding<std::int64_t> value, Config config);

    // The control appeared.
    void syncText();
    // The bound value changed (by anyone, this control included).
    void valueChanged();
    // The field gained or lost the keyboard focus; losing it finishes an edit.
    void focusChanged(bool focused);
    // The user typed: the field's whole text.
    void setText(std::string text);
    // Return: commits acceptable text and returns true (the field should then
    // give up the focus); otherwise changes nothing and returns false.
    bool submitEdit();
    // Commits acceptable text, or writes back the last good value.
    void finishEdit();
    // Escape: the typed text is dropped and the last good value written
    // back, as leaving with bad text does (no onChange).
    void cancelEdit();
    // An arrow click proposed this value; it is clamped into the range.
    void stepTo(std::int64_t proposed);
    // The value an arrow click proposes: one step up (+1) or down (-1),
    // saturating rather than overflowing.
    std::int64_t proposedStep(int direction) const;

    const std::string& text() const { return text_; }
    bool isEditing() const { return isEditing_; }
    std::int64_t lastGoodValue() const { return lastGoodValue_; }
    std::int64_t value() const { return value_.get(); }
    const Config& config() const { return config_; }
    // The typed number when it parses and lies in the range.
    std::optional<std::int64_t> acceptableInput() const;
    // The field shows red text: editing, and the text is not acceptable.
    bool showsInvalid() const { return isEditing_ && !acceptableInput(); }

private:
    std::string display() const;

    ui::Binding<std::int64_t> value_;
    Config config_;
    std::string text_;
    bool isEditing_ = false;
    std::int64_t lastGoodValue_ = 0;
};

}  // namespace qv::widgets
