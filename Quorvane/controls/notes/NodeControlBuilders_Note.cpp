/*
 * Builds the panel rows for the arpeggiator, LFO, delay, strum, humanize and quantize tools. Each
 * builder gets a typed context for the processor, copies its configuration once to fill the rows,
 * and gives every row a callback that posts an edit of a single field. The rows never write to the
 * processor themselves. Where a stored value has no matching choice or cannot be shown, only the
 * display falls back; the stored value stays until the user changes that row.
 */
#include "Quorvane/controls/notes/NodeControlBuilders_Note.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/notes/HumanizeProcessor.h"
#include "Quorvane/processors/sequencers/LFOProcessor.h"
#include "Quorvane/processors/notes/QuantizeProcessor.h"
#include "Quorvane/processors/notes/StrumProcessor.h"

namespace qv {

using panels::contextFor;
using panels::entryFor;
using panels::indexIn;
using panels::pickerIndex;
using panels::postFieldEdit;
using panels::postTruncatedEdit;

namespace {

// Ticks of the MIDI clock, 24 to the quarter note: 1/8 is 12, its triplet 8 and its dotted form
// 18. The entries stand in the same order as the titles of the Rate picker, so a new rate has to
// be added at the same place in both.
constexpr std::int64_t kArpRateTicks[] = {6, 8, 12, 18, 24};
// A position in the table, not a tick count: entry 2 is 12 ticks. It has to move along if a rate
// is added before it.
constexpr int kArpDefaultRate = 2;  // "1/8"

// Runs parallel to the Interval titles in the same ticks: 3 is 1/32, 16 is the 1/4 triplet, 36 the
// dotted 1/4, 96 a whole note and 192 two.
constexpr std::int64_t kDelayIntervalTicks[] = {3, 4, 6, 8, 9, 12, 16, 18, 24, 32, 36, 48, 72, 96, 192};
// Again a position: entry 8 is 24 ticks.
constexpr int kDelayDefaultInterval = 8;  // "1/4"

// A stepper of a whole-number field, its value stored as it comes.
template <typename Processor>
std::shared_ptr<StepperControl> fieldStepper(const NodeEditContext<Processor>& context, const char* label,
                                             StepperRange range, std::int64_t value, std::int64_t step,
                                             const char* suffix, std::int64_t Processor::ConfigType::*field) {
    // The callback keeps its own copy of the context, because it runs long after the caller's
    // reference is gone. The member pointer picks the field, so one helper serves each tool here
    // with a 64-bit whole-number field.
    return StepperControl::make(label, range, value, step, suffix, false,
                                [context, field](std::int64_t v) { postFieldEdit(context, field, v); });
}

}  // namespace

NodeControlList makeArpControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ArpProcessor>(processor, nodeID, engine);
    // Without a context there is nothing to show or edit, so the panel gets no rows. The other
    // builders do the same.
    if (!context) return {};
    using C = ArpProcessorConfig;
    // A snapshot for the initial values only; the callbacks go through ctx and never use it, so it
    // may go out of date without harm.
    const C c = context->processor->configuration();
    // The callbacks capture this by value, since the local context ends with the function while
    // the rows live on.
    const auto ctx = *context;
    // Pattern is stored as the position in this list, so changing the order of the titles would
    // change what a stored number means. Gate moves in steps of 5, and its slider's double is
    // truncated to a whole number when stored.
    return {PickerControl::make("Pattern", {"Up", "Down", "Up-Down", "Down-Up", "Random", "As Played"},
                                pickerIndex(c.pattern), [ctx](int i) { postFieldEdit(ctx, &C::pattern, i); }),
            // An unknown rate shows "1/8" and stays stored until a rate is picked.
            PickerControl::make("Rate", {"1/16", "Trip. 1/8", "1/8", "Dot. 1/8", "1/4"},
                                indexIn(kArpRateTicks, c.ticksPerStep, kArpDefaultRate),
                                [ctx](int i) { postFieldEdit(ctx, &C::ticksPerStep, entryFor(kArpRateTicks, i)); }),
            SliderControl::make("Gate", {10, 100}, static_cast<double>(c.gatePercent), 5, "%.0f%%",
                                [ctx](double v) { postTruncatedEdit(ctx, &C::gatePercent, v); }),
            fieldStepper(ctx, "Octaves", {1, 4}, c.octaveRange, 1, "", &C::octaveRange),
            ToggleControl::make("Latch", c.latch, [ctx](bool on) { postFieldEdit(ctx, &C::latch, on); })};
}

// The rate is a double, but its stepper works in whole hertz: a stored 2.5 shows as 2, and using
// the stepper replaces it with a whole number. The clock division and the rate both stay visible
// whether or not the sync is on.
NodeControlList makeLFOControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<LFOProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = LFOProcessorConfig;
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // Truncated and limited to 1...100 (NaN shows 1); the stored rate stays
    // until the stepper is used.
    const std::int64_t rateShown =
        std::clamp<std::int64_t>(edit::truncated<std::int64_t>(c.rateHz).value_or(1), 1, 100);
    // The phase is stored in turns and shown in degrees, so 0.25 shows as 90. NaN and infinity
    // show as 0, which keeps them out of the slider.
    const double phaseShown = std::isfinite(c.phaseOffset) ? c.phaseOffset * 360 : 0;
    return {PickerControl::make("Waveform", {"Sine", "Triangle", "Square", "Sawtooth", "Rev. Saw", "Random"},
                                pickerIndex(c.waveform), [ctx](int i) { postFieldEdit(ctx, &C::waveform, i); }),
            ToggleControl::make("Sync To MIDI Clock", c.syncToMidiClock,
                                [ctx](bool on) { postFieldEdit(ctx, &C::syncToMidiClock, on); }),
            fieldStepper(ctx, "QN / cycle", {1, 128}, c.clockDivision, 1, "", &C::clockDivision),
            StepperControl::make("Rate (Hz)", {1, 100}, rateShown, 1, "", false,
                                 [ctx](std::int64_t v) { postFieldEdit(ctx, &C::rateHz, static_cast<double>(v)); }),
            SliderControl::make("Depth Min", {0, 127}, static_cast<double>(c.depthMin), 1, "%.0f",
                                [ctx](double v) { postTruncatedEdit(ctx, &C::depthMin, v); }),
            SliderControl::make("Depth Max", {0, 127}, static_cast<double>(c.depthMax), 1, "%.0f",
                                [ctx](double v) { postTruncatedEdit(ctx, &C::depthMax, v); }),
            SliderControl::make("Target CC", {0, 127}, static_cast<double>(c.targetCC), 1, "%.0f",
                                [ctx](double v) { postTruncatedEdit(ctx, &C::targetCC, v); }),
            SliderControl::make("Phase", {0, 360}, phaseShown, 1, "%.0f\u00B0", [ctx](double v) {
                // This edit is written out because the value has to be converted back from degrees
                // first: 90 is stored as 0.25. The top of the slider is stored as 1.0 and is not
                // wrapped round to 0.
                postConfigEdit(ctx, [v](C& config) {
                    // Returns before the field is touched, so a NaN never gets into the
                    // configuration.
                    if (std::isnan(v)) return false;
                    config.phaseOffset = v / 360;
                    return true;
                });
            })};
}

// The time in milliseconds and the clock interval are separate fields, and both rows are there
// whatever the sync toggle says. Switching the sync therefore loses neither value.
NodeControlList makeDelayControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<DelayProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = DelayProcessorConfig;
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // The delay stepper moves by 10 ms from 0 up to 10000, that is ten seconds.
    return {ToggleControl::make("Sync To MIDI Clock", c.syncToMidiClock,
                                [ctx](bool on) { postFieldEdit(ctx, &C::syncToMidiClock, on); }),
            fieldStepper(ctx, "Delay (ms)", {0, 10000}, c.delayMs, 10, "ms", &C::delayMs),
            // An unknown interval shows "1/4" and stays stored until one is picked.
            PickerControl::make("Interval",
                                {"1/32", "1/16 T", "1/16", "1/8 T", "1/16 .", "1/8", "1/4 T", "1/8 .", "1/4", "1/2 T",
                                 "1/4 .", "1/2", "1/2 .", "1", "2"},
                                indexIn(kDelayIntervalTicks, c.clockInterval, kDelayDefaultInterval), [ctx](int i) {
                                    // The picker reports a position, but the field holds ticks, so
                                    // the position goes through the table: picking "1/8 ." gives
                                    // 7, which is stored as 18.
                                    postFieldEdit(ctx, &C::clockInterval, entryFor(kDelayIntervalTicks, i));
                                })};
}

NodeControlList makeStrumControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<StrumProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = StrumProcessorConfig;
    // The direction is stored as its position in the picker's list, 0 for up and 1 for down.
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // Strum and humanize share their edit: one whole-number field, as it comes.
    return {PickerControl::make("Direction", {"Up (low\u2192high)", "Down (high\u2192low)"}, pickerIndex(c.direction),
                                [ctx](int i) { postFieldEdit(ctx, &C::direction, i); }),
            fieldStepper(ctx, "Spread (ms)", {0, 500}, c.spreadMs, 1, "ms", &C::spreadMs)};
}

NodeControlList makeHumanizeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<HumanizeProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = HumanizeProcessorConfig;
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // Both values are spreads to either side, as the labels show, so the steppers start at 0 and
    // need no negative range.
    return {fieldStepper(ctx, "Velocity \u00B1", {0, 64}, c.velocitySpread, 1, "", &C::velocitySpread),
            fieldStepper(ctx, "Timing \u00B1ms", {0, 500}, c.timingSpread, 1, "ms", &C::timingSpread)};
}

NodeControlList makeQuantizeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<QuantizeProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = QuantizeProcessorConfig;
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // The grid is stored as the position itself and not as ticks as in the arpeggiator's rate, so
    // a new grid belongs at the end of the list; put elsewhere, it would shift the meaning of
    // stored numbers. Strength moves by 1 and lookahead by 5, both stored as whole percentages.
    return {PickerControl::make("Grid", {"1/4", "1/8", "1/16", "1/32", "Triplet 1/8", "Dotted 1/8"},
                                pickerIndex(c.gridIndex), [ctx](int i) { postFieldEdit(ctx, &C::gridIndex, i); }),
            SliderControl::make("Strength", {0, 100}, static_cast<double>(c.strength), 1, "%.0f%%",
                                [ctx](double v) { postTruncatedEdit(ctx, &C::strength, v); }),
            SliderControl::make("Lookahead", {0, 100}, static_cast<double>(c.lookahead), 5, "%.0f%%",
                                [ctx](double v) { postTruncatedEdit(ctx, &C::lookahead, v); })};
}

}  // namespace qv
