// ActionButtonControl: the one-line push button of a node panel, titled or
// showing a symbol in the title colour. The action runs at mouse-down; the
// pressed look flashes for 0.12 s. The enabled condition is asked anew at
// every layout, press and accessibility action. Can be MIDI-learned.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/controls/NodeControl.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class MIDILearnDecorator;

class ActionButtonControl final : public NodeControl,
                                  public MIDILearnControllable,
                                  public ValuePortHighlightable,
                                  public PressFeedbackControllable,
                                  public std::enable_shared_from_this<ActionButtonControl> {
public:
    static constexpr double kHeight = 28;
    static constexpr double kFlashDuration = 0.12;

    struct Options {
        std::string title;
        std::optional<std::string> symbolName;
        std::string midiLearnTitleText;
        std::string accessibilityLabelText;
        std::optional<std::string> accessibilityIdentifierText;
        ui::Color accent;
        std::function<bool()> isEnabledProvider;  // empty: always enabled
        std::function<void()> action;
        // Both set: the title follows the node's running state as the engine
        // reports it (display value "isRunning" at least 0.5), not the state
        // at build time; `title` is the one it starts with.
        std::optional<std::string> stoppedTitle;
        std::optional<std::string> runningTitle;
    };

    static std::shared_ptr<ActionButtonControl> make(Options options);
    explicit ActionButtonControl(Options options);
    ~ActionButtonControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void hover(ui::Point at, ui::Rect frame) override;
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    std::shared_ptr<ui::Menu> accessibilityMenu(const std::string& identifier) override;
    void teardown() override;
    void updateRuntime(const CanvasRuntimeStore::NodeState& runtime) override;

    std::string midiLearnDisplayName() const override { return options_.midiLearnTitleText; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::button; }
    MIDILearnRange midiLearnRange() const override { return {0, 1}; }
    std::optional<std::string> midiLearnPortID() const override { return portID_; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override;
    void applyMIDILearnLiveValue(std::optional<double>) override {}  // a button shows no live value
    void refreshMIDILearnState() override;
    void setValuePortHighlighted(bool highlighted) override;
    void setPressed(bool pressed) override;

    // Pressed look now, released 0.12 s later unless the button went meanwhile.
    void flashPress();
    std::shared_ptr<ui::Menu> midiLearnMenu();
    // The explicit identifier, else "button-" and the title's slug.
    std::string buttonIdentifier() const;

    const Options& options() const { return options_; }
    bool isPressed() const { return pressed_; }
    bool isEnabled() const;
    ui::Color titleColor() const;
    const std::shared_ptr<MIDILearnDecorator>& midiLearnDecorator() const { return decorator_; }
    const std::shared_ptr<ui::Layer>& highlightLayer() const { return highlightLayer_; }
    const std::shared_ptr<ui::Layer>& backgroundLayer() const { return backgroundLayer_; }
    const std::shared_ptr<ui::TextLayer>& textLayer() const { return textLayer_; }
    const std::shared_ptr<ui::Layer>& symbolLayer() const { return symbolLayer_; }

private:
    void applyColors();
    void press();

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> highlightLayer_;
    std::shared_ptr<ui::Layer> backgroundLayer_;
    std::shared_ptr<ui::TextLayer> textLayer_;
    std::shared_ptr<ui::Layer> symbolLayer_;
    Options options_;
    std::shared_ptr<MIDILearnDecorator> decorator_;
    std::optional<std::string> portID_;
    bool pressed_ = false;
};

}  // namespace qv
