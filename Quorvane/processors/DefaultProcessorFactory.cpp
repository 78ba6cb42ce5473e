#include "Quorvane/processors/DefaultProcessorFactory.h"

#include <array>
#include <cstdint>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/InterimProcessor.h"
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
    {ToolType::chordDetector, interim},
    {ToolType::transpose, interim},
    {ToolType::split, interim},
    {ToolType::monophonic, interim},
    {ToolType::keyMapper, interim},
    {ToolType::microTuner, interim},
    {ToolType::durationTool, interim},
    {ToolType::chord, interim},
    {ToolType::scale, interim},
    {ToolType::arp, interim},
    {ToolType::latch, interim},
    {ToolType::strum, interim},
    {ToolType::looper, interim},
    {ToolType::playheads, interim},
    {ToolType::noteSequencer, interim},
    {ToolType::bounceArp, interim},
    {ToolType::velocityModifier, interim},
    {ToolType::curveTransformer, interim},
    {ToolType::randomizer, interim},
    {ToolType::channelFilter, interim},
    {ToolType::channelRouter, interim},
    {ToolType::filter, interim},
    {ToolType::voiceFilter, interim},
    {ToolType::sysCommonFilter, interim},
    {ToolType::realTimeFilter, interim},
    {ToolType::clockDivider, interim},
    {ToolType::controlSplit, interim},
    {ToolType::set, interim},
    {ToolType::toggle, interim},
    {ToolType::ccMap, interim},
    {ToolType::ccSequencer, interim},
    {ToolType::smooth, interim},
    {ToolType::lfo, interim},
    {ToolType::threshold, interim},
    {ToolType::eventConverter, interim},
    {ToolType::pnMapper, interim},
    {ToolType::timingClock, interim},
    {ToolType::midiGenerator, interim},
    {ToolType::delay, interim},
    {ToolType::humanize, interim},
    {ToolType::quantize, interim},
    {ToolType::roundRobin, interim},
    {ToolType::duplicate, interim},
    {ToolType::panic, interim},
    {ToolType::keystroke, interim},
    {ToolType::notes, interim},
    {ToolType::keyboard, interim},
    {ToolType::keyboardInput, interim},
    {ToolType::hid, interim},
    {ToolType::mpeDistributor, interim},
    {ToolType::mpeMerge, interim},
    {ToolType::mpeZoneSetup, interim},
    {ToolType::script, interim},
    {ToolType::auv3Host, interim},
    {ToolType::constant, interim},
    {ToolType::manipulator, interim},
    {ToolType::logic, interim},
    {ToolType::dataReader, interim},
    {ToolType::counter, interim},
    {ToolType::nrpnAssembler, interim},
    {ToolType::nrpnDisassembler, interim},
    {ToolType::rpnAssembler, interim},
    {ToolType::rpnDisassembler, interim},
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
