// StepperControl: a whole-number setting with a caption and a cluster of
// three boxes, "−", the value and "+". The buttons step within the range;
// a press on the value opens an inline editor (a borderless line edit the
// owner places over the value box, see NativeViewPlacement.h) in which a
// number can be typed. Typed values are taken as typed, not snapped to the
// step. The value and each button can carry a MIDI-learn decoration.
//
// Editing: Return commits a valid value or keeps the editor open; losing the
// focus commits a valid value or falls back to the last good one; Escape
// keeps the line edit's default, except in an editor the keyboard opened,
// which it leaves unchanged. Teardown while editing commits nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quorvane/controls/NodeControl.h"

class QLineEdit;

namespace qv::ui {
class TextLayer;
}

namespace qv {

class MIDILearnDecorator;

struct StepperRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    bool contains(std::int64_t v) const { return v >= lower && v <= upper; }
    bool operator==(const StepperRange&) const = default;
};

class StepperControl final : public NodeControl,
                             public MIDILearnControllable,
                             public ValuePortHighlightable,
                             public NativeViewBackedControl,
                             public AccessibilityAdjustable,
                             public std::enable_shared_from_this<StepperControl> {
public:
    static constexpr double kHeight = 22;
    static constexpr double kButtonSize = 18;
    static constexpr double kValueWidth = 40;
    static constexpr double kMenuSlop = 4;  // a button's menu area grows this much

    static std::shared_ptr<StepperControl> make(std::string label, StepperRange range, std::int64_t value,
                                                std::int64_t step, std::string suffix, bool showPlus,
                                                std::function<void(std::int64_t)> onChange);
    StepperControl(std::string label, StepperRange range, std::int64_t value, std::int64_t step, std::string suffix,
                   bool showPlus, std::function<void(std::int64_t)> onChange);
    ~StepperControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    // A double click steps twice.
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    bool performAccessibilityActionAt(const std::string& identifier, ui::Point at) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    AccessibilityAdjustable* accessibilityAdjustable(const std::string& identifier) override;
    void teardown() override;

    // The keyboard's stepper: the value shown, a step either way, the editor.
    NodeControlAccessibilityValue accessibilityValue() const override;
    void accessibilityStep(int direction) override;
    void accessibilityBeginEditing(const std::string& typed, std::function<void()> closed) override;
    void accessibilitySetValue(double value) override;

    std::string midiLearnDisplayName() const override { return label_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::stepper; }
    MIDILearnRange midiLearnRange() const override;
    std::optional<std::string> midiLearnPortID() const override { return portID_; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override;
    void applyMIDILearnLiveValue(std::optional<double> value) override;
    void refreshMIDILearnState() override;
    void setValuePortHighlighted(bool highlighted) override;

    QWidget* nativeContainerView() const override;
    ui::Rect nativeViewFrame() const override { return valueFrame_; }
    void setNativeViewZoom(double zoom) override;
    void layoutNativeView() override;

    // The buttons' own decorations; they store no port id.
    void configureMinusMIDILearn(std::optional<MIDILearnDescriptor> descriptor);
    void configurePlusMIDILearn(std::optional<MIDILearnDescriptor> descriptor);

    // "+" for a positive value when showPlus, the decimal value, the suffix.
    std::string formatValue(std::int64_t value) const;
    // For owners that refresh the row: sets every value, reports nothing,
    // clamps nothing.
    void setValue(std::int64_t value);
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled) { isEnabled_ = enabled; }
    // Restyles the row after setEnabled.
    void applyEnabledState();

    // The typed text's value: blanks trimmed, the suffix (exact case) and one
    // leading "+" removed, then an optional "-" and ASCII digits that fit 64
    // bits. The range is the callers' to check.
    std::optional<std::int64_t> parseEnteredValue(std::string_view text) const;

    // The editing cycle; the line edit's events call these as well.
    void beginEditing();
    // Return: commits a valid value and ends editing, else keeps the editor
    // open. Answers whether the command was handled (only "insertNewline:").
    bool doCommandBySelector(std::string_view selector);
    void controlTextDidBeginEditing();
    void controlTextDidChange();
    void controlTextDidEndEditing();
    void commitEditing();
    // Escape in an editor the keyboard opened: the last good value stays and
    // the keyboard goes back; answers whether it was such an editor.
    bool cancelKeyboardEditing();
    void finishEditing();
    void restyleEditor();

    const std::string& label() const { return label_; }
    StepperRange range() const { return range_; }
    std::int64_t step() const { return step_; }
    std::int64_t currentValue() const { return currentValue_; }
    std::int64_t configValue() const { return configValue_; }
    std::int64_t lastGoodValue() const { return lastGoodValue_; }
    const std::string& suffix() const { return suffix_; }
    bool showPlus() const { return showPlus_; }
    bool isEditing() const { return isEditing_; }
    bool editorShowsInvalid() const;
    ui::Rect valueFrame() const { return valueFrame_; }
    ui::Rect minusFrame() const { return minusFrame_; }
    ui::Rect plusFrame() const { return plusFrame_; }
    QLineEdit* textField() const;
    const std::shared_ptr<MIDILearnDecorator>& midiLearnDecorator() const { return decorator_; }
    const std::shared_ptr<MIDILearnDecorator>& minusMIDILearnDecorator() const { return minusDecorator_; }
    const std::shared_ptr<MIDILearnDecorator>& plusMIDILearnDecorator() const { return plusDecorator_; }
    const std::shared_ptr<ui::Layer>& highlightLayer() const { return highlightLayer_; }
    const std::shared_ptr<ui::TextLayer>& labelLayer() const { return labelLayer_; }
    const std::shared_ptr<ui::Layer>& minusBgLayer() const { return minusBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& minusTextLayer() const { return minusTextLayer_; }
    const std::shared_ptr<ui::Layer>& valueBgLayer() const { return valueBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& valueTextLayer() const { return valueTextLayer_; }
    const std::shared_ptr<ui::Layer>& plusBgLayer() const { return plusBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& plusTextLayer() const { return plusTextLayer_; }

    struct Editor;  // the native views, in the source file

private:
    void updateValueTexts();
    void setValueText(const std::string& text);
    // Steps by `direction` (-1, +1) within the range; reports a change.
    void stepBy(int direction);
    void showEditorText(std::string text);
    void endEditingShowing(std::int64_t value);
    bool hasHostingView() const;
    std::string slug() const;

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> highlightLayer_;
    std::shared_ptr<ui::TextLayer> labelLayer_;
    std::shared_ptr<ui::Layer> minusBgLayer_;
    std::shared_ptr<ui::TextLayer> minusTextLayer_;
    std::shared_ptr<ui::Layer> valueBgLayer_;
    std::shared_ptr<ui::TextLayer> valueTextLayer_;
    std::shared_ptr<ui::Layer> plusBgLayer_;
    std::shared_ptr<ui::TextLayer> plusTextLayer_;
    std::unique_ptr<Editor> editor_;
    std::string label_;
    StepperRange range_;
    std::int64_t step_;
    std::int64_t currentValue_;
    std::int64_t configValue_;
    std::string suffix_;
    bool showPlus_;
    std::function<void(std::int64_t)> onChange_;
    std::shared_ptr<MIDILearnDecorator> decorator_;
    std::shared_ptr<MIDILearnDecorator> minusDecorator_;
    std::shared_ptr<MIDILearnDecorator> plusDecorator_;
    std::optional<std::string> portID_;
    bool isEditing_ = false;
    // Where an editor opened from the keyboard hands the keyboard back.
    std::function<void()> editorClosed_;
    std::int64_t lastGoodValue_;
    ui::Rect valueFrame_{};
    ui::Rect minusFrame_{};
    ui::Rect plusFrame_{};
    bool isEnabled_ = true;
    double zoom_ = 1;
    // The box width the value text's size was last fitted to.
    double fittedWidth_ = -1;
};

}  // namespace qv
