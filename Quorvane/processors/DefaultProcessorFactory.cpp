/*
 * Turns a tool kind into a new processor by indexing a compile-time table with the kind's numeric
 * value. Each row pairs a kind with a pointer to an instantiation of one small template, so
 * looking a kind up needs neither a switch nor a search. Indexing is right only while row i holds
 * the kind whose value is i, and a static_assert stops the build when that does not hold. A value
 * past the end of the table gets a passthrough processor instead of a null pointer.
 */
#include "Quorvane/processors/DefaultProcessorFactory.h"

#include <array>
#include <cstdint>

#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/notes/StrumProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/notes/QuantizeProcessor.h"
#include "Quorvane/processors/notes/HumanizeProcessor.h"
#include "Quorvane/processors/notes/DuplicateProcessor.h"
#include "Quorvane/processors/notes/ClockDividerProcessor.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"
#include "Quorvane/processors/sequencers/LFOProcessor.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "Quorvane/processors/messages/AUv3HostProcessor.h"
#include "Quorvane/processors/messages/HIDProcessor.h"
#include "Quorvane/processors/messages/KeyboardInputProcessor.h"
#include "Quorvane/processors/messages/KeyboardProcessor.h"
#include "Quorvane/processors/messages/KeystrokeProcessor.h"
#include "Quorvane/processors/messages/NotesProcessor.h"
#include "Quorvane/processors/messages/PNAssemblerProcessor.h"
#include "Quorvane/processors/messages/PNDisassemblerProcessor.h"
#include "Quorvane/processors/messages/PanicProcessor.h"
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"
#include "Quorvane/processors/messages/SmoothProcessor.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"
#include "Quorvane/processors/messages/CCMapProcessor.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/messages/ConstantProcessor.h"
#include "Quorvane/processors/messages/ControlSplitProcessor.h"
#include "Quorvane/processors/messages/CounterProcessor.h"
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"
#include "Quorvane/processors/messages/DataReaderProcessor.h"
#include "Quorvane/processors/messages/EventConverterProcessor.h"
#include "Quorvane/processors/messages/FilterProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/messages/LogicProcessor.h"
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"
#include "Quorvane/processors/messages/ManipulatorProcessor.h"
#include "Quorvane/processors/notes/MicroTunerProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/messages/PNMapperProcessor.h"
#include "Quorvane/processors/notes/RandomizerProcessor.h"
#include "Quorvane/processors/messages/RealTimeFilterProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/messages/SetProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/messages/SysCommonFilterProcessor.h"
#include "Quorvane/processors/messages/ThresholdProcessor.h"
#include "Quorvane/processors/messages/ToggleProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

namespace qv {

namespace {

using Constructor = std::shared_ptr<ToolProcessor> (*)(ToolType);

// Each instantiation has the signature of Constructor, which is what lets processors of unrelated
// constructors sit in one table of plain function pointers. The kind is taken only to fit that
// signature and is not handed on, so P has to be default-constructible and set its own kind. A
// class that serves several kinds could not tell them apart here and would need a function of its
// own.
template <typename P>
std::shared_ptr<ToolProcessor> make(ToolType) {
    // The shared_ptr is made for P itself and then converted to the base, so its deleter destroys
    // a P.
    return std::make_shared<P>();
}

// One row of the table. Both members are constant expressions, so the whole table is built at
// compile time and can be used even while other files' static objects are being initialised.
struct Entry {
    ToolType type;
    // Shares its name with the template above but is a data member: the call in makeProcessor goes
    // through this pointer.
    Constructor make;
};

// One line per kind, in catalogue order.
constexpr std::array<Entry, kToolTypeCount> kConstructors{{
    {ToolType::midiIn, make<MidiInProcessor>},
    {ToolType::midiOut, make<MidiOutProcessor>},
    {ToolType::messageList, make<MessageListProcessor>},
    {ToolType::chordDetector, make<ChordDetectorProcessor>},
    {ToolType::transpose, make<TransposeProcessor>},
    {ToolType::split, make<SplitProcessor>},
    {ToolType::monophonic, make<MonophonicProcessor>},
    {ToolType::keyMapper, make<KeyMapperProcessor>},
    {ToolType::microTuner, make<MicroTunerProcessor>},
    {ToolType::durationTool, make<DurationProcessor>},
    {ToolType::chord, make<ChordProcessor>},
    {ToolType::scale, make<ScaleProcessor>},
    {ToolType::arp, make<ArpProcessor>},
    {ToolType::latch, make<LatchProcessor>},
    {ToolType::strum, make<StrumProcessor>},
    {ToolType::looper, make<LooperProcessor>},
    {ToolType::playheads, make<PlayheadsProcessor>},
    {ToolType::noteSequencer, make<NoteSequencerProcessor>},
    {ToolType::bounceArp, make<BounceArpProcessor>},
    {ToolType::velocityModifier, make<VelocityProcessor>},
    {ToolType::curveTransformer, make<CurveTransformerProcessor>},
    {ToolType::randomizer, make<RandomizerProcessor>},
    {ToolType::channelFilter, make<ChannelFilterProcessor>},
    {ToolType::channelRouter, make<ChannelRouterProcessor>},
    {ToolType::filter, make<FilterProcessor>},
    {ToolType::voiceFilter, make<VoiceFilterProcessor>},
    {ToolType::sysCommonFilter, make<SysCommonFilterProcessor>},
    {ToolType::realTimeFilter, make<RealTimeFilterProcessor>},
    {ToolType::clockDivider, make<ClockDividerProcessor>},
    {ToolType::controlSplit, make<ControlSplitProcessor>},
    {ToolType::set, make<SetProcessor>},
    {ToolType::toggle, make<ToggleProcessor>},
    {ToolType::ccMap, make<CCMapProcessor>},
    {ToolType::ccSequencer, make<CCSequencerProcessor>},
    {ToolType::smooth, make<SmoothProcessor>},
    {ToolType::lfo, make<LFOProcessor>},
    {ToolType::threshold, make<ThresholdProcessor>},
    {ToolType::eventConverter, make<EventConverterProcessor>},
    {ToolType::pnMapper, make<PNMapperProcessor>},
    {ToolType::timingClock, make<TimingClockProcessor>},
    {ToolType::midiGenerator, make<MidiGeneratorProcessor>},
    {ToolType::delay, make<DelayProcessor>},
    {ToolType::humanize, make<HumanizeProcessor>},
    {ToolType::quantize, make<QuantizeProcessor>},
    {ToolType::roundRobin, make<RoundRobinProcessor>},
    {ToolType::duplicate, make<DuplicateProcessor>},
    {ToolType::panic, make<PanicProcessor>},
    {ToolType::keystroke, make<KeystrokeProcessor>},
    {ToolType::notes, make<NotesProcessor>},
    {ToolType::keyboard, make<KeyboardProcessor>},
    {ToolType::keyboardInput, make<KeyboardInputProcessor>},
    {ToolType::hid, make<HIDProcessor>},
    {ToolType::mpeDistributor, make<MPEDistributorProcessor>},
    {ToolType::mpeMerge, make<MPEMergeProcessor>},
    {ToolType::mpeZoneSetup, make<MPEZoneSetupProcessor>},
    {ToolType::script, make<ScriptProcessor>},
    {ToolType::auv3Host, make<AUv3HostProcessor>},
    {ToolType::constant, make<ConstantProcessor>},
    {ToolType::manipulator, make<ManipulatorProcessor>},
    {ToolType::logic, make<LogicProcessor>},
    {ToolType::dataReader, make<DataReaderProcessor>},
    {ToolType::counter, make<CounterProcessor>},
    {ToolType::nrpnAssembler, make<NRPNAssemblerProcessor>},
    {ToolType::nrpnDisassembler, make<NRPNDisassemblerProcessor>},
    {ToolType::rpnAssembler, make<RPNAssemblerProcessor>},
    {ToolType::rpnDisassembler, make<RPNDisassemblerProcessor>},
}};

// Checks that each row's position equals its kind's numeric value. Transpose stands in row 4, for
// example, so its value has to be 4; swapping it with split in row 5 makes the check return false
// at i = 4. Only the kinds are compared, not the classes: a row that names the right kind with
// another kind's class still passes here, and it is the class-name test of the factory that
// notices it.
constexpr bool tableInCatalogueOrder() {
    // A row left out also ends here. The array has kToolTypeCount elements whatever the list
    // holds, so missing rows at the end are filled with kind 0 and a null constructor, and kind 0
    // does not match a later position. One row too many does not compile at all.
    for (std::size_t i = 0; i < kConstructors.size(); ++i)
        if (static_cast<std::size_t>(kConstructors[i].type) != i) return false;
    return true;
}
// When a kind is added, moved or removed in the enumeration, the table has to change in the same
// way before this builds again. Without it a shifted row would quietly make the wrong processor.
static_assert(tableInCatalogueOrder());

}  // namespace

// Does not return null for an unknown kind, so callers get a usable processor either way. Each
// call makes a new object; the factory keeps no reference to it and has no state of its own here.
std::shared_ptr<ToolProcessor> DefaultProcessorFactory::makeProcessor(ToolType type) const {
    // The unsigned index lets one comparison guard the table: a negative value would turn into a
    // huge index and fail the same test as one that is too large.
    const auto index = static_cast<std::size_t>(type);
    // A kind from outside the catalogue passes its messages on unchanged.
    if (index >= kConstructors.size()) return std::make_shared<PassthroughProcessor>(type);
    // The order check above makes this row the one for the kind, and the bounds check before it
    // keeps the read inside the array.
    return kConstructors[index].make(type);
}

}  // namespace qv
