/*
 * Builds the rows of the settings panels for six message tools. A builder asks contextFor for an
 * edit context typed to its processor class, gives back an empty list when there is none, and
 * otherwise copies the configuration to give the controls their starting values. After that a
 * control needs nothing from the builder: its callback holds its own copy of the context, and
 * usually a pointer to a configuration member, and posts the user's change as an edit. The
 * templates at the top cover the common pairings of control and field; a control that needs other
 * handling is made inside its builder.
 */
#include "Quorvane/controls/messages/NodeControlBuilders_CC.h"

#include <string>

#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/processors/messages/CCMapProcessor.h"
#include "Quorvane/processors/messages/ControlSplitProcessor.h"
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"
#include "Quorvane/processors/messages/EventConverterProcessor.h"
#include "Quorvane/processors/messages/SmoothProcessor.h"
#include "Quorvane/processors/messages/ThresholdProcessor.h"

namespace qv {

using panels::contextFor;
using panels::Controls;
using panels::pickerIndex;
using panels::postFieldEdit;
using panels::postTruncatedEdit;

namespace {

// The span of a MIDI data byte, which carries seven bits. wholeSlider falls back on it when a
// caller passes no range.
constexpr MIDILearnRange kMIDIRange{0, 127};

// A 0...127 slider in whole steps whose value is truncated into `field`.
template <typename Processor, typename Field>
std::shared_ptr<SliderControl> wholeSlider(const NodeEditContext<Processor>& context, const char* label, Field value,
                                           Field Processor::ConfigType::*field, MIDILearnRange range = kMIDIRange) {
    // The callback holds the context by value because `context` refers to something the builder
    // owns, and the slider moves after the builder has returned. Truncating means that 63.9 is
    // posted as 63, not 64.
    return SliderControl::make(label, range, static_cast<double>(value), 1, "%.0f",
                               [context, field](double v) { postTruncatedEdit(context, field, v); });
}

// The position in `options` is the stored value, so reordering or inserting titles changes what
// existing configurations mean. `stored` comes in as a 64-bit integer so that one helper serves
// fields of different integer widths.
template <typename Processor, typename Field>
std::shared_ptr<PickerControl> indexPicker(const NodeEditContext<Processor>& context, const char* label,
                                           const std::vector<std::string>& options, std::int64_t stored,
                                           Field Processor::ConfigType::*field) {
    return PickerControl::make(label, options, pickerIndex(stored),
                               [context, field](int index) { postFieldEdit(context, field, index); });
}

// Takes a pointer to a bool member, so it cannot serve a flag kept as one bit of a mask; that
// needs an edit which reads and rewrites the mask.
template <typename Processor>
std::shared_ptr<ToggleControl> fieldToggle(const NodeEditContext<Processor>& context, const char* label, bool value,
                                           bool Processor::ConfigType::*field) {
    return ToggleControl::make(label, value, [context, field](bool on) { postFieldEdit(context, field, on); });
}

}  // namespace

NodeControlList makeCCMapControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                  const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<CCMapProcessor>(processor, nodeID, engine);
    // Has to come before the first use of `context->processor`.
    if (!context) return {};
    using C = CCMapProcessorConfig;
    // A snapshot that supplies starting values only. The callbacks do not capture it, so a later
    // edit cannot write back stale values of the other fields.
    const C c = context->processor->configuration();
    // 128 on "Source CC" takes every controller, and says so.
    auto source = wholeSlider(*context, "Source CC", c.sourceCC, &C::sourceCC, {0, 128});
    // The word stands for 128 alone, one above the last controller number, so it must match the
    // top of the range given above; 127 still reads as a number.
    source->setValueWord(128, "Any");
    // List order is panel order. Dest CC keeps the default range, so the extra position 128 exists
    // for the source only.
    return {std::move(source), wholeSlider(*context, "Dest CC", c.destCC, &C::destCC),
            wholeSlider(*context, "Scale %", c.scalePercent, &C::scalePercent, {0, 200}),
            wholeSlider(*context, "Out Min", c.outputMin, &C::outputMin),
            wholeSlider(*context, "Out Max", c.outputMax, &C::outputMax)};
}

NodeControlList makeThresholdControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ThresholdProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = ThresholdProcessorConfig;
    const C c = context->processor->configuration();
    // Stored modes follow the titles: 0 Above, 1 Below, 2 Between, 3 Outside. Low and High are
    // posted separately, so moving one leaves the other as stored.
    return {indexPicker(*context, "Mode", {"Above", "Below", "Between", "Outside"}, c.mode, &C::mode),
            wholeSlider(*context, "Low", c.lowThreshold, &C::lowThreshold),
            wholeSlider(*context, "High", c.highThreshold, &C::highThreshold),
            fieldToggle(*context, "Remap Output", c.remapOutput, &C::remapOutput),
            wholeSlider(*context, "Remap Min", c.remapMin, &C::remapMin),
            wholeSlider(*context, "Remap Max", c.remapMax, &C::remapMax)};
}

NodeControlList makeSmoothControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<SmoothProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = SmoothProcessorConfig;
    const C c = context->processor->configuration();
    // A named copy of the context for the lambdas to capture by value; they run after `context` is
    // gone.
    const auto ctx = *context;
    // Steppers hand over whole 64-bit numbers, so these fields take the plain field edit and need
    // no truncation as the sliders do.
    return {StepperControl::make("Slew (ms)", {0, 2000}, c.slewMs, 10, "ms", false,
                                 [ctx](std::int64_t v) { postFieldEdit(ctx, &C::slewMs, v); }),
            StepperControl::make("Threshold", {0, 127}, c.threshold, 1, "", false,
                                 [ctx](std::int64_t v) { postFieldEdit(ctx, &C::threshold, v); })};
}

NodeControlList makeCurveTransformerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                             const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<CurveTransformerProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = CurveTransformerProcessorConfig;
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // Not a wholeSlider, since intensity is a fraction: truncation would turn 1.25 into 1. The
    // step of 0.01 matches the two decimals shown.
    auto intensity = SliderControl::make("Intensity", {0, 2}, c.intensity, 0.01, "%.2f", [ctx](double v) {
        postConfigEdit(ctx, [v](C& config) {
            // doubleStored may give nothing for a value; the edit then answers false before it has
            // touched the configuration.
            const auto stored = edit::doubleStored(v);
            if (!stored) return false;
            config.intensity = *stored;
            return true;
        });
    });
    // Both pickers store the position of the title, so S-Curve is stored as 3 and Both as 2.
    return {indexPicker(ctx, "Curve", {"Linear", "Logarithmic", "Exponential", "S-Curve", "Reverse"}, c.curveType,
                        &C::curveType),
            std::move(intensity),
            indexPicker(ctx, "Apply To", {"Velocity", "CC + Aftertouch", "Both", "Aftertouch Only"}, c.applyTo,
                        &C::applyTo)};
}

NodeControlList makeEventConverterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                           const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<EventConverterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = EventConverterProcessorConfig;
    const C c = context->processor->configuration();
    // Input and output share one list, so a stored number means the same kind on either side: 4 is
    // Pitch Wheel for both.
    const std::vector<std::string> kinds{"Note On/Off", "CC", "Poly AT", "Ch. Pressure", "Pitch Wheel", "Program"};
    // The rows are fixed: both CC sliders are present whatever types are chosen, and changing a
    // type leaves the stored CC numbers alone.
    return {indexPicker(*context, "Input Type", kinds, c.inputType, &C::inputType),
            wholeSlider(*context, "Input CC", c.inputCC, &C::inputCC),
            indexPicker(*context, "Output Type", kinds, c.outputType, &C::outputType),
            wholeSlider(*context, "Output CC", c.outputCC, &C::outputCC),
            fieldToggle(*context, "Also Send Unmodified", c.duplicate, &C::duplicate),
            fieldToggle(*context, "Exchange Data 1/2", c.exchange, &C::exchange)};
}

NodeControlList makeControlSplitControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ControlSplitProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = ControlSplitProcessorConfig;
    const C c = context->processor->configuration();
    const auto ctx = *context;
    // Two spellings of the same sixteen channels: "Ch 10" for the source picker and "10" for the
    // target picker. Both sit at index 9.
    std::vector<std::string> prefixed, plain;
    for (int n = 1; n <= 16; ++n) {
        prefixed.push_back("Ch " + std::to_string(n));
        plain.push_back(std::to_string(n));
    }
    // Option i is channel i + 1, stored as the index.
    auto channelPicker = [&ctx](const char* label, const std::vector<std::string>& titles, std::uint8_t stored,
                                std::uint8_t C::*field) {
        // The outer lambda may refer to ctx because it runs only inside this builder; the callback
        // it creates outlives the builder and therefore copies ctx.
        return PickerControl::make(label, titles, stored, [ctx, field](int index) {
            // The index is narrowed to the field's eight bits by indexToUInt8 inside the edit,
            // which is why this does not go through indexPicker.
            postConfigEdit(ctx, [field, index](C& config) { config.*field = edit::indexToUInt8(index); });
        });
    };
    // The switches edit just their own flags. Turning Limit Range off keeps Limit Min and Limit
    // Max stored, and they are still there when it is turned on again.
    return {wholeSlider(ctx, "Source CC", c.sourceCC, &C::sourceCC),
            fieldToggle(ctx, "From Channel Only", c.fromChannelOnly, &C::fromChannelOnly),
            channelPicker("From Channel", prefixed, c.fromChannel, &C::fromChannel),
            fieldToggle(ctx, "Inverse", c.inverse, &C::inverse),
            fieldToggle(ctx, "Limit Range", c.limitEnabled, &C::limitEnabled),
            wholeSlider(ctx, "Limit Min", c.limitMin, &C::limitMin),
            wholeSlider(ctx, "Limit Max", c.limitMax, &C::limitMax),
            fieldToggle(ctx, "Scale", c.scaleEnabled, &C::scaleEnabled),
            wholeSlider(ctx, "Scale Min", c.scaleMin, &C::scaleMin),
            wholeSlider(ctx, "Scale Max", c.scaleMax, &C::scaleMax),
            fieldToggle(ctx, "Set Controller #", c.setController, &C::setController),
            wholeSlider(ctx, "Dest CC", c.destCC, &C::destCC),
            fieldToggle(ctx, "Set Channel", c.setChannel, &C::setChannel),
            channelPicker("Channel", plain, c.channelValue, &C::channelValue)};
}

}  // namespace qv
