/*
 * Builds the rows of three node panels and connects each row to the processor or the engine. Each
 * builder narrows the generic processor with contextFor and gives up with an empty list when that
 * yields nothing. It then takes its starting values from a single configuration read, so the rows
 * of one panel agree with each other. After that, data flows the other way: callbacks hold the
 * context, or the engine and node id, by value and post an edit or a node command when the user
 * acts.
 */
#include "Quorvane/controls/sequencers/NodeControlBuilders_Surfaces.h"

#include <utility>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/sequencers/BounceArpControl.h"
#include "Quorvane/controls/sequencers/CCSequencerControl.h"
#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PanelShapes.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/messages/TimingClockTransportControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"
#include "platform/ui/Theme.h"

namespace qv {

using panels::contextFor;
using panels::pickerIndex;
using panels::postFieldEdit;

namespace {

// A command button of the CC sequencer's row: title, learned name and label
// alike, no symbol.
std::shared_ptr<ActionButtonControl> commandButton(const char* title, ui::Color accent, std::function<void()> action) {
    // The one title fills three options, so the visible text, the MIDI learn name and the
    // accessibility label cannot drift apart.
    ActionButtonControl::Options o;
    o.title = title;
    o.midiLearnTitleText = title;
    o.accessibilityLabelText = title;
    o.accent = accent;
    // The provider answers true unconditionally, so these buttons stay enabled whether or not the
    // sequencer is running.
    o.isEnabledProvider = [] { return true; };
    o.action = std::move(action);
    return ActionButtonControl::make(std::move(o));
}

}  // namespace

// The position in the list is the note number itself: entry 60 is noteName(60). The Root picker
// relies on this in both directions, passing baseNote as the selected index and storing the chosen
// index as baseNote, so entries must not be skipped, sorted or regrouped.
std::vector<std::string> bounceArpRootOptions() {
    std::vector<std::string> names;
    names.reserve(128);
    for (int note = 0; note < 128; ++note) names.push_back(bouncearp::noteName(note));
    return names;
}

NodeControlList makeBounceArpControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                      const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<BounceArpProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = BounceArpProcessorConfig;
    // A plain copy taken out of the optional, which is local to this call. The callbacks below
    // outlive the call, so they capture this copy by value and not by reference.
    const auto ctx = *context;
    const C c = ctx.processor->configuration();
    // The weights match the buttons by position, so a button added here needs a weight at the same
    // place. Play goes through postRunToggle with the context, while Reset and Clear only need the
    // engine and the node id for their commands.
    auto buttons = InlineControlsRowControl::make(
        {makeRunButton(c.isArmed, [ctx] { postRunToggle(ctx); }),
         makeResetButton([engine, nodeID] { postNodeCommand<EngineCommand::ResetBounceArp>(engine, nodeID); }),
         makeClearButton("bounce-arp-clear",
                         [engine, nodeID] { postNodeCommand<EngineCommand::ClearBounceArpBalls>(engine, nodeID); })},
        std::vector<double>{kButtonWeight, kButtonWeight, kTrailingClearButtonWeight}, kButtonRowSpacing);
    // The channel is stored zero-based, 0 to 15, and the root as 0 to 127. Both edits clamp the
    // picker's index to that range before it reaches the configuration.
    return {
        BounceArpControl::make(ctx.processor, nodeID, engine),
        std::move(buttons),
        makeChannelPicker(
            c.channel,
            [ctx](int i) { postConfigEdit(ctx, [i](C& config) { config.channel = edit::clampedUInt8(i, 0, 15); }); }),
        PickerControl::make(
            "Root", bounceArpRootOptions(), c.baseNote,
            [ctx](int i) { postConfigEdit(ctx, [i](C& config) { config.baseNote = edit::clampedUInt8(i, 0, 127); }); }),
        PickerControl::make("Scale", {"Pentatonic", "Diatonic", "Pentatonic + IIV", "Major Blues", "Ryukyu"},
                            pickerIndex(c.scaleIndex), [ctx](int i) { postFieldEdit(ctx, &C::scaleIndex, i); }),
        SliderControl::make("Velocity", {1, 127}, static_cast<double>(c.velocity), 1, "%.0f",
                            [ctx](double v) {
                                // The edit returns false before touching the configuration when
                                // nearestClamped has no result. Otherwise the number lies within 1
                                // to 127, so the narrowing to eight bits loses nothing.
                                postConfigEdit(ctx, [v](C& config) {
                                    const auto n = edit::nearestClamped(v, 1, 127);
                                    if (!n) return false;
                                    config.velocity = static_cast<std::uint8_t>(*n);
                                    return true;
                                });
                            }),
        SliderControl::make("Gate %", {5, 100}, static_cast<double>(c.gatePercent), 1, "%.0f", [ctx](double v) {
            // Same pattern as Velocity. The limits 5 and 100 repeat the slider's range, so a
            // change to one pair has to be made to the other as well.
            postConfigEdit(ctx, [v](C& config) {
                const auto n = edit::nearestClamped(v, 5, 100);
                if (!n) return false;
                config.gatePercent = *n;
                return true;
            });
        })};
}

NodeControlList makeCCSequencerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<CCSequencerProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = CCSequencerProcessorConfig;
    const auto ctx = *context;
    const C c = ctx.processor->configuration();
    // Four equal weights, one for each button in order. Step, Random and Reset post commands
    // addressed by node id and do not edit the configuration from here.
    auto buttons = InlineControlsRowControl::make(
        {makeRunButton(c.isArmed, [ctx] { postRunToggle(ctx); }),
         commandButton("Step", ui::Theme::systemTeal(),
                       [engine, nodeID] { postNodeCommand<EngineCommand::AdvanceCCSequencerStep>(engine, nodeID); }),
         commandButton("Random", ui::Theme::systemPurple(),
                       [engine, nodeID] { postNodeCommand<EngineCommand::RandomizeCCSequencerSteps>(engine, nodeID); }),
         commandButton("Reset", ui::Theme::systemBlue(),
                       [engine, nodeID] { postNodeCommand<EngineCommand::ResetCCSequencer>(engine, nodeID); })},
        std::vector<double>{kButtonWeight, kButtonWeight, kButtonWeight, kButtonWeight}, kButtonRowSpacing);
    // The row order is the order of this list. Send Changes, Division and Length write a single
    // field through postFieldEdit, while CC and Channel go through postConfigEdit because their
    // values are first clamped into a byte.
    return {
        CCSequencerControl::make(ctx.processor, nodeID, engine),
        std::move(buttons),
        ToggleControl::make("Send Changes", c.sendChangesOnEdit,
                            [ctx](bool on) { postFieldEdit(ctx, &C::sendChangesOnEdit, on); }),
        StepperControl::make("CC", {0, 127}, c.ccNumber, 1, "", false,
                             [ctx](std::int64_t v) {
                                 // The stepper delivers a 64-bit value but the controller number
                                 // is kept as a byte, so it is clamped to 0 to 127 first: 130
                                 // would be stored as 127.
                                 postConfigEdit(ctx,
                                                [v](C& config) { config.ccNumber = edit::clampedUInt8(v, 0, 127); });
                             }),
        makeChannelPicker(
            c.channel,
            [ctx](int i) { postConfigEdit(ctx, [i](C& config) { config.channel = edit::clampedUInt8(i, 0, 15); }); }),
        makeDivisionPicker(pickerIndex(c.division), [ctx](int i) { postFieldEdit(ctx, &C::division, i); }),
        StepperControl::make("Length", {1, 16}, c.length, 1, "", false,
                             [ctx](std::int64_t v) { postFieldEdit(ctx, &C::length, v); })};
}

NodeControlList makeTimingClockControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<TimingClockProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = TimingClockProcessorConfig;
    const auto ctx = *context;
    // Only the tempo is copied, since it is the one setting this panel shows.
    const std::int64_t bpm = ctx.processor->configuration().bpm;
    // The transport row gets no processor, only the node id and the engine.
    return {StepperControl::make("BPM", {20, 300}, bpm, 1, "", false,
                                 [ctx](std::int64_t v) { postFieldEdit(ctx, &C::bpm, v); }),
            TimingClockTransportControl::make(nodeID, engine)};
}

}  // namespace qv
