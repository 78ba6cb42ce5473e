// KeystrokeShortcutControl: the "KEY" row of the keystroke node. It shows the
// key the node types (layout box, shortcut text, the four modifier boxes
// Ctrl Alt Shift Super and "Rec") and edits it: the layout and each modifier switch with
// a click, "Rec" takes the next key pressed in the application. Each edit
// changes the key fields of the node's configuration as last set, so trigger
// and action fields edited elsewhere since the row was made stay as they
// are. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/processors/messages/KeystrokeProcessor.h"
#include "platform/base/UUID.h"

namespace qv::ui {
class TextLayer;
struct KeyEvent;
}  // namespace qv::ui

namespace qv {

class EngineThread;

// The name of a stored ANSI key code: the fixed names (Return, arrows, F
// keys, ...) first, then the layout's letters and signs (`layout` 1 AZERTY,
// anything else QWERTY); "" when neither knows the code.
std::string keystrokeKeyName(std::uint16_t keyCode, std::int64_t layout);
// "Ctrl+", "Alt+", "Shift+", "Super+" for the stored bits set (control,
// option, shift, command), in that order.
std::string keystrokeModifierSymbols(std::uint64_t flags);
// The stored bits for the modifier keys held in a key event of the kit,
// which gives Ctrl the command bit and Super the control bit.
std::uint64_t keystrokeModifiersOfKeys(std::uint64_t kitFlags);

class KeystrokeShortcutControl final : public NodeControl,
                                       public std::enable_shared_from_this<KeystrokeShortcutControl> {
public:
    static constexpr double kHeight = 46;

    struct ModifierBox {
        std::uint64_t flag;
        std::string symbol;
        std::shared_ptr<ui::Layer> background;
        std::shared_ptr<ui::TextLayer> text;
    };

    static std::shared_ptr<KeystrokeShortcutControl> make(const std::shared_ptr<KeystrokeProcessor>& processor,
                                                          const UUID& nodeID,
                                                          const std::shared_ptr<EngineThread>& engine);
    KeystrokeShortcutControl(const std::shared_ptr<KeystrokeProcessor>& processor, const UUID& nodeID,
                             const std::shared_ptr<EngineThread>& engine);
    ~KeystrokeShortcutControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void teardown() override { stopRecording(); }

    void updateDisplay();
    // Takes the next key-down of the application (one key).
    void startRecording();
    void stopRecording();
    bool isRecording() const { return isRecording_; }
    // What the recording monitor does with a key-down; answers whether the
    // key is swallowed. With the processor gone it stops recording and
    // passes the key on.
    bool recordKeyDown(const ui::KeyEvent& event);
    // Posts the row's key fields onto the configuration as last set;
    // answers whether a command was posted.
    bool postConfig();

    const KeystrokeProcessorConfig& uiConfig() const { return uiConfig_; }
    // The shortcut box's text: modifiers and key name, or "---".
    std::string shortcutText() const;
    const std::shared_ptr<ui::TextLayer>& titleLayer() const { return titleLayer_; }
    const std::shared_ptr<ui::Layer>& layoutBgLayer() const { return layoutBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& layoutValueLayer() const { return layoutValueLayer_; }
    const std::shared_ptr<ui::Layer>& shortcutBgLayer() const { return shortcutBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& shortcutValueLayer() const { return shortcutValueLayer_; }
    const std::shared_ptr<ui::Layer>& recordBgLayer() const { return recordBgLayer_; }
    const std::shared_ptr<ui::TextLayer>& recordValueLayer() const { return recordValueLayer_; }
    const std::array<ModifierBox, 4>& modifierLayers() const { return modifierLayers_; }

    struct Monitor;  // the application-wide key-down monitor, in the source file

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::TextLayer> titleLayer_;
    std::shared_ptr<ui::Layer> layoutBgLayer_;
    std::shared_ptr<ui::TextLayer> layoutValueLayer_;
    std::shared_ptr<ui::Layer> shortcutBgLayer_;
    std::shared_ptr<ui::TextLayer> shortcutValueLayer_;
    std::shared_ptr<ui::Layer> recordBgLayer_;
    std::shared_ptr<ui::TextLayer> recordValueLayer_;
    std::array<ModifierBox, 4> modifierLayers_;
    std::weak_ptr<KeystrokeProcessor> processor_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    KeystrokeProcessorConfig uiConfig_;
    bool isRecording_ = false;
    std::unique_ptr<Monitor> monitor_;
};

}  // namespace qv
