// EngineCommand: what a studio's user interface asks its engine thread to do.
// A tagged union of 56 cases in a fixed order, carried through the engine's
// command queue and executed in order on the engine thread. Commands are
// plain values except the processor box, which is shared by reference.
//
// This header is heavy; include it only where commands are built or executed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/WireSnapshot.h"
#include "platform/base/UUID.h"

namespace qv {

class ToolProcessor;

struct EngineCommand {
    // Lets addNode carry a processor the user interface has already made and
    // configured: the very object the canvas node holds.
    struct ProcessorBox {
        std::shared_ptr<ToolProcessor> processor;
    };

    // The payload of loadGraph.
    struct GraphSnapshot {
        struct NodeSnapshot {
            UUID id;
            ToolType toolType = ToolType::midiIn;
            CanvasPoint position;
            CanvasSize size;
            bool isEnabled = true;
            std::optional<ConfigData> configData;  // none keeps the tool's defaults
            bool operator==(const NodeSnapshot&) const = default;
        };
        using ConnectionSnapshot = WireSnapshot;
        using ValueConnectionSnapshot = ValueWireSnapshot;

        std::vector<NodeSnapshot> nodes;
        std::vector<ConnectionSnapshot> connections;
        std::vector<ValueConnectionSnapshot> valueConnections;
        bool operator==(const GraphSnapshot&) const = default;
    };

    // 0: add a node of that kind, using the boxed processor when given.
    struct AddNode {
        ToolType type = ToolType::midiIn;
        UUID nodeID;
        CanvasPoint position;
        // The processor the user interface already made; null: the engine makes one.
        std::shared_ptr<const ProcessorBox> processor;
        bool operator==(const AddNode&) const = default;
    };
    // 1: remove a node with its wires.
    struct RemoveNode {
        UUID nodeID;
        bool operator==(const RemoveNode&) const = default;
    };
    // 2: switch a node's processor on or off.
    struct SetNodeEnabled {
        UUID nodeID;
        bool enabled = true;
        bool operator==(const SetNodeEnabled&) const = default;
    };
    // 3: add a MIDI wire.
    struct AddConnection {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
        bool operator==(const AddConnection&) const = default;
    };
    // 4: remove a MIDI wire.
    struct RemoveConnection {
        UUID id;
        bool operator==(const RemoveConnection&) const = default;
    };
    // 5: add a value wire into a value port of the target.
    struct AddValueConnection {
        UUID id;
        UUID sourceNodeID;
        UUID targetNodeID;
        std::string portID;
        bool operator==(const AddValueConnection&) const = default;
    };
    // 6: remove a value wire.
    struct RemoveValueConnection {
        UUID id;
        bool operator==(const RemoveValueConnection&) const = default;
    };
    // 7: set the graph's enabled flag.
    struct SetModularEnabled {
        bool enabled = true;
        bool operator==(const SetModularEnabled&) const = default;
    };
    // 8: a node's configuration changed.
    struct ToolConfigChanged {
        UUID nodeID;
        bool needsRebuild = false;
        bool operator==(const ToolConfigChanged&) const = default;
    };
    // 9: import a configuration into the node's processor.
    struct ApplyToolConfigData {
        UUID nodeID;
        ConfigData configData;
        bool needsRebuild = false;
        bool operator==(const ApplyToolConfigData&) const = default;
    };
    // 10: bind a MIDI in/out node to a hardware endpoint.
    struct ConfigureMidiEndpoint {
        UUID nodeID;
        std::int32_t endpointUID = 0;
        bool operator==(const ConfigureMidiEndpoint&) const = default;
    };
    // 11: bind a MIDI in/out node to a virtual port, or release it.
    struct ConfigureVirtualPort {
        UUID nodeID;
        std::optional<std::string> virtualPortID;
        bool operator==(const ConfigureVirtualPort&) const = default;
    };
    // 12: start or stop a MIDI generator.
    struct SetGeneratorRunning {
        UUID nodeID;
        bool isRunning = false;
        bool operator==(const SetGeneratorRunning&) const = default;
    };
    // 13: start or stop a timing clock.
    struct SetTimingClockRunning {
        UUID nodeID;
        bool isRunning = false;
        bool operator==(const SetTimingClockRunning&) const = default;
    };
    // 14: make an MPE zone setup node send its zone configuration.
    struct SendMPEZoneConfig {
        UUID nodeID;
        bool operator==(const SendMPEZoneConfig&) const = default;
    };
    // 15: run a MIDI generator's panic.
    struct PanicGenerator {
        UUID nodeID;
        bool operator==(const PanicGenerator&) const = default;
    };
    // 16: press or release an on-screen keyboard key.
    struct SetKeyboardNote {
        UUID nodeID;
        std::uint8_t note = 0;
        bool isOn = false;
        bool operator==(const SetKeyboardNote&) const = default;
    };
    // 17: a computer key went down or up.
    struct SetKeyboardInputKey {
        UUID nodeID;
        std::uint16_t keyCode = 0;
        bool isDown = false;
        bool operator==(const SetKeyboardInputKey&) const = default;
    };
    // 18: hand a HID node one element value.
    struct InjectHIDValue {
        UUID nodeID;
        std::int64_t cookie = 0;
        std::uint8_t midiValue = 0;
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        bool operator==(const InjectHIDValue&) const = default;
    };
    // 19: forget a port's MIDI-learned value.
    struct ClearMIDILearnLiveValue {
        UUID nodeID;
        std::string portID;
        bool operator==(const ClearMIDILearnLiveValue&) const = default;
    };
    // 20: start or stop a multi-playhead sequencer.
    struct SetPlayheadsTransportRunning {
        UUID nodeID;
        bool isRunning = false;
        bool operator==(const SetPlayheadsTransportRunning&) const = default;
    };
    // 21: empty its pattern.
    struct ClearPlayheadsSequence {
        UUID nodeID;
        bool operator==(const ClearPlayheadsSequence&) const = default;
    };
    // 22: replace its pattern.
    struct SetPlayheadsSequence {
        UUID nodeID;
        PlayheadsSequenceData sequence;
        bool operator==(const SetPlayheadsSequence&) const = default;
    };
    // 23: use a pattern as the live one without storing it.
    struct PreviewPlayheadsSequence {
        UUID nodeID;
        PlayheadsSequenceData sequence;
        bool operator==(const PreviewPlayheadsSequence&) const = default;
    };
    // 24: replace a note sequencer's pattern.
    struct SetNoteSequencerSequence {
        UUID nodeID;
        PlayheadsSequenceData sequence;
        bool operator==(const SetNoteSequencerSequence&) const = default;
    };
    // 25: replace a note sequencer's pattern.
    struct PreviewNoteSequencerSequence {
        UUID nodeID;
        PlayheadsSequenceData sequence;
        bool operator==(const PreviewNoteSequencerSequence&) const = default;
    };
    // 26: sound one note for preview.
    struct PreviewNoteSequencerNote {
        UUID nodeID;
        PlayheadsNoteData note;
        bool operator==(const PreviewNoteSequencerNote&) const = default;
    };
    // 27: reset a note sequencer.
    struct ResetNoteSequencer {
        UUID nodeID;
        bool operator==(const ResetNoteSequencer&) const = default;
    };
    // 28: empty its pattern.
    struct ClearNoteSequencerSequence {
        UUID nodeID;
        bool operator==(const ClearNoteSequencerSequence&) const = default;
    };
    // 29: add a ball.
    struct AddBounceArpBall {
        UUID nodeID;
        std::int64_t column = 0;
        std::int64_t lane = 0;
        bool operator==(const AddBounceArpBall&) const = default;
    };
    // 30: remove one ball.
    struct RemoveBounceArpBall {
        UUID nodeID;
        UUID ballID;
        bool operator==(const RemoveBounceArpBall&) const = default;
    };
    // 31: remove the balls of one column.
    struct ClearBounceArpColumn {
        UUID nodeID;
        std::int64_t column = 0;
        bool operator==(const ClearBounceArpColumn&) const = default;
    };
    // 32: remove all balls.
    struct ClearBounceArpBalls {
        UUID nodeID;
        bool operator==(const ClearBounceArpBalls&) const = default;
    };
    // 33: reset the bounce arpeggiator.
    struct ResetBounceArp {
        UUID nodeID;
        bool operator==(const ResetBounceArp&) const = default;
    };
    // 34: sound one column for preview.
    struct PreviewBounceArpColumn {
        UUID nodeID;
        std::int64_t column = 0;
        bool operator==(const PreviewBounceArpColumn&) const = default;
    };
    // 35: send one controller value.
    struct SendCCSequencerChange {
        UUID nodeID;
        std::uint8_t value = 0;
        bool operator==(const SendCCSequencerChange&) const = default;
    };
    // 36: advance by one step.
    struct AdvanceCCSequencerStep {
        UUID nodeID;
        bool operator==(const AdvanceCCSequencerStep&) const = default;
    };
    // 37: randomise the steps.
    struct RandomizeCCSequencerSteps {
        UUID nodeID;
        bool operator==(const RandomizeCCSequencerSteps&) const = default;
    };
    // 38: reset the CC sequencer.
    struct ResetCCSequencer {
        UUID nodeID;
        bool operator==(const ResetCCSequencer&) const = default;
    };
    // 39: set the transposition.
    struct SetPlayheadsGlobalTranspose {
        UUID nodeID;
        std::int64_t value = 0;
        bool operator==(const SetPlayheadsGlobalTranspose&) const = default;
    };
    // 40: set the pattern length in bars.
    struct SetPlayheadsLengthBars {
        UUID nodeID;
        std::int64_t value = 1;
        bool operator==(const SetPlayheadsLengthBars&) const = default;
    };
    // 41: set the tempo.
    struct SetPlayheadsBPM {
        UUID nodeID;
        double value = 120.0;
        bool operator==(const SetPlayheadsBPM&) const = default;
    };
    // 42: internal clock or incoming MIDI clock.
    struct SetPlayheadsUseInternalClock {
        UUID nodeID;
        bool value = false;
        bool operator==(const SetPlayheadsUseInternalClock&) const = default;
    };
    // 43: ask a looper for a transport or recording action.
    struct LooperRequestTransition {
        UUID nodeID;
        std::int64_t action = 0;
        bool operator==(const LooperRequestTransition&) const = default;
    };
    // 44: undo the looper's last layer.
    struct LooperUndo {
        UUID nodeID;
        bool operator==(const LooperUndo&) const = default;
    };
    // 45: redo it.
    struct LooperRedo {
        UUID nodeID;
        bool operator==(const LooperRedo&) const = default;
    };
    // 46: double the loop length.
    struct LooperDoubleLoopLength {
        UUID nodeID;
        bool operator==(const LooperDoubleLoopLength&) const = default;
    };
    // 47: halve the loop length.
    struct LooperHalveLoopLength {
        UUID nodeID;
        bool operator==(const LooperHalveLoopLength&) const = default;
    };
    // 48: load a standard MIDI file into a looper.
    struct LooperImportMIDIFile {
        UUID nodeID;
        std::vector<std::uint8_t> data;
        bool operator==(const LooperImportMIDIFile&) const = default;
    };
    // 49: set a MIDI generator's file and load it.
    struct LoadMidiGeneratorFile {
        UUID nodeID;
        std::string path;
        bool operator==(const LoadMidiGeneratorFile&) const = default;
    };
    // 50: load the file again.
    struct ReloadMidiGeneratorFile {
        UUID nodeID;
        bool operator==(const ReloadMidiGeneratorFile&) const = default;
    };
    // 51: clear a chord detector's state.
    struct ClearChordDetector {
        UUID nodeID;
        bool operator==(const ClearChordDetector&) const = default;
    };
    // 52: replace the whole graph.
    struct LoadGraph {
        GraphSnapshot snapshot;
        bool operator==(const LoadGraph&) const = default;
    };
    // 53: rebuild every node's chain.
    struct RebuildChains {
        bool operator==(const RebuildChains&) const = default;
    };
    // 54: reset every processor.
    struct StopAll {
        bool operator==(const StopAll&) const = default;
    };
    // 55: rebuild every node's chain after stopAll.
    struct StartAll {
        bool operator==(const StartAll&) const = default;
    };

    using Payload = std::variant<
        AddNode, RemoveNode, SetNodeEnabled, AddConnection, RemoveConnection, AddValueConnection, RemoveValueConnection,
        SetModularEnabled, ToolConfigChanged, ApplyToolConfigData, ConfigureMidiEndpoint, ConfigureVirtualPort,
        SetGeneratorRunning, SetTimingClockRunning, SendMPEZoneConfig, PanicGenerator, SetKeyboardNote,
        SetKeyboardInputKey, InjectHIDValue, ClearMIDILearnLiveValue, SetPlayheadsTransportRunning,
        ClearPlayheadsSequence, SetPlayheadsSequence, PreviewPlayheadsSequence, SetNoteSequencerSequence,
        PreviewNoteSequencerSequence, PreviewNoteSequencerNote, ResetNoteSequencer, ClearNoteSequencerSequence,
        AddBounceArpBall, RemoveBounceArpBall, ClearBounceArpColumn, ClearBounceArpBalls, ResetBounceArp,
        PreviewBounceArpColumn, SendCCSequencerChange, AdvanceCCSequencerStep, RandomizeCCSequencerSteps,
        ResetCCSequencer, SetPlayheadsGlobalTranspose, SetPlayheadsLengthBars, SetPlayheadsBPM,
        SetPlayheadsUseInternalClock, LooperRequestTransition, LooperUndo, LooperRedo, LooperDoubleLoopLength,
        LooperHalveLoopLength, LooperImportMIDIFile, LoadMidiGeneratorFile, ReloadMidiGeneratorFile, ClearChordDetector,
        LoadGraph, RebuildChains, StopAll, StartAll>;
    Payload payload;

    template <typename Case>
    requires std::is_constructible_v<Payload, Case&&> &&
        (!std::is_same_v<std::remove_cvref_t<Case>, EngineCommand>)EngineCommand(Case&& c)
        : payload(std::forward<Case>(c)) {}  // NOLINT: implicit by design

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&payload);
    }

    bool operator==(const EngineCommand&) const = default;
};

static_assert(std::variant_size_v<EngineCommand::Payload> == 56);

}  // namespace qv
