/*
 * Maps ball positions to points and back, draws the result, and turns clicks into engine commands.
 * Data flows one way: refresh copies a snapshot out of the processor into the surface layer, and
 * the layer draws from that copy alone. Drawing and hit testing both go through ballPhase and
 * ballCenter, so a change to the geometry there moves the picture and the click targets together.
 * A click changes no ball here; it posts a command and then refreshes. The frame timer exists only
 * to repeat refresh, and it needs a control already owned by a shared pointer.
 */
#include "Quorvane/controls/sequencers/BounceArpControl.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "QuorvaneCore/ChordData.h"
#include "platform/clock/HostClock.h"
#include "platform/ui/Painter.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Events.h"

namespace qv {

namespace bouncearp {

double stripTop(double height) {
    return std::max(height - kStripHeight, 0.0);
}

// Never below 1, unlike stripTop, so laneAt and ballCenter keep a usable height on a tiny surface.
// At the normal 164 both give 130.
double areaHeight(double height) {
    return std::max(height - kStripHeight, 1.0);
}

double floorY(double height) {
    return stripTop(height) - 7;
}

double ballPhase(std::int64_t lane, std::optional<std::int64_t> tick, bool running, std::uint64_t lastClockTime,
                 std::uint64_t clockInterval, std::uint64_t now) {
    // Stored lanes are clamped before the period is asked for, and the tick is then held to 0
    // through period - 1. The inner max keeps the clamp's bounds in order if the period is 0. A
    // ball without a tick starts at 0.
    const std::int64_t period = BounceArpProcessor::lanePeriod(std::clamp<std::int64_t>(lane, 0, kMaxLane));
    double t =
        tick ? static_cast<double>(std::clamp<std::int64_t>(*tick, 0, std::max<std::int64_t>(period - 1, 0))) : 0.0;
    // A zero time means no clock to measure from, and a zero interval would divide by zero below.
    if (running && lastClockTime != 0 && clockInterval != 0) {
        // A clock older than now by a negative amount (a time stamp from
        // ahead) counts as no progress.
        const double since = now > lastClockTime ? static_cast<double>(now - lastClockTime) : 0.0;
        // The cap holds a ball just short of its next tick when the clock is late. With a period
        // of 8, tick 3 and half an interval gone, t is 3.5 and the phase 3.5 / 8 = 0.4375.
        t += std::min(since / static_cast<double>(clockInterval), 0.98);
    }
    // A period under 2 counts as 1. The tick is then 0, so the phase is just the part of a tick
    // since the last clock.
    const double p = period >= 2 ? static_cast<double>(period) : 1.0;
    return std::fmod(t, p) / p;
}

ui::Point ballCenter(std::int64_t column, std::int64_t lane, double phase, double width, double height) {
    const double c = width / kColumns;
    const double a = areaHeight(height);
    const double yf = floorY(height);
    const double l = static_cast<double>(std::clamp<std::int64_t>(lane, 0, kMaxLane));
    // Higher lanes get a higher apex, which is a smaller y. At height 164, a is 130 and the floor
    // 123: lane 25 peaks at 125 - 115 = 10, while lane 0 gives 125, below the floor, so its rise
    // is cut to 0 and the ball rests.
    const double apex = a - 5 - (l / kMaxLane) * std::max(a - 15, 1.0);
    const double rise = std::max(yf - apex, 0.0);
    // The sine is 0 at phase 0 and 1 at phase 0.5, so a ball leaves the floor, peaks halfway and
    // comes back down.
    return {(static_cast<double>(column) + 0.5) * c, yf - rise * std::sin(std::numbers::pi * phase)};
}

std::optional<int> columnAt(double x, double width) {
    // Written as a negated comparison so that a NaN width is turned away too.
    if (!(width > 0)) return std::nullopt;
    const double k = std::floor(x / std::max(width / kColumns, 1.0));
    // Tested while still a double, because converting NaN or an out-of-range value to int is
    // undefined. At width 320 a column is 20 wide, so x = 45 gives 2.25 and column 2.
    if (!(k >= 0 && k <= kColumns - 1)) return std::nullopt;
    return static_cast<int>(k);
}

int laneAt(double y, double height) {
    const double a = areaHeight(height);
    // The fraction runs down from the top and is clamped, so points outside the area take the
    // nearest end lane. At height 164, y = 65 gives 0.5, then 12.5, which rounds to lane 13.
    const double f = std::clamp(a <= 1 ? y : y / a, 0.0, 1.0);
    return static_cast<int>(std::clamp(std::round((1 - f) * kMaxLane), 0.0, static_cast<double>(kMaxLane)));
}

std::string noteName(int note) {
    return ChordData::noteName(note);
}

}  // namespace bouncearp

namespace {

ui::Color gray(double level, double alpha = 1) {
    return ui::Color::rgb(level, level, level, alpha);
}

// Hue, saturation and brightness in 0...1 as a colour.
ui::Color hsb(double h, double s, double v, double alpha) {
    // The hue circle is cut into six sectors; fmod wraps a hue of 1 back to 0.
    const double hh = std::fmod(h, 1.0) * 6;
    const int sector = static_cast<int>(std::floor(hh)) % 6;
    const double f = hh - std::floor(hh);
    // p is the lowest channel, q falls across a sector and t rises across it. Hue 0.5 lands at the
    // start of sector 3 with f = 0, so q equals v and the colour is a cyan.
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (sector) {
        case 0:
            return ui::Color::rgb(v, t, p, alpha);
        case 1:
            return ui::Color::rgb(q, v, p, alpha);
        case 2:
            return ui::Color::rgb(p, v, t, alpha);
        case 3:
            return ui::Color::rgb(p, q, v, alpha);
        case 4:
            return ui::Color::rgb(t, p, v, alpha);
        default:
            return ui::Color::rgb(v, p, q, alpha);
    }
}

// An empty result is passed straight to ballPhase, which reads it as tick 0.
std::optional<std::int64_t> tickOf(const BounceArpSnapshot& s, const UUID& id) {
    const auto it = s.tickByBallID.find(id);
    if (it == s.tickByBallID.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// The drawing, from the snapshot it was last given.
class BounceArpSurfaceLayer final : public ui::Layer {
public:
    static std::shared_ptr<BounceArpSurfaceLayer> make() {
        // The constructor is private, so std::make_shared could not call it.
        return std::shared_ptr<BounceArpSurfaceLayer>(new BounceArpSurfaceLayer());
    }
    const char* typeName() const override { return "BounceArpSurfaceLayer"; }
    bool drawsRetainedContent() const override { return true; }

    const BounceArpSnapshot& snapshot() const { return snapshot_; }
    // Replacing the snapshot and asking for a redraw belong together; without the second the old
    // picture would stay.
    void setSnapshot(BounceArpSnapshot snapshot) {
        snapshot_ = std::move(snapshot);
        setNeedsDisplay();
    }

    void drawContents(ui::Painter& painter) const;

protected:
    void draw(ui::Painter& painter, bool flippedContext) const override {
        withUprightContent(painter, flippedContext, [&] { drawContents(painter); });
    }

private:
    BounceArpSurfaceLayer() {
        setName("surface");
        setBackgroundColor(gray(0.095, 0.96));
        setCornerRadius(7);
        setMasksToBounds(true);
        setBorderWidth(0.5);
        setBorderColor(ui::Color::white(0.08));
    }
    BounceArpSnapshot snapshot_;
};

void BounceArpSurfaceLayer::drawContents(ui::Painter& painter) const {
    using namespace bouncearp;
    const double w = bounds().size.width;
    const double h = bounds().size.height;
    const double c = w / kColumns;
    const double s = stripTop(h);
    const auto& snap = snapshot_;
    // Built once: the label look never changes.
    static const ui::Font labelFont = ui::Font::monospaced(8, ui::FontWeight::medium);
    static const ui::Color labelColor = gray(0.72);
    static const ui::TextOptions labelOptions{ui::TextAlignment::center, ui::Truncation::none, false, true};

    painter.save();
    painter.fillRect({{0, 0}, {w, h}}, gray(0.095, 0.96));
    const ui::Color accent = ui::Theme::accent();
    for (int k = 0; k < kColumns; ++k) {
        const ui::Color fill =
            k == snap.lastHitColumn ? accent.withAlpha(0.08) : ui::Color::white(k % 2 == 0 ? 0.018 : 0.028);
        // The inset of 1 on each side leaves a 2 point gap between neighbouring columns.
        painter.fillRect({{k * c + 1, 0}, {std::max(c - 2, 1.0), h}}, fill);
    }
    // Painted after the columns, which run the full height, so the strip covers their lower ends.
    painter.fillRect({{0, s}, {w, kStripHeight}}, gray(0.075));
    ui::StrokeStyle line;
    line.color = ui::Color::white(0.08);
    line.width = 0.5;
    painter.strokeLine({0, s}, {w, s}, line);
    for (int k = 0; k < kColumns; ++k) {
        const int note = BounceArpProcessor::pitchForColumn(k, snap.config.baseNote, snap.config.scaleIndex);
        painter.drawText(noteName(note), {{k * c, s}, {c, kStripHeight}}, labelFont, labelColor, labelOptions);
    }
    // Read once, so that all balls in a frame are placed for the same moment.
    const std::uint64_t now = clock::hostTimeNow();
    ui::StrokeStyle ring;
    ring.color = ui::Color::white(0.36);
    ring.width = 0.75;
    for (const auto& ball : snap.config.balls) {
        const double phase = ballPhase(ball.lane, tickOf(snap, ball.id), snap.isRunning, snap.lastClockMachTime,
                                       snap.estimatedClockIntervalMach, now);
        const ui::Point centre = ballCenter(ball.column, ball.lane, phase, w, h);
        // A ball is drawn larger in the first 6 percent of its bounce. With a period of 8 ticks
        // that is the first 0.48 of a tick.
        const double r = snap.isRunning && phase < 0.06 ? kLandedBallRadius : kBallRadius;
        const ui::Rect oval{{centre.x - r, centre.y - r}, {2 * r, 2 * r}};
        // The hue depends on column and lane alone, so a ball keeps its colour as it moves. Column
        // 2, lane 5 gives 74 + 55 = 129 degrees. Adding 360 and taking the remainder again brings
        // a negative result into range: -37 becomes 323.
        const auto hue = static_cast<double>(((37 * ball.column + 11 * ball.lane) % 360 + 360) % 360) / 360;
        const auto path = ui::Path::ellipse(oval);
        painter.fillPath(path, hsb(hue, 0.68, 0.95, snap.isRunning ? 0.95 : 0.68));
        painter.strokePath(path, ring);
    }
    painter.restore();
}

std::shared_ptr<BounceArpControl> BounceArpControl::make(std::shared_ptr<BounceArpProcessor> processor, UUID nodeID,
                                                         const std::shared_ptr<EngineThread>& engine) {
    auto control = std::make_shared<BounceArpControl>(std::move(processor), nodeID, engine);
    // Must wait until the shared pointer exists: the timer captures weak_from_this, which is still
    // empty inside the constructor, and its callback would then never reach the control.
    control->updateAnimationTimer();
    return control;
}

BounceArpControl::BounceArpControl(std::shared_ptr<BounceArpProcessor> processor, UUID nodeID,
                                   const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("BounceArpControl")),
      processor_(std::move(processor)),
      nodeID_(nodeID),
      engine_(engine) {
    auto surface = BounceArpSurfaceLayer::make();
    // The typed pointer is taken before the move and owns nothing; it is valid as long as
    // surfaceLayer_ holds the layer.
    surface_ = surface.get();
    surfaceLayer_ = std::move(surface);
    layer_->addSublayer(surfaceLayer_);
}

BounceArpControl::~BounceArpControl() {
    // The callback holds only a weak pointer, so a running timer does not keep the control alive
    // and this can be reached with the timer still set.
    if (animationTimer_) animationTimer_->cancel();
}

void BounceArpControl::layout(double y, double width) {
    layer_->setFrame(controls::rect(0, y, width, kHeight));
    surfaceLayer_->setFrame(controls::rect(8, 4, std::max(width - 16, 0.0), kSurfaceHeight));
    refresh();
}

void BounceArpControl::refresh() {
    if (processor_) surface_->setSnapshot(processor_->snapshot());
}

void BounceArpControl::updateAnimationTimer() {
    const bool running = processor_ && processor_->snapshot().isRunning;
    if (running) {
        // Keeps the timer already running, so repeated runtime updates do not stack up timers.
        if (animationTimer_) return;
        std::weak_ptr<BounceArpControl> weak = weak_from_this();
        animationTimer_ = nodeControlScheduler().repeating(kFrameInterval, [weak] {
            if (auto self = weak.lock()) self->refresh();
        });
    } else if (animationTimer_) {
        animationTimer_->cancel();
        // Emptied as well as cancelled, because isAnimating and the check above go by whether a
        // value is present.
        animationTimer_.reset();
    }
}

// The state passed in is not read; the call only prompts a new look at the processor. Refreshing
// here also shows the stopped state, after which no timer tick would.
void BounceArpControl::updateRuntime(const CanvasRuntimeStore::NodeState&) {
    refresh();
    updateAnimationTimer();
}

// Tests balls first, then the note strip, then the area above it. False means the click missed the
// surface; any click inside it is consumed, even when nothing can be done with it.
bool BounceArpControl::mouseDown(ui::Point at, ui::Rect) {
    using namespace bouncearp;
    const ui::Rect frame = surfaceLayer_->frame();
    if (!frame.contains(at)) return false;
    const ui::Point p{at.x - frame.minX(), at.y - frame.minY()};
    const double w = frame.size.width;
    const double h = frame.size.height;
    if (!processor_) return true;
    // Taken anew instead of from the layer, so balls are tested where they are now, not where the
    // last frame drew them.
    const auto snap = processor_->snapshot();
    const auto engine = engine_.lock();
    const std::uint64_t now = clock::hostTimeNow();

    // The last ball drawn is on top, so it is the one hit.
    for (auto it = snap.config.balls.rbegin(); it != snap.config.balls.rend(); ++it) {
        const double phase = ballPhase(it->lane, tickOf(snap, it->id), snap.isRunning, snap.lastClockMachTime,
                                       snap.estimatedClockIntervalMach, now);
        const ui::Point centre = ballCenter(it->column, it->lane, phase, w, h);
        const double dx = p.x - centre.x, dy = p.y - centre.y;
        // The hit radius of 9 is wider than the drawn 5 or 6.5. At height 164 a ball on the floor
        // at y = 123 reaches to 132, two points into the strip, and there removing it wins over
        // the preview.
        if (dx * dx + dy * dy <= kHitRadius * kHitRadius) {
            if (engine) postEngineCommand(EngineCommand(EngineCommand::RemoveBounceArpBall{nodeID_, it->id}), engine);
            refresh();
            return true;
        }
    }
    const double s = stripTop(h);
    if (p.y >= s && p.y < s + kStripHeight) {
        const auto column = columnAt(p.x, w);
        if (!column) return true;
        const std::uint64_t flags = ui::currentModifierFlags();
        if (engine) {
            if (flags & (ui::modifier::option | ui::modifier::command))
                postEngineCommand(EngineCommand(EngineCommand::ClearBounceArpColumn{nodeID_, *column}), engine);
            else
                postEngineCommand(EngineCommand(EngineCommand::PreviewBounceArpColumn{nodeID_, *column}), engine);
        }
        refresh();
        return true;
    }
    if (p.y >= 0 && p.y < areaHeight(h)) {
        const auto column = columnAt(p.x, w);
        if (!column) return true;
        const int lane = laneAt(p.y, h);
        if (engine) postEngineCommand(EngineCommand(EngineCommand::AddBounceArpBall{nodeID_, *column, lane}), engine);
        refresh();
    }
    return true;
}

std::vector<NodeControlAccessibilityTextItem> BounceArpControl::accessibilityTextItems() const {
    const std::size_t balls = processor_ ? processor_->snapshot().config.balls.size() : 0;
    return {{"bounce-arp-surface", surfaceLayer_->frame(), "Bounce Arp surface, " + std::to_string(balls) + " balls"}};
}

}  // namespace qv
