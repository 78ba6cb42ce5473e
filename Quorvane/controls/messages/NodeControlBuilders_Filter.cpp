/*
 * Builds the panels of four message filters and the clock divider from a few shared parts. Tables
 * pair a mask bit with a label, and appendMaskSwitches turns a table and a stored mask into a
 * column of switches; the channel picker and the SysEx switch are shared by the two panels that
 * have them. A builder gets a typed context, takes one snapshot of the configuration for the
 * starting state, and appends its rows in panel order. Later changes travel from a control's
 * callback through its copied context as posted edits, and mask edits read the mask again when
 * they are made.
 */
#include "Quorvane/controls/messages/NodeControlBuilders_Filter.h"

#include <string>

#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/processors/notes/ClockDividerProcessor.h"
#include "Quorvane/processors/messages/FilterProcessor.h"
#include "Quorvane/processors/messages/RealTimeFilterProcessor.h"
#include "Quorvane/processors/messages/SysCommonFilterProcessor.h"
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"

namespace qv {

// The extern declarations in the header give these const tables external linkage; without them
// each would be private to its source file. The six bits add up to 0x3F, so 0x40 and 0x80 of a
// voice mask have no switch. The extra braces are for the array inside std::array.
const std::array<MaskSwitch, 6> kVoiceKindSwitches{{{0x01, "Notes"},
                                                    {0x02, "Poly Aftertouch"},
                                                    {0x04, "CC"},
                                                    {0x08, "Program"},
                                                    {0x10, "Ch. Pressure"},
                                                    {0x20, "Pitch Wheel"}}};
// The bits add up to 0x0F; the upper four bits of a system-common mask have no switch.
const std::array<MaskSwitch, 4> kSystemCommonKindSwitches{
    {{0x01, "MTC (0xF1)"}, {0x02, "Song Pos (0xF2)"}, {0x04, "Song Sel (0xF3)"}, {0x08, "Tune Req (0xF6)"}}};
// Table order is row order, and the bit values, not the positions, tie a row to its kind.
const std::array<MaskSwitch, 6> kRealTimeKindSwitches{{{0x01, "Clock (0xF8)"},
                                                       {0x02, "Start (0xFA)"},
                                                       {0x04, "Continue (0xFB)"},
                                                       {0x08, "Stop (0xFC)"},
                                                       {0x10, "Active Sense"},
                                                       {0x20, "Reset (0xFF)"}}};

using panels::contextFor;
using panels::Controls;
using panels::pickerIndex;
using panels::postFieldEdit;

namespace filterpanels {

// The one mask-bit edit of all four filter kinds: the bit is set or cleared
// in the mask of the copy the edit takes (the configuration as last set),
// not in the copy the panel was built from, so every other bit, also those
// without a switch, stays as the engine has it.
template <typename Processor>
void postMaskBitEdit(const NodeEditContext<Processor>& context, std::uint8_t Processor::ConfigType::*mask,
                     std::uint8_t bit, bool on) {
    // The mask is read inside the edit, at the moment it is applied to the copy. With 0xC5 there,
    // switching off bit 0x01 gives 0xC4: 0x40 and 0x80 survive although no switch shows them.
    postConfigEdit(context,
                   [mask, bit, on](typename Processor::ConfigType& c) { c.*mask = edit::maskBit(c.*mask, bit, on); });
}

// `stored` decides only how the switches look at first. The callbacks get the pointer to the mask
// member instead, so they do not depend on that value.
template <typename Processor, std::size_t N>
void appendMaskSwitches(Controls& rows, const NodeEditContext<Processor>& context,
                        const std::array<MaskSwitch, N>& table, std::uint8_t stored,
                        std::uint8_t Processor::ConfigType::*mask) {
    for (const auto& s : table) {
        // Copied out so that the callback carries the bit itself and keeps no reference into the
        // table.
        const std::uint8_t bit = s.bit;
        // A stored 0x05 shows the switches of 0x01 and 0x04 as on, the others as off.
        rows.push_back(ToggleControl::make(s.label, (stored & bit) != 0,
                                           [context, mask, bit](bool on) { postMaskBitEdit(context, mask, bit, on); }));
    }
}

// "All", then the sixteen channels; index = the stored field (0 all).
std::vector<std::string> filterChannelTitles(bool prefixed) {
    // With "All" in front, channel n sits at index n, so the picker's index needs no conversion.
    // Dropping or moving this entry would shift the stored channels.
    std::vector<std::string> titles{"All"};
    // The prefix is a plain C string; the addition works because to_string gives a std::string on
    // the right.
    for (int n = 1; n <= 16; ++n) titles.push_back((prefixed ? "Ch " : "") + std::to_string(n));
    return titles;
}

// Serves two configurations whose channel fields have different names, hence the member pointer.
// Channel 10 is stored as 10 here, while the control split panel stores it as 9.
template <typename Processor>
std::shared_ptr<PickerControl> filterChannelPicker(const NodeEditContext<Processor>& context, bool prefixed,
                                                   std::int64_t stored, std::int64_t Processor::ConfigType::*field) {
    return PickerControl::make("Channel", filterChannelTitles(prefixed), pickerIndex(stored),
                               [context, field](int index) { postFieldEdit(context, field, index); });
}

// Names the field directly, so it compiles only for configurations that have a bool allowSysEx.
// SysEx has its own flag and is no bit of the kind masks.
template <typename Processor>
std::shared_ptr<ToggleControl> sysExToggle(const NodeEditContext<Processor>& context, bool stored) {
    return ToggleControl::make("SysEx", stored,
                               [context](bool on) { postFieldEdit(context, &Processor::ConfigType::allowSysEx, on); });
}

}  // namespace filterpanels

NodeControlList makeFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<FilterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = FilterProcessorConfig;
    const C c = context->processor->configuration();
    // Filled by appending, since one call to appendMaskSwitches adds several rows.
    Controls rows;
    // Eighteen rows in all: channel, six voice kinds, SysEx, four system-common kinds and six
    // real-time kinds. Code that finds a row by its index relies on this order.
    rows.push_back(filterpanels::filterChannelPicker(*context, true, c.channelFilter, &C::channelFilter));
    filterpanels::appendMaskSwitches(rows, *context, kVoiceKindSwitches, c.voiceMessageMask, &C::voiceMessageMask);
    rows.push_back(filterpanels::sysExToggle(*context, c.allowSysEx));
    filterpanels::appendMaskSwitches(rows, *context, kSystemCommonKindSwitches, c.systemCommonMask,
                                     &C::systemCommonMask);
    filterpanels::appendMaskSwitches(rows, *context, kRealTimeKindSwitches, c.realTimeMask, &C::realTimeMask);
    return rows;
}

NodeControlList makeVoiceFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                        const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<VoiceFilterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = VoiceFilterProcessorConfig;
    const C c = context->processor->configuration();
    Controls rows;
    // The same voice table as in the full filter panel, but the channel comes last, at index 7,
    // and its titles are bare numbers.
    filterpanels::appendMaskSwitches(rows, *context, kVoiceKindSwitches, c.voiceMessageMask, &C::voiceMessageMask);
    rows.push_back(filterpanels::sysExToggle(*context, c.allowSysEx));
    rows.push_back(filterpanels::filterChannelPicker(*context, false, c.channel, &C::channel));
    return rows;
}

NodeControlList makeSysCommonFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                            const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<SysCommonFilterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = SysCommonFilterProcessorConfig;
    const C c = context->processor->configuration();
    Controls rows;
    // Edits this tool's own mask; sharing the table with the filter panel shares labels and bits,
    // not state.
    filterpanels::appendMaskSwitches(rows, *context, kSystemCommonKindSwitches, c.systemCommonMask,
                                     &C::systemCommonMask);
    return rows;
}

NodeControlList makeRealTimeFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                           const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<RealTimeFilterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = RealTimeFilterProcessorConfig;
    const C c = context->processor->configuration();
    Controls rows;
    // One row for each entry of the table, so an entry added there appears here and in the filter
    // panel.
    filterpanels::appendMaskSwitches(rows, *context, kRealTimeKindSwitches, c.realTimeMask, &C::realTimeMask);
    return rows;
}

NodeControlList makeClockDividerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ClockDividerProcessor>(processor, nodeID, engine);
    if (!context) return {};
    using C = ClockDividerProcessorConfig;
    const C c = context->processor->configuration();
    // Division starts at 1 because a remainder by 0 is undefined. The two ranges do not depend on
    // each other: lowering the division to 4 leaves a stored phase of 7 as it is.
    const auto ctx = *context;
    // Each stepper keeps its own field in its own range; the processor reads
    // the phase modulo the division.
    return {StepperControl::make("Division", {1, 32}, c.division, 1, "", false,
                                 [ctx](std::int64_t v) { postFieldEdit(ctx, &C::division, v); }),
            StepperControl::make("Phase", {0, 31}, c.phaseOffset, 1, "", false,
                                 [ctx](std::int64_t v) { postFieldEdit(ctx, &C::phaseOffset, v); })};
}

}  // namespace qv
