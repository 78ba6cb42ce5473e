#include "Quorvane/processors/DefaultProcessorFactory.h"

#include <array>
#include <cstdint>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/InterimProcessor.h"
#include "Quorvane/processors/BounceArpProcessor.h"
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
#include "Quorvane/processors/AUv3HostProcessor.h"
#include "Quorvane/processors/HIDProcessor.h"
#include "Quorvane/processors/KeyboardInputProcessor.h"
#include "Quorvane/processors/KeyboardProcessor.h"
#include "Quorvane/processors/KeystrokeProcessor.h"
#include "Quorvane/processors/NotesProcessor.h"
#include "Quorvane/processors/PNAssemblerProcessor.h"
#include "Quorvane/processors/PNDisassemblerProcessor.h"
#include "Quorvane/processors/PanicProcessor.h"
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

// The defaults of the kinds whose configuration the factory itself lays
// down, one key per field; the other kinds' defaults come with their tools.
std::optional<ConfigData> interimDefaults(ToolType type) {
    json::Json j = json::Json::object();
    switch (type) {
        case ToolType::keyMapper:
            j["routes"] = json::Json::array();
            j["octaveShift"] = 0;
            break;
        case ToolType::latch:
            j["toggleMode"] = true;
            j["exclusiveMode"] = false;
            break;
        case ToolType::channelFilter: j["channelMask"] = 0xFFFF; break;
        case ToolType::channelRouter: j["routes"] = json::Json::array(); break;
        case ToolType::filter:
            j["channelFilter"] = 0;
            j["voiceMessageMask"] = 0x3F;
            j["systemCommonMask"] = 0x0F;
            j["allowSysEx"] = true;
            j["realTimeMask"] = 0x3F;
            break;
        case ToolType::voiceFilter:
            j["channel"] = 0;
            j["voiceMessageMask"] = 0x3F;
            j["allowSysEx"] = true;
            break;
        case ToolType::sysCommonFilter: j["systemCommonMask"] = 0x0F; break;
        case ToolType::realTimeFilter: j["realTimeMask"] = 0x3F; break;
        case ToolType::pnMapper: {
            json::Json table = json::Json::array();
            for (int n = 0; n < 128; ++n) table.push_back(n);
            j["mapTable"] = std::move(table);
            break;
        }
        case ToolType::notes: j["text"] = ""; break;
        case ToolType::keyboard:
            j["outputChannel"] = 0;
            j["velocity"] = 100;
            j["octaveOffset"] = 0;
            break;
        case ToolType::mpeMerge:
            j["zoneType"] = 0;
            j["memberCount"] = 8;
            j["targetChannel"] = 0;
            j["preservePitchBend"] = true;
            j["preservePressure"] = true;
            break;
        default: return std::nullopt;  // the disassemblers hold an empty record and export nothing
    }
    auto bytes = encodeConfigJson(j);
    if (!bytes) return std::nullopt;
    return std::move(bytes).value();
}

std::shared_ptr<ToolProcessor> interim(ToolType type) {
    return std::make_shared<InterimProcessor>(type, interimDefaults(type));
}

struct Entry {
    ToolType type;
    Constructor make;
};

// One line per kind, in catalogue order. A tool joins by replacing
// `interim` with `make<ItsProcessor>` on its line.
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
    {ToolType::playheads, interim},
    {ToolType::noteSequencer, interim},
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
    {ToolType::ccSequencer, interim},
    {ToolType::smooth, make<SmoothProcessor>},
    {ToolType::lfo, make<LFOProcessor>},
    {ToolType::threshold, make<ThresholdProcessor>},
    {ToolType::eventConverter, make<EventConverterProcessor>},
    {ToolType::pnMapper, make<PNMapperProcessor>},
    {ToolType::timingClock, make<TimingClockProcessor>},
    {ToolType::midiGenerator, interim},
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
    {ToolType::script, interim},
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
    if (index >= kConstructors.size()) return interim(type);
    return kConstructors[index].make(type);
}

}  // namespace qv
