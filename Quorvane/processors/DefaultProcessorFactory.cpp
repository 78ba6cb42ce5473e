#include "Quorvane/processors/DefaultProcessorFactory.h"

#include <array>
#include <cstdint>

#include "Quorvane/engine/PassthroughProcessor.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "Quorvane/processors/BounceArpProcessor.h"
#include "Quorvane/processors/CCSequencerProcessor.h"
#include "Quorvane/processors/NoteSequencerProcessor.h"
#include "Quorvane/processors/LooperProcessor.h"
#include "Quorvane/processors/DurationProcessor.h"
#include "Quorvane/processors/StrumProcessor.h"
#include "Quorvane/processors/DelayProcessor.h"
#include "Quorvane/processors/QuantizeProcessor.h"
#include "Quorvane/processors/HumanizeProcessor.h"
#include "Quorvane/processors/DuplicateProcessor.h"
#include "Quorvane/processors/ClockDividerProcessor.h"
#include "Quorvane/processors/ArpProcessor.h"
#include "Quorvane/processors/LFOProcessor.h"
#include "Quorvane/processors/MidiGeneratorProcessor.h"
#include "Quorvane/processors/AUv3HostProcessor.h"
#include "Quorvane/processors/HIDProcessor.h"
#include "Quorvane/processors/KeyboardInputProcessor.h"
#include "Quorvane/processors/KeyboardProcessor.h"
#include "Quorvane/processors/KeystrokeProcessor.h"
#include "Quorvane/processors/NotesProcessor.h"
#include "Quorvane/processors/PNAssemblerProcessor.h"
#include "Quorvane/processors/PNDisassemblerProcessor.h"
#include "Quorvane/processors/PanicProcessor.h"
#include "Quorvane/processors/PlayheadsProcessor.h"
#include "Quorvane/processors/SmoothProcessor.h"
#include "Quorvane/processors/TimingClockProcessor.h"
#include "Quorvane/processors/CCMapProcessor.h"
#include "Quorvane/processors/ChannelFilterProcessor.h"
#include "Quorvane/processors/ChannelRouterProcessor.h"
#include "Quorvane/processors/ChordDetectorProcessor.h"
#include "Quorvane/processors/ChordProcessor.h"
#include "Quorvane/processors/ConstantProcessor.h"
#include "Quorvane/processors/ControlSplitProcessor.h"
#include "Quorvane/processors/CounterProcessor.h"
#include "Quorvane/processors/CurveTransformerProcessor.h"
#include "Quorvane/processors/DataReaderProcessor.h"
#include "Quorvane/processors/EventConverterProcessor.h"
#include "Quorvane/processors/FilterProcessor.h"
#include "Quorvane/processors/KeyMapperProcessor.h"
#include "Quorvane/processors/LatchProcessor.h"
#include "Quorvane/processors/LogicProcessor.h"
#include "Quorvane/processors/MPEDistributorProcessor.h"
#include "Quorvane/processors/MPEMergeProcessor.h"
#include "Quorvane/processors/MPEZoneSetupProcessor.h"
#include "Quorvane/processors/ManipulatorProcessor.h"
#include "Quorvane/processors/MicroTunerProcessor.h"
#include "Quorvane/processors/MonophonicProcessor.h"
#include "Quorvane/processors/PNMapperProcessor.h"
#include "Quorvane/processors/RandomizerProcessor.h"
#include "Quorvane/processors/RealTimeFilterProcessor.h"
#include "Quorvane/processors/RoundRobinProcessor.h"
#include "Quorvane/processors/ScaleProcessor.h"
#include "Quorvane/processors/SetProcessor.h"
#include "Quorvane/processors/SplitProcessor.h"
#include "Quorvane/processors/SysCommonFilterProcessor.h"
#include "Quorvane/processors/ThresholdProcessor.h"
#include "Quorvane/processors/ToggleProcessor.h"
#include "Quorvane/processors/TransposeProcessor.h"
#include "Quorvane/processors/VelocityProcessor.h"
#include "Quorvane/processors/VoiceFilterProcessor.h"
#include "Quorvane/processors/MessageListProcessor.h"
#include "Quorvane/processors/MidiInProcessor.h"
#include "Quorvane/processors/MidiOutProcessor.h"

namespace qv {

namespace {

using Constructor = std::shared_ptr<ToolProcessor> (*)(ToolType);

template <typename P>
std::shared_ptr<ToolProcessor> make(ToolType) {
    return std::make_shared<P>();
}

struct Entry {
    ToolType type;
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

constexpr bool tableInCatalogueOrder() {
    for (std::size_t i = 0; i < kConstructors.size(); ++i)
        if (static_cast<std::size_t>(kConstructors[i].type) != i) return false;
    return true;
}
static_assert(tableInCatalogueOrder());

}  // namespace

std::shared_ptr<ToolProcessor> DefaultProcessorFactory::makeProcessor(ToolType type) const {
    const auto index = static_cast<std::size_t>(type);
    // A kind from outside the catalogue passes its messages on unchanged.
    if (index >= kConstructors.size()) return std::make_shared<PassthroughProcessor>(type);
    return kConstructors[index].make(type);
}

}  // namespace qv
