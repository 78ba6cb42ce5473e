// SliderControl: one row with a caption, the formatted value and a thin track
// below both. A press on the track sets the value at the pointer, a drag
// follows the pointer anywhere; values snap to the step (a grid anchored at
// 0) and stay in the range. Every accepted press and every drag event is
// reported, also when the value did not change. Live MIDI-learn values show
// unchanged and are not reported.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class MIDILearnDecorator;

class SliderControl final : public NodeControl, public MIDILearnControllable, public ValuePortHighlightable {
public:
    static constexpr double kHeight = 28;
    static constexpr double kTrackInsetX = 4;  // beyond the row's 8-point margin
    static constexpr double kTrackHeight = 6;
    static constexpr double kHitSlopY = 6;  // the track's hit area grows this much above and below

    static std::shared_ptr<SliderControl> make(std::string label, MIDILearnRange range, double value, double step,
                                               std::string formatString, std::function<void(double)> onChange);
    SliderControl(std::string label, MIDILearnRange range, double value, double step, std::string formatString,
                  std::function<void(double)> onChange);
    ~SliderControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    bool performAccessibilityActionAt(const std::string& identifier, ui::Point at) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    void teardown() override;

    std::string midiLearnDisplayName() const override { return label_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::picker; }
    MIDILearnRange midiLearnRange() const override { return range_; }
    std::optional<std::string> midiLearnPortID() const override { return portID_; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override;
    void applyMIDILearnLiveValue(std::optional<double> value) override;
    void refreshMIDILearnState() override;
    void setValuePortHighlighted(bool highlighted) override;

    // The value at a pointer x of the row.
    void setValueFromX(double x);
    // printf-style text of one floating-point value: "%f" or "%.Nf" takes the
    // value, "%%" is a percent sign, everything else is copied as it stands.
    static std::string formatValue(const std::string& format, double value);
    // A value that means something other than its number ("Any" controller,
    // "Off") shows that word instead.
    void setValueWord(double value, std::string word);

    const std::string& label() const { return label_; }
    MIDILearnRange range() const { return range_; }
    double step() const { return step_; }
    double currentValue() const { return currentValue_; }
    double configValue() const { return configValue_; }
    const std::string& formatString() const { return formatString_; }
    // The creator's change handler, for owners that report a value themselves.
    const std::function<void(double)>& onChange() const { return onChange_; }
    const std::shared_ptr<MIDILearnDecorator>& midiLearnDecorator() const { return decorator_; }
    const std::shared_ptr<ui::Layer>& highlightLayer() const { return highlightLayer_; }
    const std::shared_ptr<ui::TextLayer>& labelLayer() const { return labelLayer_; }
    const std::shared_ptr<ui::Layer>& trackLayer() const { return trackLayer_; }
    const std::shared_ptr<ui::Layer>& fillLayer() const { return fillLayer_; }
    const std::shared_ptr<ui::TextLayer>& valueLayer() const { return valueLayer_; }

private:
    ui::Rect hitRect() const;
    void updateFill();
    void updateValueText();
    std::string slug() const;

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> highlightLayer_;
    std::shared_ptr<ui::TextLayer> labelLayer_;
    std::shared_ptr<ui::Layer> trackLayer_;
    std::shared_ptr<ui::Layer> fillLayer_;
    std::shared_ptr<ui::TextLayer> valueLayer_;
    std::string label_;
    MIDILearnRange range_;
    double step_;
    std::string formatString_;
    double currentValue_;
    double configValue_;
    std::function<void(double)> onChange_;
    std::shared_ptr<MIDILearnDecorator> decorator_;
    std::optional<std::string> portID_;
    std::optional<std::pair<double, std::string>> valueWord_;
};

}  // namespace qv
