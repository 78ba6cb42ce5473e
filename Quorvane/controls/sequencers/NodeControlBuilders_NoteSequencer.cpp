// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"

#include "Quorvane/controls/sequencers/NodeControlBuilders_NoteSequencer.h"

#include <algorithm>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/sequencers/NoteSequencerControl.h"
#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PanelShapes.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/StepperControl.h"

namespace qv {

// Builds the panel's rows from one reading of the processor's configuration, and gives each
// control the callback that sends a user's change back. Values flow in through the copied
// configuration. Changes flow out as posted edits or node commands, and nothing here writes to the
// processor directly. The list order is the order of the rows on the panel.
std::vector<std::shared_ptr<NodeControl>> makeNoteSequencerControls(const std::shared_ptr<ToolProcessor>& processor,
                                                                    const UUID& nodeID,
                                                                    const std::shared_ptr<EngineThread>& engine) {
    const auto context = panels::contextFor<NoteSequencerProcessor>(processor, nodeID, engine);
    // A null processor or one of another type ends here with an empty list, before the context is
    // dereferenced.
    if (!context) return {};
    using C = NoteSequencerProcessorConfig;
    const auto ctx = *context;
    const C c = ctx.processor->configuration();

    // The callbacks run long after this function has returned, so they capture the context, engine
    // and id by value.
    auto run = makeRunButton(c.isArmed, [ctx] { postRunToggle(ctx); });
    auto reset =
        makeResetButton([engine, nodeID] { postNodeCommand<EngineCommand::ResetNoteSequencer>(engine, nodeID); });
    auto clear = makeClearButton("note-sequencer-clear", [engine, nodeID] {
        postNodeCommand<EngineCommand::ClearNoteSequencerSequence>(engine, nodeID);
    });
    return {NoteSequencerControl::make(ctx.processor, nodeID, engine),
            InlineControlsRowControl::make(
                {run, reset, clear}, std::vector<double>{kButtonWeight, kButtonWeight, kTrailingClearButtonWeight},
                kButtonRowSpacing),
            makeChannelPicker(c.channel,
                              [ctx](int i) {
                                  // The clamp comes before the narrowing cast: -1 becomes 0, where
                                  // a bare cast to eight bits would store 255.
                                  postConfigEdit(ctx, [i](C& config) {
                                      config.channel = static_cast<std::uint8_t>(std::clamp(i, 0, 15));
                                  });
                              }),
            makeDivisionPicker(panels::pickerIndex(c.division),
                               [ctx](int i) { panels::postFieldEdit(ctx, &C::division, i); }),
            StepperControl::make("Length", {1, 16}, c.length, 1, "", false,
                                 [ctx](std::int64_t v) { panels::postFieldEdit(ctx, &C::length, v); })};
}

}  // namespace qv
