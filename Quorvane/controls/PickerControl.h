// PickerControl: a caption and a value box with the chosen option's title
// and a chevron. A press opens a pop-up of the options with a check mark on
// the current one and returns once it closed; a choice (also of the checked
// option) is stored and reported. A MIDI controller learned onto the picker
// selects an option by its index.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class MIDILearnDecorator;

class PickerControl final : public NodeControl, public MIDILearnControllable, public ValuePortHighlightable {
public:
    static constexpr double kHeight = 22;
    static constexpr const char* kOutOfRangeTitle = "\u2014";

    struct Option {
        std::string title;
        int tag = 0;  // the index in the list it was made from
        bool operator==(const Option&) const = default;
    };

    static std::shared_ptr<PickerControl> make(std::string label, const std::vector<std::string>& options,
                                               int selectedIndex, std::function<void(int)> onChange);
    PickerControl(std::string label, const std::vector<std::string>& options, int selectedIndex,
                  std::function<void(int)> onChange);
    ~PickerControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    void teardown() override;

    std::string midiLearnDisplayName() const override { return label_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::picker; }
    MIDILearnRange midiLearnRange() const override;
    std::optional<std::string> midiLearnPortID() const override { return portID_; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override;
    void applyMIDILearnLiveValue(std::optional<double> value) override;
    void refreshMIDILearnState() override;
    void setValuePortHighlighted(bool highlighted) override;

    // Replaces the options and both indexes; reports nothing.
    void setOptions(const std::vector<std::string>& options, int selectedIndex);
    // Opens the options menu and waits for it; false when the row is not in a view.
    bool popUpOptionsMenu();

    const std::string& label() const { return label_; }
    const std::vector<Option>& options() const { return options_; }
    int selectedIndex() const { return selectedIndex_; }
    int configIndex() const { return configIndex_; }
    const std::shared_ptr<MIDILearnDecorator>& midiLearnDecorator() const { return decorator_; }
    const std::shared_ptr<ui::Layer>& highlightLayer() const { return highlightLayer_; }
    const std::shared_ptr<ui::TextLayer>& labelLayer() const { return labelLayer_; }
    const std::shared_ptr<ui::TextLayer>& valueLayer() const { return valueLayer_; }
    const std::shared_ptr<ui::TextLayer>& chevronLayer() const { return chevronLayer_; }
    const std::shared_ptr<ui::Layer>& valueBgLayer() const { return valueBgLayer_; }

private:
    void updateValueText();
    std::string slug() const;

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> highlightLayer_;
    std::shared_ptr<ui::TextLayer> labelLayer_;
    std::shared_ptr<ui::TextLayer> valueLayer_;
    std::shared_ptr<ui::TextLayer> chevronLayer_;
    std::shared_ptr<ui::Layer> valueBgLayer_;
    std::string label_;
    std::vector<Option> options_;
    int selectedIndex_;
    int configIndex_;
    std::function<void(int)> onChange_;
    std::shared_ptr<MIDILearnDecorator> decorator_;
    std::optional<std::string> portID_;
};

}  // namespace qv
