// The processor headers come first: they name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"

#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/messages/NodeControlBuilders_ValuesTable.h"
#include "platform/ui/Theme.h"

namespace qv {

using panels::contextFor;
using panels::table::Form;
using panels::table::makeRows;

namespace {

namespace mpe = panels::table;

// Either zone takes 1 to 15 members; the rows do not follow the zone.
const std::vector<std::string>& zoneTitles() {
    // Built on the first call and kept for good, so the panels can share the returned reference.
    static const std::vector<std::string> titles{"Lower", "Upper"};
    return titles;
}

}  // namespace

NodeControlList makeMPEDistributorControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                           const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<MPEDistributorProcessor>(processor, nodeID, engine);
    // No context means no rows; the panel is then simply empty.
    if (!context) return {};
    using C = MPEDistributorProcessorConfig;
    // The rows start from the configuration as it is at this moment. Each one is tied to its field
    // by a member pointer, so label, range and field stand together in one entry.
    return makeRows(
        *context, context->processor->configuration(),
        {mpe::picker("Zone", zoneTitles(), &C::zoneType), mpe::stepper("Member Channels", 1, 15, &C::memberCount),
         mpe::stepper("Bend Range", 1, 96, &C::bendRange), mpe::toggle("Auto-send MPE Config", &C::autoSendConfig)},
        Form::writeBack);
}

NodeControlList makeMPEMergeControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                     const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<MPEMergeProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = MPEMergeProcessorConfig;
    // Member Channels stops at 15 because a zone needs one of the 16 MIDI channels as its master
    // channel.
    return makeRows(
        *context, context->processor->configuration(),
        {mpe::picker("Zone", zoneTitles(), &C::zoneType), mpe::stepper("Member Channels", 1, 15, &C::memberCount),
         mpe::picker("Target Channel", mpe::channelTitles("Ch "), &C::targetChannel),
         mpe::toggle("Preserve Pitch Bend", &C::preservePitchBend),
         mpe::toggle("Preserve Pressure", &C::preservePressure)},
        Form::writeBack);
}

// The zone, member and bend rows only edit the configuration; the button at the end is what asks
// the engine to send it.
NodeControlList makeMPEZoneSetupControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<MPEZoneSetupProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = MPEZoneSetupProcessorConfig;
    // The command queues behind any edit posted before it, so the engine
    // sends the configuration as last edited.
    ActionButtonControl::Options send;
    // The button reads the same on screen, in MIDI learn and to assistive technology, so one text
    // serves all three.
    send.title = send.midiLearnTitleText = send.accessibilityLabelText = "Send MPE Config Now";
    send.accent = ui::Theme::systemBlue();
    // The action holds copies of the engine pointer and the node id, since both parameters are
    // references that may not outlive this call. The engine is thereby kept alive as long as the
    // action exists.
    send.action = [engine, nodeID] { postNodeOnlyCommand<EngineCommand::SendMPEZoneConfig>(engine, nodeID); };
    // The button edits no field, so it goes in as a ready-made control among the field rows. It
    // takes over the options, which must not be used after the move.
    return makeRows(
        *context, context->processor->configuration(),
        {mpe::picker("Zone", zoneTitles(), &C::zoneType), mpe::stepper("Member Channels", 1, 15, &C::memberCount),
         mpe::stepper("Bend Range", 1, 96, &C::bendRange), mpe::control<C>(ActionButtonControl::make(std::move(send)))},
        Form::writeBack);
}

}  // namespace qv
