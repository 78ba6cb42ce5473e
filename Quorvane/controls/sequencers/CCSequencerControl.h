// CCSequencerControl: the step editor of a CC sequencer node. Sixteen bars
// whose fill shows each step's value (0 to 127) with the value above and the
// step number below; the steps inside the length bright, the others dim, the
// step being played in the accent colour. A press or drag sets a step from
// the pointer's height and posts the configuration (and, for the step being
// played with "Send Changes" on, the value itself). Main thread only.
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

class CCSequencerProcessor;
class EngineThread;

// The bars' arithmetic for a row width.
namespace ccsequencer {

inline constexpr int kSteps = 16;
inline constexpr double kBarTop = 24;
inline constexpr double kBarHeight = 88;
inline constexpr double kGap = 3;

// D = max(8, floor((max(0, w - 20) - 45) / 16)).
double barWidth(double rowWidth);
// x of bar k: centred in the inner width, from 18.
double barX(double rowWidth, int k);
ui::Rect barFrame(double rowWidth, int k);
// The fill's height for a value: at least 3, 82 for 127.
double fillHeight(int value);
// The value at a height within a bar: 127 at its top, 0 at its bottom.
int valueAt(double y, ui::Rect bar);

}  // namespace ccsequencer

class CCSequencerControl final : public NodeControl {
public:
    static constexpr double kHeight = 136;

    static std::shared_ptr<CCSequencerControl> make(std::shared_ptr<CCSequencerProcessor> processor, UUID nodeID,
                                                    const std::shared_ptr<EngineThread>& engine);
    CCSequencerControl(std::shared_ptr<CCSequencerProcessor> processor, UUID nodeID,
                       const std::shared_ptr<EngineThread>& engine);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void mouseDragged(ui::Point at, ui::Rect frame) override;
    void mouseUp(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState& state) override;

    // The first bar whose frame, 3 wider on each side and 6 taller at top
    // and bottom, holds the point.
    std::optional<int> stepIndex(ui::Point at) const;
    void editStep(int step, ui::Point at);
    void syncStepsFromConfig();

    const std::vector<std::uint8_t>& localSteps() const { return localSteps_; }
    int currentStep() const { return currentStep_; }
    bool isRunning() const { return isRunning_; }
    std::optional<int> activeDragStep() const { return activeDragStep_; }
    const std::shared_ptr<ui::Layer>& backgroundLayer() const { return backgroundLayer_; }
    const std::vector<std::shared_ptr<ui::Layer>>& trackLayers() const { return trackLayers_; }
    const std::vector<std::shared_ptr<ui::Layer>>& fillLayers() const { return fillLayers_; }
    const std::vector<std::shared_ptr<ui::TextLayer>>& labelLayers() const { return labelLayers_; }
    const std::vector<std::shared_ptr<ui::TextLayer>>& valueLayers() const { return valueLayers_; }

private:
    void relayout();

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<CCSequencerProcessor> processor_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    std::shared_ptr<ui::Layer> backgroundLayer_;
    std::vector<std::shared_ptr<ui::Layer>> trackLayers_;
    std::vector<std::shared_ptr<ui::Layer>> fillLayers_;
    std::vector<std::shared_ptr<ui::TextLayer>> labelLayers_;
    std::vector<std::shared_ptr<ui::TextLayer>> valueLayers_;
    std::vector<std::uint8_t> localSteps_;
    int currentStep_ = 0;
    bool isRunning_ = false;
    std::optional<int> activeDragStep_;
};

}  // namespace qv
