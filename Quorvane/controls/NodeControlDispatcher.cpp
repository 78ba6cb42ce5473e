/*
 * Turns a node into its rows of controls and keeps them matched to the node's configuration.
 * makeNodeControls picks a builder by tool kind, runs it, and then attachMIDILearnDescriptors
 * pairs the finished rows with the processor's ports by normalised name. Later,
 * refreshDynamicInlineControls compares a signature of the current configuration with the one
 * stored in the layer and rebuilds the rows only when they differ. For some kinds the signature
 * depends on an entry kept per node between calls, so asking for it changes state; that map has no
 * lock and ties the code to the main thread.
 */
#include "Quorvane/controls/NodeControlDispatcher.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>
#include <utility>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/messages/ChannelFilterGridControl.h"
#include "Quorvane/controls/messages/ChannelRouteEditor.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/sequencers/LooperControl.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/NodeControlBuilderRegistry.h"
#include "Quorvane/controls/messages/NodeControlBuilders_CC.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Filter.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Generator.h"
#include "Quorvane/controls/notes/NodeControlBuilders_Note.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_NoteSequencer.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Playheads.h"
#include "Quorvane/controls/notes/NodeControlBuilders_NoteTools.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Surfaces.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/NodeControlInlinePanels.h"
#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/messages/KeystrokeProcessor.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/processors/messages/PNAssemblerProcessor.h"
#include "Quorvane/processors/messages/PNMapperProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/notes/MicroTunerProcessor.h"
#include "Quorvane/processors/messages/ConstantProcessor.h"
#include "Quorvane/processors/messages/ManipulatorProcessor.h"
#include "Quorvane/processors/messages/LogicProcessor.h"
#include "Quorvane/processors/messages/DataReaderProcessor.h"
#include "Quorvane/processors/messages/CounterProcessor.h"
#include "Quorvane/processors/notes/RandomizerProcessor.h"
#include "Quorvane/processors/notes/RoundRobinProcessor.h"
#include "Quorvane/processors/notes/DuplicateProcessor.h"
#include "Quorvane/processors/messages/PanicProcessor.h"
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "platform/text/UnicodeProperties.h"

namespace qv {

using panels::contextFor;

// MARK: - Inline panels

NodeControlList makeMonophonicControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                       const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<MonophonicProcessor>(processor, nodeID, engine);
    if (!context) return {};
    const auto mode = context->processor->configuration().mode;
    // The picked index is stored as the mode itself, so reordering these titles would change what
    // a stored mode means. The context is captured by value because the callback runs after this
    // function has returned.
    return {PickerControl::make("Priority", {"Last Note", "Lowest Note", "Highest Note"}, panels::pickerIndex(mode),
                                [context = *context](int index) {
                                    postConfigEdit(context, [index](MonophonicProcessorConfig& c) { c.mode = index; });
                                })};
}

namespace {

// One body serves both assemblers, since the edit is written against the same config record for
// either; a processor with another record type could not use it.
template <typename Assembler>
NodeControlList passOriginalToggle(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<Assembler>(processor, nodeID, engine);
    if (!context) return {};
    const bool passOriginal = context->processor->configuration().passOriginal;
    return {ToggleControl::make("Pass Original CCs", passOriginal, [context = *context](bool on) {
        postWriteBackConfigEdit(context, [on](NRPNAssemblerProcessorConfig& c) { c.passOriginal = on; });
    })};
}

}  // namespace

NodeControlList makeNRPNAssemblerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine) {
    return passOriginalToggle<NRPNAssemblerProcessor>(processor, nodeID, engine);
}

NodeControlList makeRPNAssemblerControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                         const std::shared_ptr<EngineThread>& engine) {
    return passOriginalToggle<RPNAssemblerProcessor>(processor, nodeID, engine);
}

bool postChannelFilterChannelEdit(const std::shared_ptr<ChannelFilterProcessor>& processor,
                                  const std::shared_ptr<EngineThread>& engine, const UUID& nodeID, int channelIndex,
                                  bool on) {
    // The index is zero-based; anything outside 0 to 15 has no bit in the 16-bit mask, and a shift
    // by a negative count would be undefined.
    if (channelIndex < 0 || channelIndex > 15) return false;
    const auto bit = static_cast<std::uint16_t>(1u << channelIndex);
    return postConfigEdit(
        processor, engine, nodeID,
        [bit, on](ChannelFilterProcessorConfig& c) {
            // The operands are promoted to int, so each result is cast back to 16 bits. Switching
            // index 3 off in 0xFFFF uses bit 0x0008 and leaves 0xFFF7; switching it on again
            // restores 0xFFFF.
            c.channelMask =
                on ? static_cast<std::uint16_t>(c.channelMask | bit) : static_cast<std::uint16_t>(c.channelMask & ~bit);
        },
        false);
}

NodeControlList makeChannelFilterControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                          const std::shared_ptr<EngineThread>& engine) {
    const auto context = contextFor<ChannelFilterProcessor>(processor, nodeID, engine);
    if (!context) return {};
    return {ChannelFilterGridControl::make(
        context->processor->configuration().channelMask, [context = *context](int channel, bool on) {
            postChannelFilterChannelEdit(context.processor, context.engine, context.nodeID, channel, on);
        })};
}

NodeControlList makeMessageListControls(const std::shared_ptr<CanvasNode>& node,
                                        const std::shared_ptr<EngineThread>& engine) {
    auto processor = node ? std::dynamic_pointer_cast<MessageListProcessor>(node->processor()) : nullptr;
    if (!processor) return {};
    return {MessageListControl::make(node, processor, engine)};
}

// MARK: - The table

namespace {

using Builder = NodeControlList (*)(const std::shared_ptr<ToolProcessor>&, const UUID&,
                                    const std::shared_ptr<EngineThread>&);

// A real function rather than a null pointer, so makeNodeControls can call whatever builderFor
// returns without a check.
NodeControlList noRows(const std::shared_ptr<ToolProcessor>&, const UUID&, const std::shared_ptr<EngineThread>&) {
    return {};
}

NodeControlList nrpnCaption(const std::shared_ptr<ToolProcessor>&, const UUID&, const std::shared_ptr<EngineThread>&) {
    return {LabelControl::make("NRPN → CC", "")};
}

NodeControlList rpnCaption(const std::shared_ptr<ToolProcessor>&, const UUID&, const std::shared_ptr<EngineThread>&) {
    return {LabelControl::make("RPN → CC", "")};
}

// Kinds whose builder is not in this library give no rows until it is.
Builder builderFor(ToolType type) {
    // There is no default label, so a compiler that warns about unhandled enumerators points at a
    // new kind missing here. The return after the switch covers a value outside the enumeration.
    switch (type) {
        case ToolType::midiIn:
            return installedNodeControls<ToolType::midiIn>;
        case ToolType::midiOut:
            return installedNodeControls<ToolType::midiOut>;
        case ToolType::messageList:
            // makeNodeControls handles this kind before it consults the table, because these
            // builders receive only the node's id and not the node.
            return noRows;
        case ToolType::chordDetector:
            // This builder takes no processor, so a lambda adapts it to the table's signature; it
            // must stay free of captures to convert to a function pointer.
            return [](const std::shared_ptr<ToolProcessor>&, const UUID& id, const std::shared_ptr<EngineThread>& e) {
                return makeChordDetectorControls(id, e);
            };
        case ToolType::transpose:
            return makeTransposeControls;
        case ToolType::split:
            return makeSplitControls;
        case ToolType::monophonic:
            return makeMonophonicControls;
        case ToolType::keyMapper:
            return makeKeyMapperControls;
        case ToolType::microTuner:
            return makeMicroTunerControls;
        case ToolType::durationTool:
            return makeDurationControls;
        case ToolType::chord:
            return makeChordControls;
        case ToolType::scale:
            return makeScaleControls;
        case ToolType::arp:
            return makeArpControls;
        case ToolType::latch:
            return makeLatchControls;
        case ToolType::strum:
            return makeStrumControls;
        case ToolType::looper:
            return makeLooperControls;
        case ToolType::playheads:
            return makePlayheadsControls;
        case ToolType::noteSequencer:
            return makeNoteSequencerControls;
        case ToolType::bounceArp:
            return makeBounceArpControls;
        case ToolType::velocityModifier:
            return makeVelocityControls;
        case ToolType::curveTransformer:
            return makeCurveTransformerControls;
        case ToolType::randomizer:
            return makeRandomizerControls;
        case ToolType::channelFilter:
            return makeChannelFilterControls;
        case ToolType::channelRouter:
            return makeChannelRouterControls;
        case ToolType::filter:
            return makeFilterControls;
        case ToolType::voiceFilter:
            return makeVoiceFilterControls;
        case ToolType::sysCommonFilter:
            return makeSysCommonFilterControls;
        case ToolType::realTimeFilter:
            return makeRealTimeFilterControls;
        case ToolType::clockDivider:
            return makeClockDividerControls;
        case ToolType::controlSplit:
            return makeControlSplitControls;
        case ToolType::set:
            return makeSetControls;
        case ToolType::toggle:
            return makeToggleControls;
        case ToolType::ccMap:
            return makeCCMapControls;
        case ToolType::ccSequencer:
            return makeCCSequencerControls;
        case ToolType::smooth:
            return makeSmoothControls;
        case ToolType::lfo:
            return makeLFOControls;
        case ToolType::threshold:
            return makeThresholdControls;
        case ToolType::eventConverter:
            return makeEventConverterControls;
        case ToolType::pnMapper:
            return makeProgramMapControls;
        case ToolType::timingClock:
            return makeTimingClockControls;
        case ToolType::midiGenerator:
            return makeMidiGeneratorControls;
        case ToolType::delay:
            return makeDelayControls;
        case ToolType::humanize:
            return makeHumanizeControls;
        case ToolType::quantize:
            return makeQuantizeControls;
        case ToolType::roundRobin:
            return makeRoundRobinControls;
        case ToolType::duplicate:
            return makeDuplicateControls;
        case ToolType::panic:
            return makePanicControls;
        case ToolType::keystroke:
            return makeKeystrokeControls;
        case ToolType::notes:
            return noRows;
        case ToolType::keyboard:
            return makeKeyboardControls;
        case ToolType::keyboardInput:
            return makeKeyboardInputControls;
        case ToolType::hid:
            return makeHIDControls;
        case ToolType::mpeDistributor:
            return makeMPEDistributorControls;
        case ToolType::mpeMerge:
            return makeMPEMergeControls;
        case ToolType::mpeZoneSetup:
            return makeMPEZoneSetupControls;
        case ToolType::script:
            return makeScriptControls;
        case ToolType::auv3Host:
            return noRows;
        case ToolType::constant:
            return makeConstantControls;
        case ToolType::manipulator:
            return makeManipulatorControls;
        case ToolType::logic:
            return makeLogicControls;
        case ToolType::dataReader:
            return makeDataReaderControls;
        case ToolType::counter:
            return makeCounterControls;
        case ToolType::nrpnAssembler:
            return makeNRPNAssemblerControls;
        case ToolType::nrpnDisassembler:
            return nrpnCaption;
        case ToolType::rpnAssembler:
            return makeRPNAssemblerControls;
        case ToolType::rpnDisassembler:
            return rpnCaption;
    }
    return noRows;
}

}  // namespace

// The rows are built first and given their learn descriptors afterwards, since the pairing needs
// the finished list with its children. A null node gives an empty list, while a node without a
// processor gives a single label.
NodeControlList makeNodeControls(const std::shared_ptr<CanvasNode>& node, const std::shared_ptr<EngineThread>& engine) {
    if (!node) return {};
    const auto& processor = node->processor();
    if (!processor) return {LabelControl::make("No processor", "")};
    // The message list holds its node, so it is made here rather than by the table.
    auto controls = node->toolType() == ToolType::messageList
                        ? makeMessageListControls(node, engine)
                        : builderFor(node->toolType())(processor, node->id(), engine);
    // A hosted plug-in's parameters are not ports of ours.
    if (node->toolType() != ToolType::auv3Host) attachMIDILearnDescriptors(controls, node, engine);
    return controls;
}

// MARK: - MIDI learn

std::string midiLearnPortKey(std::string_view text) {
    // Labels and display names written differently meet at one key: "Note # (Low)" and "note-low"
    // both become "notelow". Only ASCII bytes are removed, and these never occur inside a
    // multi-byte UTF-8 sequence, so other scripts stay intact.
    std::string key = text::lowerCasedRoot(text);
    std::erase_if(key, [](char ch) {
        return ch == ' ' || ch == '-' || ch == '_' || ch == '#' || ch == '%' || ch == '/' || ch == '(' || ch == ')';
    });
    return key;
}

// Depth-first and in row order: a composite comes first, directly followed by its children, which
// may be composites themselves. For two rows where the first holds two children, the result is
// first row, its two children, second row. Null entries are dropped, so callers need not check for
// them.
NodeControlList flattenNodeControls(const NodeControlList& controls) {
    NodeControlList flat;
    flat.reserve(controls.size());
    for (const auto& control : controls) {
        if (!control) continue;
        flat.push_back(control);
        if (const auto* composite = dynamic_cast<const CompositeNodeControl*>(control.get())) {
            auto children = flattenNodeControls(composite->childControls());
            flat.insert(flat.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
        }
    }
    return flat;
}

void attachMIDILearnDescriptors(const NodeControlList& controls, const std::shared_ptr<CanvasNode>& node,
                                const std::shared_ptr<EngineThread>& engine) {
    if (!node || !node->processor()) return;
    const auto& processor = *node->processor();

    struct Participant {
        // A borrowed pointer; `flat` below owns the controls and lives until the function ends,
        // also for children that a composite returned in a temporary list.
        MIDILearnControllable* control;
        std::string key;
    };
    std::vector<Participant> participants;
    // The highest priority for a key has to be known before a control is configured, hence two
    // passes. With priorities 100 and 50 on one key, the first goes on to the port lookup and the
    // second gets an empty descriptor; two at 100 both go on.
    std::unordered_map<std::string, int> bestPriority;
    const auto flat = flattenNodeControls(controls);
    for (const auto& control : flat) {
        auto* learnable = dynamic_cast<MIDILearnControllable*>(control.get());
        if (!learnable) continue;
        auto key = midiLearnPortKey(learnable->midiLearnDisplayName());
        const int priority = learnable->midiLearnPriority();
        const auto [it, inserted] = bestPriority.try_emplace(key, priority);
        if (!inserted) it->second = std::max(it->second, priority);
        participants.push_back({learnable, std::move(key)});
    }
    if (participants.empty()) return;

    // The first port of a key wins.
    std::unordered_map<std::string, const ValuePort*> valuePorts;
    // The port maps store pointers into these lists, so the lists are named locals that outlive
    // the lookups below.
    const auto valuePortList = processor.valuePorts();
    for (const auto& port : valuePortList) valuePorts.try_emplace(midiLearnPortKey(port.label), &port);
    std::unordered_map<std::string, const TriggerPort*> triggerPorts;
    const auto triggerPortList = processor.triggerPorts();
    for (const auto& port : triggerPortList) triggerPorts.try_emplace(midiLearnPortKey(port.label), &port);

    // Makes the callback for one port. It owns shared references to the node and the engine plus
    // its own copy of the port id, so it stays callable after this function ends, and whoever
    // keeps the descriptor keeps both alive. The node's id is read when the callback runs.
    const auto clearLiveValue = [engine, node](std::string portID) {
        return [engine, node, portID = std::move(portID)] {
            if (!engine) return;
            postEngineCommand(EngineCommand(EngineCommand::ClearMIDILearnLiveValue{node->id(), portID}), engine);
        };
    };

    for (const auto& participant : participants) {
        auto* control = participant.control;
        if (control->midiLearnPriority() < bestPriority[participant.key]) {
            control->configureMIDILearn(std::nullopt);
            continue;
        }
        MIDILearnDescriptor descriptor;
        descriptor.nodeID = node->id();
        descriptor.displayName = control->midiLearnDisplayName();
        descriptor.placement = control->midiLearnDotPlacement();
        // Value ports are tried before trigger ports, so a name shared by both goes to the value
        // port.
        if (const auto value = valuePorts.find(participant.key); value != valuePorts.end()) {
            descriptor.portID = value->second->id;
            descriptor.range = {value->second->range.lowerBound, value->second->range.upperBound};
            descriptor.defaultTriggerMode = MIDILearnTriggerMode::continuous;
        } else if (const auto trigger = triggerPorts.find(participant.key); trigger != triggerPorts.end()) {
            descriptor.portID = trigger->second->id;
            // A trigger port supplies the mode, but the range comes from the control; above, the
            // port supplied the range.
            descriptor.range = control->midiLearnRange();
            descriptor.defaultTriggerMode = trigger->second->defaultMode;
        } else {
            continue;  // keeps the learn state it was built with
        }
        descriptor.clearLiveValue = clearLiveValue(descriptor.portID);
        control->configureMIDILearn(std::move(descriptor));
    }
}

// MARK: - Signature

namespace {

// FNV-1a over the fed values; stable within a run, which is all it needs.
class SignatureHasher {
public:
    explicit SignatureHasher(std::string_view rawID) { feed(rawID); }

    void feed(std::int64_t v) {
        unsigned char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        mix(bytes, sizeof bytes);
    }
    void feed(bool v) { feed(static_cast<std::int64_t>(v ? 1 : 0)); }
    // The length goes in first so that neighbouring strings cannot run together: "ab" then "c" and
    // "a" then "bc" feed different bytes. Pass a std::string or string_view, since a plain char
    // pointer would prefer the bool overload.
    void feed(std::string_view s) {
        feed(static_cast<std::int64_t>(s.size()));
        mix(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    void feed(const UUID& id) { mix(id.bytes.data(), id.bytes.size()); }
    template <typename T>
    void feedOptional(const std::optional<T>& v) {
        // The leading 0 or 1 separates an absent value from a present zero: absent feeds 0 alone,
        // a present 0 feeds 1 and then 0.
        if (!v) {
            feed(std::int64_t{0});
            return;
        }
        feed(std::int64_t{1});
        feedValue(*v);
    }
    void feedValue(const UUID& id) { feed(id); }
    void feedValue(std::int64_t v) { feed(v); }

    std::int64_t value() const { return static_cast<std::int64_t>(hash_); }

private:
    void mix(const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Widens a narrow integer before overload resolution. An int passed to feed directly would match
// the 64-bit and the bool overload equally well and be ambiguous.
std::int64_t asInt(std::int64_t v) {
    return v;
}

template <typename Processor>
const Processor* exactProcessor(const CanvasNode& node) {
    // Null for a node without a processor and for a processor not of this class. The raw pointer
    // is borrowed from the node and must not outlive the processor it holds.
    return dynamic_cast<const Processor*>(node.processor().get());
}

// These overloads choose what counts as a change for their kind: only a fed field can alter the
// signature, so an edit to another field leaves the rows standing. A new field that adds, removes
// or alters rows belongs in here.
void feedFields(SignatureHasher& h, const TransposeProcessorConfig& c) {
    h.feed(c.fromChannelOnly);
    h.feed(asInt(c.fromChannel));
}

void feedFields(SignatureHasher& h, const KeyMapperProcessorConfig& c) {
    // Each route adds the same sixteen bytes, so the list needs no count. Order matters: the
    // routes 60 to 62 and 64 to 65 feed different bytes when they swap places.
    for (const auto& route : c.routes) {
        h.feed(asInt(route.from));
        h.feed(asInt(route.to));
    }
}

void feedFields(SignatureHasher& h, const NoteSequencerProcessorConfig& c) {
    h.feed(c.isArmed);
}

void feedFields(SignatureHasher& h, const BounceArpProcessorConfig& c) {
    h.feed(c.isArmed);
    // Only the number of balls counts: going from 2 to 3 changes the signature, altering one
    // ball's settings does not.
    h.feed(static_cast<std::int64_t>(c.balls.size()));
}

void feedFields(SignatureHasher& h, const ChannelRouterProcessorConfig& c) {
    for (const auto& route : c.routes()) {
        h.feed(asInt(route.from));
        // A tag tells the two shapes apart: channel index 0 feeds 0 and 0, a destination that is
        // not a channel feeds 1 alone.
        if (const auto* channel = std::get_if<ChannelRouteDestination::Channel>(&route.destination.value)) {
            h.feed(std::int64_t{0});
            h.feed(asInt(channel->index));
        } else {
            h.feed(std::int64_t{1});
        }
    }
}

void feedFields(SignatureHasher& h, const CCSequencerProcessorConfig& c) {
    h.feed(c.isArmed);
}

void feedFields(SignatureHasher& h, const MidiGeneratorProcessorConfig& c) {
    h.feed(c.sourceMode);
    h.feed(c.repeatMode);
    h.feed(c.repeatCount);
    h.feed(c.delayMs);
    h.feed(c.triggerMode);
    h.feed(asInt(c.triggerNote));
    h.feed(asInt(c.triggerCC));
    h.feed(asInt(c.triggerThreshold));
    // The selection is part of the signature, so choosing another step rebuilds the panel even
    // when no step changed.
    h.feedOptional(c.selectedStepID);
    for (const auto& step : c.steps) {
        h.feed(step.id);
        // The count keeps the bytes apart from the optional times after them, because the byte
        // list varies in length; a step with bytes 0x90, 60, 100 feeds 3, 144, 60, 100.
        h.feed(static_cast<std::int64_t>(step.bytes.size()));
        for (const auto byte : step.bytes) h.feed(asInt(byte));
        h.feedOptional(step.noteDurationMs);
        h.feedOptional(step.delayAfterMs);
    }
}

void feedFields(SignatureHasher& h, const PNMapperProcessorConfig& c) {
    h.feed(static_cast<std::int64_t>(c.mapTable.size()));
    for (const auto entry : c.mapTable) h.feed(asInt(entry));
}

void feedFields(SignatureHasher& h, const KeystrokeProcessorConfig& c) {
    h.feed(c.triggerType);
    h.feed(c.triggerChannel);
    h.feed(c.triggerAny);
    h.feed(asInt(c.triggerNote));
    h.feed(asInt(c.triggerCC));
    h.feed(asInt(c.triggerProgram));
    h.feed(asInt(c.triggerMinValue));
    h.feed(c.actionType);
    h.feed(c.slownessMs);
}

// For kinds with a hand-picked field list. It keeps nothing between calls: the same configuration
// gives the same number each time, and a processor of another class gives none.
template <typename Processor>
std::optional<std::int64_t> signatureOf(const CanvasNode& node) {
    const auto* processor = exactProcessor<Processor>(node);
    if (!processor) return std::nullopt;
    SignatureHasher h(rawValue(node.toolType()));
    // The immutable snapshot in force: as good as a copy, without copying.
    feedFields(h, *processor->configSnapshot());
    return h.value();
}

// The panels that show their whole record in fixed rows follow it by
// rebuilding when it changed elsewhere (an undo, a load, MIDI learn, a
// template, the same tool's panel in the other view). Own edits already show
// in the row that made them and rebuild nothing, so a drag keeps its row.
struct FollowedConfig {
    // Weak, so the entry does not keep a replaced record alive. Once that record is gone lock()
    // gives null, so a new record at a reused address is not mistaken for it.
    std::weak_ptr<const void> snapshot;  // the record last looked at
    // `seen` follows the record itself, `shown` only the changes that need a rebuild. When an edit
    // from the panel's own row takes the signature from 5 to 9, `seen` becomes 9 and `shown` stays
    // 5, so a layer holding 5 finds nothing new.
    std::int64_t seen = 0;               // the signature of that record
    std::int64_t shown = 0;              // the signature of the record the panel shows
};

std::unordered_map<UUID, FollowedConfig>& followedConfigs() {
    static std::unordered_map<UUID, FollowedConfig> map;  // main thread only
    return map;
}

// Answers with the signature the rows should stand on, which need not be the current record's own.
// The cheap test of record identity comes first, then encoding and hashing, and last the question
// whether the change came from the panel itself. Each early return repeats the previous `shown`,
// so a layer already built for it is left alone.
template <typename Processor>
std::optional<std::int64_t> followedSignatureOf(const CanvasNode& node) {
    const auto* processor = exactProcessor<Processor>(node);
    if (!processor) return std::nullopt;
    const auto snapshot = processor->configSnapshot();
    const std::shared_ptr<const void> erased = snapshot;
    // `fresh` marks the first look at a node. The stored numbers are then still 0 and describe no
    // record, so the comparisons below are skipped.
    auto [it, fresh] = followedConfigs().try_emplace(node.id());
    FollowedConfig& followed = it->second;
    // The same immutable record as last time: nothing to encode.
    if (!fresh && followed.snapshot.lock() == erased) return followed.shown;
    // Noted before encoding, so a record that fails to encode is not encoded again on the next
    // call; it answers with the last `shown`, or 0 on the first look.
    followed.snapshot = erased;
    const auto encoded = processor->encodeConfiguration(*snapshot);
    if (!encoded) return followed.shown;
    SignatureHasher h(rawValue(node.toolType()));
    h.feed(std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
    const std::int64_t signature = h.value();
    // The same record stored again (a write-back edit, then the engine's import of it).
    if (!fresh && signature == followed.seen) return followed.shown;
    // This must happen before the own-edit test returns; otherwise the same content stored again
    // would look like another change.
    followed.seen = signature;
    if (!fresh && takeOwnConfigEdit(node.id(), *encoded)) return followed.shown;
    // Reached on the first look or after a change made elsewhere. If the refresh is put off, the
    // layer keeps its old number and the next call returns this one again through the first
    // shortcut, so the rebuild is not lost.
    followed.shown = signature;
    return followed.shown;
}

// Must list the same kinds as the switch in dynamicInlineControlSignature. A kind named only there
// is turned away by the refresh before its signature is asked for; a kind named only here gets no
// signature, which cannot report a change.
bool hasDynamicInlineControls(ToolType type) {
    switch (type) {
        case ToolType::transpose:
        case ToolType::keyMapper:
        case ToolType::noteSequencer:
        case ToolType::bounceArp:
        case ToolType::channelRouter:
        case ToolType::ccSequencer:
        case ToolType::midiGenerator:
        case ToolType::keystroke:
        case ToolType::pnMapper:
        case ToolType::split:
        case ToolType::microTuner:
        case ToolType::durationTool:
        case ToolType::velocityModifier:
        case ToolType::constant:
        case ToolType::manipulator:
        case ToolType::logic:
        case ToolType::dataReader:
        case ToolType::counter:
        case ToolType::randomizer:
        case ToolType::roundRobin:
        case ToolType::duplicate:
        case ToolType::panic:
        case ToolType::mpeDistributor:
        case ToolType::mpeMerge:
        case ToolType::mpeZoneSetup:
            return true;
        default:
            return false;
    }
}

}  // namespace

// There are two families: up to pnMapper a stateless hash of chosen fields, from split on a hash
// of the whole encoded record, weighed against what the last call saw. The second updates its
// stored entry on the way, so the call has an effect although the node is const.
std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode& node) {
    switch (node.toolType()) {
        case ToolType::transpose:
            return signatureOf<TransposeProcessor>(node);
        case ToolType::keyMapper:
            return signatureOf<KeyMapperProcessor>(node);
        case ToolType::noteSequencer:
            return signatureOf<NoteSequencerProcessor>(node);
        case ToolType::bounceArp:
            return signatureOf<BounceArpProcessor>(node);
        case ToolType::channelRouter:
            return signatureOf<ChannelRouterProcessor>(node);
        case ToolType::ccSequencer:
            return signatureOf<CCSequencerProcessor>(node);
        case ToolType::midiGenerator:
            return signatureOf<MidiGeneratorProcessor>(node);
        case ToolType::keystroke:
            return signatureOf<KeystrokeProcessor>(node);
        case ToolType::pnMapper:
            return signatureOf<PNMapperProcessor>(node);
        case ToolType::split:
            return followedSignatureOf<SplitProcessor>(node);
        case ToolType::microTuner:
            return followedSignatureOf<MicroTunerProcessor>(node);
        case ToolType::durationTool:
            return followedSignatureOf<DurationProcessor>(node);
        case ToolType::velocityModifier:
            return followedSignatureOf<VelocityProcessor>(node);
        case ToolType::constant:
            return followedSignatureOf<ConstantProcessor>(node);
        case ToolType::manipulator:
            return followedSignatureOf<ManipulatorProcessor>(node);
        case ToolType::logic:
            return followedSignatureOf<LogicProcessor>(node);
        case ToolType::dataReader:
            return followedSignatureOf<DataReaderProcessor>(node);
        case ToolType::counter:
            return followedSignatureOf<CounterProcessor>(node);
        case ToolType::randomizer:
            return followedSignatureOf<RandomizerProcessor>(node);
        case ToolType::roundRobin:
            return followedSignatureOf<RoundRobinProcessor>(node);
        case ToolType::duplicate:
            return followedSignatureOf<DuplicateProcessor>(node);
        case ToolType::panic:
            return followedSignatureOf<PanicProcessor>(node);
        case ToolType::mpeDistributor:
            return followedSignatureOf<MPEDistributorProcessor>(node);
        case ToolType::mpeMerge:
            return followedSignatureOf<MPEMergeProcessor>(node);
        case ToolType::mpeZoneSetup:
            return followedSignatureOf<MPEZoneSetupProcessor>(node);
        default:
            return std::nullopt;
    }
}

// MARK: - Refresh

double nodeHeightFittingControls(const NodeControlList& controls) {
    // Rows of 24 and 30 give 28 + 54 + 4 = 86. Without rows the sum is 28 + 4 = 32, exactly the
    // minimum. Row heights are meaningful only after layout.
    constexpr double kHeader = 28;
    constexpr double kMargin = 4;
    constexpr double kMinimum = 32;
    double rows = 0;
    for (const auto& control : controls)
        if (control) rows += control->height();
    return std::max(kMinimum, kHeader + rows + kMargin);
}

void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>& node, NodeControlLayer& layer,
                                  const std::shared_ptr<EngineThread>& engine) {
    if (!node || !hasDynamicInlineControls(node->toolType())) return;
    const auto signature = dynamicInlineControlSignature(*node);
    if (signature == layer.dynamicInlineControlSignature()) return;
    // Never under the pointer: the row being dragged stays; the next refresh rebuilds.
    if (const auto* host = layer.controlHost(); host && host->activeControl()) return;
    auto controls = makeNodeControls(node, engine);
    if (auto* host = layer.controlHost()) {
        host->setControls(std::move(controls));
        // Stored only once the rows are in; the early returns above leave the old number, so the
        // next refresh compares again.
        layer.setDynamicInlineControlSignature(signature);
    } else {
        layer.installControlHost(std::move(controls), signature);
    }
    // A resizable layer leaves the node's size as it is; otherwise only the height follows the
    // rows and the width stays.
    if (layer.isResizable()) return;
    // Asked for again because the host may have been created just above, and its rows are measured
    // after they were handed over.
    if (const auto* host = layer.controlHost()) {
        auto size = node->size();
        size.height = nodeHeightFittingControls(host->controls());
        node->setSize(size);
    }
}

}  // namespace qv
