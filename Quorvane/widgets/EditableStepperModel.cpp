/*
 * Turns typed text into a bounded 64-bit number and back, and decides when the bound value may
 * replace the field's text. Gaining focus copies the plain number into text_ and remembers the
 * value in lastGoodValue_; typing touches text_ alone. Return with good text, focus loss, Escape
 * or a step ends the edit: the binding is written first, then the text is rebuilt from it. During
 * that write isEditing_ is still true, so a change notification coming back into valueChanged()
 * returns at once.
 */
#include "Quorvane/widgets/EditableStepperModel.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace qv::widgets {
namespace {

bool isSpaceOrLineBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpaceOrLineBreak(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrLineBreak(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::int64_t> EditableStepperModel::parseInput(std::string_view text, std::string_view suffix) {
    text = trimmed(text);
    if (!suffix.empty() && text.ends_with(suffix)) text = trimmed(text.substr(0, text.size() - suffix.size()));
    // std::from_chars rejects a leading plus, so one is taken off here: "+-5" becomes -5, while
    // "++5" keeps its second plus and fails the digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // ^-?\d+$ with ASCII digits only.
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    // all_of is true for an empty range, so a lone "-" needs the separate empty test.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t n = 0;
    // Parses text, sign included, rather than digits: the lowest 64-bit value has no positive
    // counterpart to negate.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, 10);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;  // overflow
    return n;
}

std::string EditableStepperModel::displayText(std::int64_t value, std::string_view suffix, bool showPlus) {
    std::string s = showPlus && value > 0 ? "+" : "";
    s += std::to_string(value);
    s += suffix;
    return s;
}

EditableStepperModel::EditableStepperModel(ui::Binding<std::int64_t> value, Config config)
    : value_(std::move(value)), config_(std::move(config)) {}

std::string EditableStepperModel::display() const {
    return displayText(value_.get(), config_.suffix, config_.showPlus);
}

std::optional<std::int64_t> EditableStepperModel::acceptableInput() const {
    const auto n = parseInput(text_, config_.suffix);
    if (!n || *n < config_.lower || *n > config_.upper) return std::nullopt;
    return n;
}

void EditableStepperModel::syncText() {
    lastGoodValue_ = value_.get();
    text_ = display();
}

void EditableStepperModel::valueChanged() {
    // An outside change during an edit leaves lastGoodValue_ alone too: with 500 at focus and 2000
    // set from outside, bad text later writes 500 back.
    if (isEditing_) return;
    lastGoodValue_ = value_.get();
    text_ = display();
}

void EditableStepperModel::focusChanged(bool focused) {
    if (focused) {
        text_ = std::to_string(value_.get());
        lastGoodValue_ = value_.get();
        isEditing_ = true;
    } else if (isEditing_) {
        finishEdit();
    }
}

void EditableStepperModel::setText(std::string text) {
    text_ = std::move(text);
}

bool EditableStepperModel::submitEdit() {
    const auto n = acceptableInput();
    if (!n) return false;
    value_.set(*n);
    lastGoodValue_ = *n;
    // Called before the text is rebuilt, so display() reads the value as the callback left it.
    if (config_.onChange) config_.onChange();
    text_ = display();
    isEditing_ = false;
    return true;
}

void EditableStepperModel::finishEdit() {
    // After Return has committed, the focus loss that follows stops here, so onChange does not run
    // twice.
    if (!isEditing_) return;
    if (const auto n = acceptableInput()) {
        value_.set(*n);
        lastGoodValue_ = *n;
        if (config_.onChange) config_.onChange();
    } else {
        value_.set(lastGoodValue_);
    }
    text_ = display();
    isEditing_ = false;
}

void EditableStepperModel::cancelEdit() {
    if (!isEditing_) return;
    value_.set(lastGoodValue_);
    text_ = display();
    isEditing_ = false;
}

void EditableStepperModel::stepTo(std::int64_t proposed) {
    // Gives lower if the bounds are ever reversed, where std::clamp would be undefined.
    value_.set(std::max(config_.lower, std::min(config_.upper, proposed)));
    lastGoodValue_ = value_.get();
    text_ = display();
    isEditing_ = false;
    if (config_.onChange) config_.onChange();
}

std::int64_t EditableStepperModel::proposedStep(int direction) const {
    const std::int64_t v = value_.get();
    const std::int64_t s = config_.step;
    std::int64_t result = 0;
    const bool overflow =
        direction >= 0 ? __builtin_add_overflow(v, s, &result) : __builtin_sub_overflow(v, s, &result);
    if (!overflow) return result;
    // A negative step reverses the direction, so the side to saturate on depends on both signs.
    // The result is held to 64 bits only; stepTo() applies the configured range.
    const bool upward = (direction >= 0) == (s > 0);
    return upward ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace qv::widgets
