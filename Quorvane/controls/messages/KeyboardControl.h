// KeyboardControl: the two-octave piano (notes 60 to 83) drawn inside the
// keyboard node. A press plays its key, a drag plays a legato line (the old
// note ends before the next begins), a release ends the note; every note-on
// and note-off goes to the engine as setKeyboardNote and the processor adds
// its channel, velocity and octave there. At most one note sounds from the
// control; tearing the row down ends it, so a rebuilt panel leaves no note
// hanging. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class EngineThread;
class KeyboardProcessor;

class KeyboardControl final : public NodeControl {
public:
    static constexpr double kHeight = 98;
    static constexpr double kKeyHeight = 66;
    static constexpr double kBlackKeyHeight = 40.92;  // 62 % of the key height
    static constexpr std::uint8_t kLowestNote = 60;
    static constexpr int kKeyCount = 24;
    static constexpr int kWhiteKeyCount = 14;

    struct KeyDef {
        std::uint8_t note = 0;
        bool isBlack = false;
        int whiteIndex = 0;                 // white keys with a lower note
        std::optional<double> blackOffset;  // black keys: centre, in white-key widths
        bool operator==(const KeyDef&) const = default;
    };

    static std::shared_ptr<KeyboardControl> make(std::shared_ptr<KeyboardProcessor> processor, const UUID& nodeID,
                                                 const std::shared_ptr<EngineThread>& engine);
    KeyboardControl(std::shared_ptr<KeyboardProcessor> processor, const UUID& nodeID,
                    const std::shared_ptr<EngineThread>& engine);
    ~KeyboardControl() override;

    // The 24 keys in note order.
    static std::vector<KeyDef> keyDefs();

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void mouseDragged(ui::Point to, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    // Ends a held note.
    void teardown() override;

    std::optional<std::uint8_t> activeNote() const { return activeNote_; }
    // The key under a point of the keyboard area (its origin at the area's),
    // black keys first.
    std::optional<std::uint8_t> noteAt(ui::Point inKeyboard) const;
    const std::shared_ptr<ui::Layer>& keyboardLayer() const { return keyboardLayer_; }
    const std::shared_ptr<ui::Layer>& keyLayer(int index) const {
        return keys_.at(static_cast<std::size_t>(index)).layer;
    }
    const std::shared_ptr<ui::TextLayer>& subtitleLayer() const { return subtitleLayer_; }

private:
    struct KeyChrome {
        KeyDef def;
        std::shared_ptr<ui::Layer> layer;
    };

    void updateSubtitle();
    // Answers whether anything changed.
    bool setActiveNote(std::optional<std::uint8_t> note);
    void post(std::uint8_t note, bool on);
    void applyKeyColors();

    std::shared_ptr<ui::Layer> layer_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    std::shared_ptr<KeyboardProcessor> processor_;
    std::shared_ptr<ui::TextLayer> titleLayer_;
    std::shared_ptr<ui::TextLayer> subtitleLayer_;
    std::shared_ptr<ui::Layer> keyboardLayer_;
    std::shared_ptr<ui::Layer> topRuleLayer_;
    std::vector<KeyChrome> keys_;
    std::optional<std::uint8_t> activeNote_;
    double currentWidth_ = 0;
};

}  // namespace qv
