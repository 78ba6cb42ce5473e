/*
 * Shows a sequencer's step values as a row of bars and lets the user set them by pressing and
 * dragging. The control works from its own copy of the steps, which layout first brings up to date
 * with the configuration as last set and then writes into four layers per step. An edit changes
 * that copy, posts the same change to the configuration and lays out again. Hit testing reads the
 * track layers' frames, so a press finds a step only after layout has placed them. Runtime updates
 * move the highlight and lay out only on a change.
 */
#include "Quorvane/controls/sequencers/CCSequencerControl.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace ccsequencer {

double barWidth(double rowWidth) {
    const double inner = std::max(0.0, rowWidth - 20);
    // The 45 points held back here are counted again in barX's row width, so the two must change
    // together. Bars never go below 8 points; a narrow row overflows instead.
    return std::max(8.0, std::floor((inner - 45) / kSteps));
}

double barX(double rowWidth, int k) {
    const double inner = std::max(0.0, rowWidth - 20);
    const double d = barWidth(rowWidth);
    // Centres the row by halving the room left over. When the row is wider than inner, the outer
    // max keeps it starting at 18.
    const double x0 = std::max(0.0, std::floor((inner - (kSteps * d + 45)) / 2)) + 18;
    return x0 + k * (d + kGap);
}

ui::Rect barFrame(double rowWidth, int k) {
    return {{barX(rowWidth, k), kBarTop}, {barWidth(rowWidth), kBarHeight}};
}

double fillHeight(int value) {
    // Full scale is 82 points: 127 gives 82 and 64 gives 41. The minimum of 3 keeps a sliver
    // visible at value 0.
    return std::max(3.0, std::floor(value / 127.0 * 82));
}

int valueAt(double y, ui::Rect bar) {
    const double t = bar.minY(), b = bar.maxY();
    // Clamping first lets a drag run past the bar and stay at 127 above it or 0 below it.
    const double clamped = std::clamp(y, t, b);
    // Turned over because y grows downward. A point three quarters of the way up gives 0.75 * 127
    // = 95.25, so 95. The max avoids a division by zero on a bar without height.
    return static_cast<int>(safe::roundInto((1 - (clamped - t) / std::max(1.0, bar.size.height)) * 127, 0, 127, 0));
}

}  // namespace ccsequencer

namespace {

// Made once: the texts' whites.
const ui::Color& valueWhite() {
    static const ui::Color c = ui::Color::white(0.88);
    return c;
}
const ui::Color& currentLabelWhite() {
    static const ui::Color c = ui::Color::white(0.68);
    return c;
}
const ui::Color& labelWhite() {
    static const ui::Color c = ui::Color::white(0.42);
    return c;
}

std::shared_ptr<ui::TextLayer> stepText(const char* name, ui::FontWeight weight, ui::Color color) {
    auto text = ui::TextLayer::make();
    text->setName(name);
    // Digits of equal width keep a centred number from shifting as its value changes.
    text->setFont(ui::Font::monospacedDigit(8, weight));
    text->setAlignment(ui::TextAlignment::center);
    text->setForegroundColor(color);
    return text;
}

// A stored length of 0 still counts the first step as inside.
std::int64_t effectiveLength(std::int64_t length) {
    return std::clamp<std::int64_t>(length, 1, ccsequencer::kSteps);
}

}  // namespace

std::shared_ptr<CCSequencerControl> CCSequencerControl::make(std::shared_ptr<CCSequencerProcessor> processor,
                                                             UUID nodeID, const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<CCSequencerControl>(std::move(processor), nodeID, engine);
}

CCSequencerControl::CCSequencerControl(std::shared_ptr<CCSequencerProcessor> processor, UUID nodeID,
                                       const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("CCSequencerControl")),
      processor_(std::move(processor)),
      nodeID_(nodeID),
      engine_(engine),
      backgroundLayer_(controls::makeLayer("background")) {
    if (processor_) {
        localSteps_ = configurationAsLastSet(*processor_, nodeID_).steps;
        // Clamped before narrowing, so a huge index cannot wrap round onto a real step. An index
        // outside the row simply highlights no bar.
        currentStep_ = static_cast<int>(std::clamp<std::int64_t>(processor_->currentStepIndex(), INT_MIN, INT_MAX));
    }
    backgroundLayer_->setCornerRadius(7);
    backgroundLayer_->setBorderWidth(0.5);
    backgroundLayer_->setBackgroundColor(ui::Color::white(0.035));
    backgroundLayer_->setBorderColor(ui::Color::white(0.09));
    layer_->addSublayer(backgroundLayer_);
    for (int k = 0; k < ccsequencer::kSteps; ++k) {
        auto track = controls::makeLayer("track");
        track->setCornerRadius(4);
        track->setBorderWidth(1);
        track->setBorderColor(ui::Color::white(0.07));
        track->setBackgroundColor(ui::Color::white(0.055));
        layer_->addSublayer(track);
        auto fill = controls::makeLayer("fill");
        fill->setCornerRadius(3);
        // The fill sits inside the track, so its frame is in track coordinates and the track's
        // opacity dims it too. Value and label hang on the root and keep full opacity.
        track->addSublayer(fill);
        auto value = stepText("value", ui::FontWeight::medium, ui::Color::white(0.68));
        layer_->addSublayer(value);
        auto label = stepText("step", ui::FontWeight::regular, labelWhite());
        // Set only here; layout moves and recolours the label but leaves its number alone.
        label->setString(std::to_string(k + 1));
        layer_->addSublayer(label);
        // Moved last, since the pointers are still needed above. The four lists grow together, so
        // one index reaches all layers of a step.
        trackLayers_.push_back(std::move(track));
        fillLayers_.push_back(std::move(fill));
        valueLayers_.push_back(std::move(value));
        labelLayers_.push_back(std::move(label));
    }
}

void CCSequencerControl::syncStepsFromConfig() {
    if (!processor_) return;
    // The steps as last set: an edit the engine has not applied yet shows
    // at once and is not posted a second time.
    auto steps = configurationAsLastSet(*processor_, nodeID_).steps;
    if (steps == localSteps_) return;
    // Missing steps are filled with 64, the same value layout and editStep use for them.
    if (steps.size() < static_cast<std::size_t>(ccsequencer::kSteps)) steps.resize(ccsequencer::kSteps, 64);
    localSteps_ = std::move(steps);
}

void CCSequencerControl::layout(double y, double w) {
    using namespace ccsequencer;
    layer_->setFrame(controls::rect(0, y, w, kHeight));
    backgroundLayer_->setFrame(controls::rect(8, 3, std::max(0.0, w - 16), 130));
    // Has to come before the loop, which draws from localSteps_.
    syncStepsFromConfig();
    const std::int64_t length =
        processor_ ? effectiveLength(configurationAsLastSet(*processor_, nodeID_).length) : kSteps;
    const ui::Color accent = ui::Theme::accent();
    const ui::Color teal = ui::Theme::systemTeal();
    const double d = barWidth(w);
    for (int k = 0; k < kSteps; ++k) {
        // The fallback covers a control without a processor, whose copy starts out empty.
        const int v = k < static_cast<int>(localSteps_.size()) ? localSteps_[static_cast<std::size_t>(k)] : 64;
        const double x = barX(w, k);
        const bool current = k == currentStep_;
        // Steps past the length are only dimmed. They can still be edited, and the current one is
        // still highlighted.
        const bool inside = k < length;
        auto& track = *trackLayers_[static_cast<std::size_t>(k)];
        track.setFrame(controls::rect(x, kBarTop, d, kBarHeight));
        track.setHidden(false);
        track.setOpacity(inside ? 1.0 : 0.32);
        track.setBorderColor(current ? accent.withAlpha(0.9) : ui::Color::white(0.07));
        track.setBorderWidth(current ? 1.5 : 1);
        const double f = fillHeight(v);
        auto& fill = *fillLayers_[static_cast<std::size_t>(k)];
        // The bottom edge stays at 85 and the bar grows upward: value 127 has its top at 3, value
        // 0 at 82.
        fill.setFrame(controls::rect(3, 85 - f, std::max(0.0, d - 6), f));
        fill.setHidden(false);
        fill.setBackgroundColor(current ? accent : teal.withAlpha(inside ? 0.78 : 0.35));
        auto& value = *valueLayers_[static_cast<std::size_t>(k)];
        value.setFrame(controls::rect(x - 2, 12, d + 4, 10));
        value.setHidden(false);
        value.setString(std::to_string(v));
        value.setForegroundColor(current ? accent : valueWhite());
        auto& label = *labelLayers_[static_cast<std::size_t>(k)];
        label.setFrame(controls::rect(x - 2, 118, d + 4, 10));
        label.setHidden(false);
        label.setForegroundColor(current ? currentLabelWhite() : labelWhite());
    }
}

// Repeats layout with the position and width it was last given, for changes that do not come from
// the parent.
void CCSequencerControl::relayout() {
    const ui::Rect frame = layer_->frame();
    layout(frame.minY(), frame.size.width);
}

std::optional<int> CCSequencerControl::stepIndex(ui::Point at) const {
    for (int k = 0; k < ccsequencer::kSteps; ++k) {
        const ui::Rect bar = trackLayers_[static_cast<std::size_t>(k)]->frame();
        // Each target is 3 points wider on either side and 6 taller above and below than its bar.
        // If two targets hold the point, the lower step wins.
        const ui::Rect widened{{bar.minX() - 3, bar.minY() - 6}, {bar.size.width + 6, bar.size.height + 12}};
        if (widened.contains(at)) return k;
    }
    return std::nullopt;
}

bool CCSequencerControl::mouseDown(ui::Point at, ui::Rect) {
    const auto step = stepIndex(at);
    if (!step) return false;
    activeDragStep_ = step;
    editStep(*step, at);
    return true;
}

void CCSequencerControl::mouseDragged(ui::Point at, ui::Rect) {
    // Moving onto another bar switches to it. Off the bars the last step stays active, so
    // overshooting at the top or bottom still sets its value.
    if (const auto step = stepIndex(at)) activeDragStep_ = step;
    if (activeDragStep_) editStep(*activeDragStep_, at);
}

void CCSequencerControl::mouseUp(ui::Point, ui::Rect) {
    activeDragStep_.reset();
}

void CCSequencerControl::editStep(int k, ui::Point at) {
    if (k < 0 || k >= ccsequencer::kSteps) return;
    const int v = ccsequencer::valueAt(at.y, trackLayers_[static_cast<std::size_t>(k)]->frame());
    const auto index = static_cast<std::size_t>(k);
    // A step not yet in the copy counts as changed even when the new value is 64, so it is still
    // posted.
    if (index >= localSteps_.size()) {
        localSteps_.resize(index + 1, 64);
    } else if (localSteps_[index] == v) {
        // Pointer movement that leaves the value the same posts nothing.
        return;
    }
    localSteps_[index] = static_cast<std::uint8_t>(v);
    const auto engine = engine_.lock();
    // Filled in by the edit below through a reference, as are the other captured locals, so the
    // edit has to run before postConfigEdit returns.
    bool sendsChanges = false;
    if (processor_) {
        postConfigEdit(
            processor_, engine, nodeID_,
            [&](CCSequencerProcessorConfig& c) {
                // The configuration may hold fewer steps than the row shows, so it is grown before
                // the write to index.
                if (c.steps.size() < static_cast<std::size_t>(ccsequencer::kSteps))
                    c.steps.resize(ccsequencer::kSteps, 64);
                c.steps[index] = static_cast<std::uint8_t>(v);
                sendsChanges = c.sendChangesOnEdit;
            },
            false);
    }
    // Heard at once, also when the configuration could not be encoded.
    if (sendsChanges && k == currentStep_ && engine)
        postEngineCommand(EngineCommand(EngineCommand::SendCCSequencerChange{nodeID_, static_cast<std::uint8_t>(v)}),
                          engine);
    // With a processor, layout reads the steps back from the configuration as last set; without
    // one, the local copy is what shows.
    relayout();
}

void CCSequencerControl::updateRuntime(const CanvasRuntimeStore::NodeState& state) {
    // Starts from the present values, so an entry missing from the display state does not reset
    // what is shown.
    int step = currentStep_;
    const auto& display = state.liveDisplayState;
    const auto it = display.find("ccSequencer.currentStep");
    // A non-finite value is no step: the processor's own index holds then.
    if (it != display.end() && std::isfinite(it->second)) {
        step = static_cast<int>(safe::roundInto(it->second, INT_MIN, INT_MAX, 0));
    } else if (processor_) {
        step = static_cast<int>(std::clamp<std::int64_t>(processor_->currentStepIndex(), INT_MIN, INT_MAX));
    }
    bool running = isRunning_;
    // Flags arrive as numbers here, with 0.5 as the threshold. NaN fails the comparison and counts
    // as stopped.
    if (const auto r = display.find("isRunning"); r != display.end()) running = r->second >= 0.5;
    // Spares a full layout of every bar when an update changes neither value.
    if (step == currentStep_ && running == isRunning_) return;
    currentStep_ = step;
    isRunning_ = running;
    relayout();
}

}  // namespace qv
