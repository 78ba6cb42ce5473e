/*
 * Carries a command from its payload to the graph, the node's processor or the engine's MIDI
 * binding. execute visits the payload and lands in the run specialisation for that kind; the tool
 * cases look the node up, cast its processor to an operations interface and call it, doing nothing
 * when the cast gives null. Cases that use emittingToolOf first get the chains built if the tool
 * has none, while toolOf leaves the chains alone. Changes to the set of nodes keep an order: the
 * registry and the graph first, then word to the binding, and the node's ports last, because the
 * binding works on the graph it is handed.
 */
#include "Quorvane/engine/CommandExecutor.h"

#include "Quorvane/engine/EngineMidiBinding.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/InputToolOperations.h"
#include "Quorvane/engine/NoteToolOperations.h"
#include "Quorvane/engine/ProcessorFactory.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"

namespace qv {

using C = EngineCommand;

// The graph is dereferenced once and kept as a reference, so the engine must already have its
// graph here and must keep that same one for as long as this executor lives.
CommandExecutor::CommandExecutor(EngineThread& engine) : engine_(engine), graph_(*engine.graph()) {}

// The lookup ends in a run-time cast from ToolProcessor to K, which may be a separate base of the
// processor's class, so the node's actual class decides and not its tool type. The pointer is
// borrowed from the node: use it within the command and not after the node is removed.
template <typename K>
K* CommandExecutor::toolOf(const UUID& nodeID) const {
    const auto* node = graph_.node(nodeID);
    if (!node || !node->processor) return nullptr;
    return dynamic_cast<K*>(node->processor.get());
}

// A missing chain rebuilds those of the whole graph, not just this node's. The tool pointer is
// taken before the rebuild and returned after it, which relies on a rebuild keeping the processors
// in place.
template <typename K>
K* CommandExecutor::emittingToolOf(const UUID& nodeID) {
    K* tool = toolOf<K>(nodeID);
    if (tool && !tool->outputChain()) rebuildChains();
    return tool;
}

// The binding hears of the change only after the graph has its new chains, so what it reads from
// the graph is current. An engine may have no binding; the graph's part is done all the same.
void CommandExecutor::rebuildChains() {
    graph_.rebuildChains();
    if (auto* binding = engine_.midiBinding()) binding->nodesChanged(graph_);
}

void CommandExecutor::nodesChanged() {
    // A held rebuild tells the binding once it has made the chains.
    if (graph_.rebuildDue()) return;
    if (auto* binding = engine_.midiBinding()) binding->nodesChanged(graph_);
}

// Call this while the node is still in the graph: the binding is given the graph and the ID, and
// after removal there would be no node left to find under it.
void CommandExecutor::teardownMidiInput(const UUID& nodeID) {
    if (auto* binding = engine_.midiBinding()) binding->teardownMidiInput(graph_, nodeID);
}

void CommandExecutor::bindMidiPorts(const UUID& nodeID) {
    if (auto* binding = engine_.midiBinding()) binding->bindMidiPorts(graph_, nodeID);
}

void CommandExecutor::valueAnnounce(const UUID& nodeID, bool asEnabled) {
    const auto* node = graph_.node(nodeID);
    if (!node || !node->processor) return;
    auto* producer = node->processor->asValueProducer();
    if (!producer || !producer->hasOnValueChanged()) return;
    producer->notifyValueChanged(asEnabled ? producer->currentValue() : 0.0);
}

// Checking the node first keeps commands for absent nodes out of the diagnostic log as well as
// away from the graph.
void CommandExecutor::setNodeEnabled(const UUID& nodeID, bool enabled) {
    const auto* node = graph_.node(nodeID);
    if (!node || !node->processor) return;
    graph_.setNodeEnabled(nodeID, enabled);
    // The log entry names the node by its place in the graph's order and its kind by catalogue
    // index, not by UUID.
    engine_.diagnosticLog().logNodeEnabled(0, graph_.nodeOrderIndex(nodeID), enabled,
                                           catalogueIndex(node->processor->toolType()));
    // The state is read back from the processor after the graph has applied it, so the announced
    // value follows what the processor now reports and not just what was asked for.
    valueAnnounce(nodeID, node->processor->isEnabled());
}

// Restarts the tools whose saved state says they were running. Chains are rebuilt first so that a
// tool has somewhere to send as soon as it starts. takeWasRunning is expected to clear the flag as
// it reads it, so a second rebuild does not start the same tool again.
void CommandExecutor::rebuildAndResume() {
    rebuildChains();
    for (const auto& id : graph_.nodeOrder()) {
        if (auto* generator = toolOf<MidiGeneratorOperations>(id)) {
            if (generator->takeWasRunning()) generator->start();
            // A generator is settled here, running before or not, and is not asked again as a
            // clock.
            continue;
        }
        if (auto* clock = toolOf<TimingClockOperations>(id))
            if (clock->takeWasRunning()) clock->start();
    }
}

// Works in the order reset, remove, add, wire, rebuild, bind. Old nodes all go before new ones
// come, so an ID found in both graphs ends up with a new processor.
void CommandExecutor::loadGraph(const EngineCommand::GraphSnapshot& snapshot) {
    // Resetting comes while the old nodes and their wires are still in place.
    graph_.resetAll();
    // One rebuild for the whole graph, not one per node and wire.
    graph_.holdRebuilds();
    // A copy, because removeNode changes the graph's own order while the loop walks it.
    const auto old = graph_.nodeOrder();
    for (const auto& id : old) {
        teardownMidiInput(id);
        engine_.unregisterMessageListProcessor(id);
        graph_.removeNode(id);
    }
    for (const auto& n : snapshot.nodes) {
        // Loading never reuses a processor.
        auto processor = engine_.processorFactory()->makeProcessor(n.toolType);
        // State and configuration go straight into the processor before the graph knows it, so
        // loading a disabled node neither writes a log entry nor announces a value, as
        // setNodeEnabled would.
        processor->setEnabled(n.isEnabled);
        // Without saved data the processor keeps the configuration it was made with.
        if (n.configData) processor->importConfig(*n.configData);
        // Registration comes before addNode because the processor pointer is moved into the graph
        // there and is empty afterwards.
        engine_.registerMessageListProcessor(n.id, processor);
        // The node gets its kind's default size: the snapshot's is not used.
        graph_.addNode(n.id, n.toolType, std::move(processor), n.position);
    }
    // Wires wait until all nodes are in, since the graph drops a wire whose end it cannot find.
    // Added along with the nodes, a wire to a later node would be lost.
    for (const auto& c : snapshot.connections) graph_.addConnection(c.id, c.sourceNodeID, c.targetNodeID);
    for (const auto& c : snapshot.valueConnections)
        graph_.addValueConnection(c.id, c.sourceNodeID, c.targetNodeID, c.targetPortID);
    // Releasing has to come before nodesChanged, which returns early while a rebuild is still due.
    graph_.releaseRebuilds();
    nodesChanged();
    // Ports are bound last, when the graph has its nodes and wires and the binding has been told
    // of them.
    for (const auto& n : snapshot.nodes) bindMidiPorts(n.id);
}

// --- graph commands -------------------------------------------------------

template <>
void CommandExecutor::run(const C::AddNode& c) {
    // Both the box and the processor inside it may be null; either way the factory makes one of
    // the requested type. A boxed processor is used as it is, shared with whoever sent it.
    std::shared_ptr<ToolProcessor> processor = c.processor ? c.processor->processor : nullptr;
    if (!processor) processor = engine_.processorFactory()->makeProcessor(c.type);
    // Has to precede addNode, which takes the pointer over by move.
    engine_.registerMessageListProcessor(c.nodeID, processor);
    graph_.addNode(c.nodeID, c.type, std::move(processor), c.position);
    nodesChanged();
    bindMidiPorts(c.nodeID);
}
template <>
void CommandExecutor::run(const C::RemoveNode& c) {
    // Teardown and unregistering go before the removal, while the node can still be looked up. For
    // an ID that was never added the whole sequence has no effect.
    teardownMidiInput(c.nodeID);
    engine_.unregisterMessageListProcessor(c.nodeID);
    graph_.removeNode(c.nodeID);
    nodesChanged();
}
template <>
void CommandExecutor::run(const C::SetNodeEnabled& c) { setNodeEnabled(c.nodeID, c.enabled); }
// Wire commands go to the graph alone: unlike adding or removing a node, they neither call
// nodesChanged nor bind ports.
template <>
void CommandExecutor::run(const C::AddConnection& c) { graph_.addConnection(c.id, c.sourceNodeID, c.targetNodeID); }
template <>
void CommandExecutor::run(const C::RemoveConnection& c) { graph_.removeConnection(c.id); }
template <>
void CommandExecutor::run(const C::AddValueConnection& c) {
    graph_.addValueConnection(c.id, c.sourceNodeID, c.targetNodeID, c.portID);
}
template <>
void CommandExecutor::run(const C::RemoveValueConnection& c) { graph_.removeValueConnection(c.id); }
template <>
void CommandExecutor::run(const C::SetModularEnabled& c) { graph_.setEnabled(c.enabled); }

// --- configuration and endpoints -------------------------------------------

template <>
void CommandExecutor::run(const C::ToolConfigChanged& c) {
    // Nothing is imported in this case, so the processor must already hold its new configuration.
    // A rebuild takes the place of the announcement; without one, the new value is sent over the
    // existing routing.
    if (c.needsRebuild)
        rebuildChains();
    else
        valueAnnounce(c.nodeID);
    // Done after either branch, because ports are bound from the configuration that has just
    // changed.
    bindMidiPorts(c.nodeID);
}
template <>
void CommandExecutor::run(const C::ApplyToolConfigData& c) {
    // Leaving here also skips the rebuild, so a command for an absent node does not disturb the
    // chains even when needsRebuild is set.
    const auto* node = graph_.node(c.nodeID);
    if (!node || !node->processor) return;
    // The import goes first so that the rebuild or the announcement below works from the new
    // configuration.
    node->processor->importConfig(c.configData);
    if (c.needsRebuild)
        rebuildChains();
    else
        valueAnnounce(c.nodeID);
    bindMidiPorts(c.nodeID);
}
template <>
void CommandExecutor::run(const C::ConfigureMidiEndpoint& c) {
    if (auto* binding = engine_.midiBinding()) binding->configureMidiEndpoint(graph_, c.nodeID, c.endpointUID);
}
template <>
void CommandExecutor::run(const C::ConfigureVirtualPort& c) {
    if (auto* binding = engine_.midiBinding()) binding->configureVirtualPort(graph_, c.nodeID, c.virtualPortID);
}

// --- tools that run on their own --------------------------------------------

template <>
void CommandExecutor::run(const C::SetGeneratorRunning& c) {
    // Stopping passes through the same chain check as starting, so stop too runs with the chains
    // built.
    if (auto* generator = emittingToolOf<MidiGeneratorOperations>(c.nodeID)) {
        if (c.isRunning)
            generator->start();
        else
            generator->stop();
        return;
    }
    // Reached for nodes that are not generators: starting means nothing to them, while stopping
    // falls back to a plain reset.
    if (c.isRunning) return;
    graph_.resetNode(c.nodeID);
}
template <>
void CommandExecutor::run(const C::SetTimingClockRunning& c) {
    // There is no fallback here: a node that is not a clock is left alone on stop as well, where
    // SetGeneratorRunning would reset it.
    if (auto* clock = emittingToolOf<TimingClockOperations>(c.nodeID)) {
        if (c.isRunning)
            clock->start();
        else
            clock->stop();
    }
}
template <>
void CommandExecutor::run(const C::SendMPEZoneConfig& c) {
    // This and the following four cases act at once on a tool that may have just been added, hence
    // the chain check before the call.
    if (auto* tool = emittingToolOf<MPEZoneSetupOperations>(c.nodeID)) tool->sendZoneConfig();
}
template <>
void CommandExecutor::run(const C::PanicGenerator& c) {
    if (auto* tool = emittingToolOf<MidiGeneratorOperations>(c.nodeID)) tool->panic();
}
template <>
void CommandExecutor::run(const C::SetKeyboardNote& c) {
    if (auto* tool = emittingToolOf<KeyboardOperations>(c.nodeID)) tool->setKeyboardNote(c.note, c.isOn);
}
template <>
void CommandExecutor::run(const C::SetKeyboardInputKey& c) {
    if (auto* tool = emittingToolOf<KeyboardInputOperations>(c.nodeID)) tool->setKeyboardInputKey(c.keyCode, c.isDown);
}
template <>
void CommandExecutor::run(const C::InjectHIDValue& c) {
    if (auto* tool = emittingToolOf<HIDOperations>(c.nodeID)) tool->injectHIDValue(c.cookie, c.midiValue, c.status, c.data1);
}
template <>
void CommandExecutor::run(const C::ClearMIDILearnLiveValue& c) {
    // An empty value clears the port. The node may already be gone, and then only this step is
    // skipped.
    if (const auto* node = graph_.node(c.nodeID); node && node->processor)
        node->processor->setValue(std::nullopt, c.portID);
    // Runs whether or not the node exists: the live value is remembered by node and port ID
    // outside the graph and would otherwise outlive the node.
    forgetMIDILearnLiveValue(c.nodeID, c.portID);
    // Comes last, so routing is refreshed when both the port's value and the remembered one are
    // gone.
    graph_.refreshValueRouting();
}

// --- multi-playhead sequencer ----------------------------------------------

template <>
void CommandExecutor::run(const C::SetPlayheadsTransportRunning& c) {
    // Returning on null matters for stopping: the reset below goes through the graph by ID and
    // would otherwise hit a node of any kind.
    auto* tool = emittingToolOf<PlayheadsOperations>(c.nodeID);
    if (!tool) return;
    if (c.isRunning)
        tool->startTransport();
    else
        graph_.resetNode(c.nodeID);
}
template <>
void CommandExecutor::run(const C::ClearPlayheadsSequence& c) {
    // From here to the end of this section the cases only need the tool itself, so they use toolOf
    // and do not cause a rebuild, the preview included.
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->clearSequence();
}
template <>
void CommandExecutor::run(const C::SetPlayheadsSequence& c) {
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->setSequence(c.sequence);
}
template <>
void CommandExecutor::run(const C::PreviewPlayheadsSequence& c) {
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->previewSequence(c.sequence);
}
template <>
void CommandExecutor::run(const C::SetPlayheadsGlobalTranspose& c) {
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->setGlobalTranspose(c.value);
}
template <>
void CommandExecutor::run(const C::SetPlayheadsLengthBars& c) {
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->setLengthBars(c.value);
}
template <>
void CommandExecutor::run(const C::SetPlayheadsBPM& c) {
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->setBPM(c.value);
}
template <>
void CommandExecutor::run(const C::SetPlayheadsUseInternalClock& c) {
    if (auto* tool = toolOf<PlayheadsOperations>(c.nodeID)) tool->setUseInternalClock(c.value);
}

// --- note sequencer ---------------------------------------------------------

template <>
void CommandExecutor::run(const C::SetNoteSequencerSequence& c) {
    if (auto* tool = toolOf<NoteSequencerOperations>(c.nodeID)) tool->setSequence(c.sequence);
}
template <>
void CommandExecutor::run(const C::PreviewNoteSequencerSequence& c) {
    if (auto* tool = toolOf<NoteSequencerOperations>(c.nodeID)) tool->previewSequence(c.sequence);
}
template <>
void CommandExecutor::run(const C::PreviewNoteSequencerNote& c) {
    // Previewing a note, resetting and clearing check for a chain first, unlike setting or
    // previewing a whole sequence above.
    if (auto* tool = emittingToolOf<NoteSequencerOperations>(c.nodeID)) tool->previewNote(c.note);
}
template <>
void CommandExecutor::run(const C::ResetNoteSequencer& c) {
    if (auto* tool = emittingToolOf<NoteSequencerOperations>(c.nodeID)) tool->resetPlayback();
}
template <>
void CommandExecutor::run(const C::ClearNoteSequencerSequence& c) {
    if (auto* tool = emittingToolOf<NoteSequencerOperations>(c.nodeID)) tool->clearSequence();
}

// --- bounce arpeggiator -----------------------------------------------------

template <>
void CommandExecutor::run(const C::AddBounceArpBall& c) {
    if (auto* tool = emittingToolOf<BounceArpOperations>(c.nodeID)) tool->addBall(c.column, c.lane);
}
template <>
void CommandExecutor::run(const C::RemoveBounceArpBall& c) {
    if (auto* tool = toolOf<BounceArpOperations>(c.nodeID)) tool->removeBall(c.ballID);
}
template <>
void CommandExecutor::run(const C::ClearBounceArpColumn& c) {
    if (auto* tool = toolOf<BounceArpOperations>(c.nodeID)) tool->clearColumn(c.column);
}
template <>
void CommandExecutor::run(const C::ClearBounceArpBalls& c) {
    if (auto* tool = emittingToolOf<BounceArpOperations>(c.nodeID)) tool->clearBalls();
}
template <>
void CommandExecutor::run(const C::ResetBounceArp& c) {
    if (auto* tool = emittingToolOf<BounceArpOperations>(c.nodeID)) tool->resetPlayback();
}
template <>
void CommandExecutor::run(const C::PreviewBounceArpColumn& c) {
    if (auto* tool = emittingToolOf<BounceArpOperations>(c.nodeID)) tool->previewColumn(c.column);
}

// --- CC sequencer -----------------------------------------------------------

template <>
void CommandExecutor::run(const C::SendCCSequencerChange& c) {
    if (auto* tool = emittingToolOf<CCSequencerOperations>(c.nodeID)) tool->sendValue(c.value);
}
template <>
void CommandExecutor::run(const C::AdvanceCCSequencerStep& c) {
    if (auto* tool = emittingToolOf<CCSequencerOperations>(c.nodeID)) tool->advanceStep();
}
template <>
void CommandExecutor::run(const C::RandomizeCCSequencerSteps& c) {
    if (auto* tool = emittingToolOf<CCSequencerOperations>(c.nodeID)) tool->randomizeSteps();
}
template <>
void CommandExecutor::run(const C::ResetCCSequencer& c) {
    // The order matters: after the reset the current step is the one playback restarts from, and
    // that is the value sent. The other way round would send the step being left.
    if (auto* tool = emittingToolOf<CCSequencerOperations>(c.nodeID)) {
        tool->resetPlayback();
        tool->sendCurrentStep();
    }
}

// --- looper -----------------------------------------------------------------

template <>
void CommandExecutor::run(const C::LooperRequestTransition& c) {
    // The looper cases do not build chains; each hands its request to the tool as it is.
    if (auto* tool = toolOf<LooperOperations>(c.nodeID)) tool->requestTransition(c.action);
}
template <>
void CommandExecutor::run(const C::LooperUndo& c) {
    if (auto* tool = toolOf<LooperOperations>(c.nodeID)) tool->undo();
}
template <>
void CommandExecutor::run(const C::LooperRedo& c) {
    if (auto* tool = toolOf<LooperOperations>(c.nodeID)) tool->redo();
}
template <>
void CommandExecutor::run(const C::LooperDoubleLoopLength& c) {
    if (auto* tool = toolOf<LooperOperations>(c.nodeID)) tool->doubleLoopLength();
}
template <>
void CommandExecutor::run(const C::LooperHalveLoopLength& c) {
    if (auto* tool = toolOf<LooperOperations>(c.nodeID)) tool->halveLoopLength();
}
template <>
void CommandExecutor::run(const C::LooperImportMIDIFile& c) {
    // The result is dropped on purpose, since a command has no way to answer its sender.
    if (auto* tool = toolOf<LooperOperations>(c.nodeID)) (void)tool->importMIDIFile(c.data);
}

// --- MIDI generator files, chord detector -------------------------------------

template <>
void CommandExecutor::run(const C::LoadMidiGeneratorFile& c) {
    if (auto* tool = toolOf<MidiGeneratorOperations>(c.nodeID)) tool->loadFile(c.path);
}
template <>
void CommandExecutor::run(const C::ReloadMidiGeneratorFile& c) {
    if (auto* tool = toolOf<MidiGeneratorOperations>(c.nodeID)) tool->reloadFile();
}
template <>
void CommandExecutor::run(const C::ClearChordDetector& c) {
    auto* tool = toolOf<ChordDetectorOperations>(c.nodeID);
    if (!tool) return;
    tool->clear();
    // Pushed after the clear, so whoever reacts to the event finds the detector already empty. The
    // engine may have no display buffer, in which case the clear still stands.
    if (const auto& ring = engine_.displayBuffer()) ring->push(DisplayEvent::RuntimeRefresh{c.nodeID});
}

// --- whole graph ------------------------------------------------------------

template <>
void CommandExecutor::run(const C::LoadGraph& c) { loadGraph(c.snapshot); }
// Unlike StartAll, this also restarts tools whose saved flag says they were running.
template <>
void CommandExecutor::run(const C::RebuildChains&) { rebuildAndResume(); }
template <>
void CommandExecutor::run(const C::StopAll&) { graph_.resetAll(); }
// Only makes the chains again; saved running flags are neither read nor cleared.
template <>
void CommandExecutor::run(const C::StartAll&) { rebuildChains(); }

// After every case: each command kind has its own specialisation above.
void CommandExecutor::execute(const EngineCommand& command) {
    // run has no general definition, so a new command kind without its own specialisation fails at
    // link time. The specialisations must also be declared before this call would instantiate
    // them, which is why execute stands below them.
    std::visit([this](const auto& c) { run(c); }, command.payload);
}

}  // namespace qv
