// BounceArpControl: the ball surface of a bounce arpeggiator node. Sixteen
// columns with their note names, every ball drawn at its current height
// (between clock ticks placed by the host clock while the tool runs), and
// clicks turned into engine commands: add a ball, remove one, preview a
// column's note, or clear a column with Alt or Ctrl held. All state lives in
// the processor; the surface draws a snapshot copied under the processor's
// locks, so no lock is held while drawing. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::ui {
class Painter;
}

namespace qv {

class BounceArpProcessor;
class BounceArpSurfaceLayer;
class EngineThread;

// The surface's arithmetic, in surface coordinates (y down), for a surface
// W wide and H high.
namespace bouncearp {

inline constexpr int kColumns = 16;
inline constexpr int kMaxLane = 25;
inline constexpr double kStripHeight = 34;
inline constexpr double kBallRadius = 5;
inline constexpr double kLandedBallRadius = 6.5;
inline constexpr double kHitRadius = 9;

double stripTop(double height);    // s = max(H - 34, 0)
double areaHeight(double height);  // a = max(H - 34, 1)
double floorY(double height);      // s - 7
// The fraction of the current bounce in [0, 1): the stored tick, plus the
// part of a tick since the last clock while running (at most 0.98).
double ballPhase(std::int64_t lane, std::optional<std::int64_t> tick, bool running, std::uint64_t lastClockTime,
                 std::uint64_t clockInterval, std::uint64_t now);
ui::Point ballCenter(std::int64_t column, std::int64_t lane, double phase, double width, double height);
// The column a click at x lands in; columns are at least 1 point wide.
std::optional<int> columnAt(double x, double width);
// The lane of a click at y: 25 at the top of the area, 0 at the floor.
int laneAt(double y, double height);
// "C4" for 60.
std::string noteName(int note);

}  // namespace bouncearp

class BounceArpControl final : public NodeControl, public std::enable_shared_from_this<BounceArpControl> {
public:
    static constexpr double kHeight = 172;
    static constexpr double kSurfaceHeight = 164;
    static constexpr double kFrameInterval = 0.033;

    // Starts the animation at once when the processor already runs.
    static std::shared_ptr<BounceArpControl> make(std::shared_ptr<BounceArpProcessor> processor, UUID nodeID,
                                                  const std::shared_ptr<EngineThread>& engine);
    BounceArpControl(std::shared_ptr<BounceArpProcessor> processor, UUID nodeID,
                     const std::shared_ptr<EngineThread>& engine);
    ~BounceArpControl() override;

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    void updateRuntime(const CanvasRuntimeStore::NodeState& state) override;
    std::vector<NodeControlAccessibilityTextItem> accessibilityTextItems() const override;

    // A fresh snapshot into the surface, which is drawn again.
    void refresh();
    // The 33 ms refresh runs exactly while the processor runs.
    void updateAnimationTimer();
    bool isAnimating() const { return animationTimer_.has_value(); }

    // The drawing, the root's only sublayer.
    const std::shared_ptr<ui::Layer>& surfaceLayer() const { return surfaceLayer_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<BounceArpProcessor> processor_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    std::shared_ptr<ui::Layer> surfaceLayer_;
    BounceArpSurfaceLayer* surface_;  // the same layer
    std::optional<ui::Cancellable> animationTimer_;
};

}  // namespace qv
