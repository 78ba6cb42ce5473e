/*
 * Turns a live canvas into a saved snapshot and back, and starts, stops and replaces the engine
 * that plays it. Activation makes a canvas and a started engine, fills both through loadSnapshot
 * and only then attaches them to the Modular; a rebuild saves first and loads the result into the
 * same canvas with a new engine. Loading sends the engine an empty graph, then nodes, then wires,
 * and ends with one rebuild of the chains. MIDI bindings sit in stores shared between studios, so
 * a load works on a copy of the whole store and changes only the entries of its own nodes.
 */
#include "Quorvane/canvas/DocumentBridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasToolPorts.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/messages/HIDMonitor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using C = EngineCommand;
using Doc = ModularDocument;

// A playheads node always shows its whole grid: at least this wide, exactly this tall.
constexpr double kPlayheadsMinWidth = 580.0;
constexpr double kPlayheadsHeight = 344.0;

// A monitor set through hidMonitor takes precedence; the shared one is used when none is set.
void releaseHIDNode(const UUID& node) {
    auto monitor = DocumentBridge::hidMonitor();
    if (!monitor) monitor = HIDMonitor::shared();
    monitor->unregisterNode(node);
}

// Finds the nodes through the canvas, so it has to run before the canvas is emptied.
void releaseHIDNodes(const CanvasState& canvas) {
    for (const auto& id : canvas.nodeOrderRef()) {
        const auto node = canvas.node(id);
        if (node && node->toolType() == ToolType::hid) releaseHIDNode(id);
    }
}

// The setup is copied, so later changes to the shared context reach only engines made after them.
// The MIDI binding is in place before the thread starts.
std::shared_ptr<EngineThread> makeStartedEngine() {
    const EngineMidiPorts::Setup setup = DocumentBridge::sharedEngineContext();
    auto engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>(), setup.log);
    engine->setMidiBinding(EngineMidiPorts::create(setup));
    // A thread that cannot start leaves the commands queued; the studio still opens.
    (void)engine->start();
    return engine;
}

// Documents read a zoom that is not a positive finite number as 1; a
// snapshot built in memory gets the same treatment.
double usableZoom(const std::optional<double>& zoom) {
    // Zero, negative, infinite and NaN zooms all become 1, while 0.25 passes unchanged. There is
    // no upper limit here.
    if (!zoom || !std::isfinite(*zoom) || *zoom <= 0.0) return 1.0;
    return *zoom;
}

}  // namespace

// Returns a reference to the one process-wide setup, so assigning through it configures the
// engines made from then on.
EngineMidiPorts::Setup& DocumentBridge::sharedEngineContext() {
    static EngineMidiPorts::Setup setup;
    return setup;
}

// Null until someone assigns a monitor, and null means that the shared one is used.
std::shared_ptr<HIDMonitor>& DocumentBridge::hidMonitor() {
    static std::shared_ptr<HIDMonitor> monitor;
    return monitor;
}

// Null when the Modular has no canvas or holds one of another type; callers take that as having no
// live canvas.
std::shared_ptr<CanvasState> DocumentBridge::canvasOf(const Modular& modular) {
    return std::dynamic_pointer_cast<CanvasState>(modular.canvasState());
}

std::shared_ptr<EngineThread> DocumentBridge::engineOf(const Modular& modular) {
    return modular.engineThread() ? modular.engineThread()->thread() : nullptr;
}

CCBindingMap DocumentBridge::makeCCBindings(const MIDILearnBindingMap& bindings) {
    CCBindingMap out;
    for (const auto& [port, binding] : bindings) out.emplace(port, CCBinding::from(binding));
    return out;
}

// Makes bindings from the controller numbers inside a looper's JSON configuration. Data that
// doesn't parse, isn't an object or has a field of the wrong type yields an empty map, never a
// partial one.
MIDILearnBindingMap DocumentBridge::importLooperBindings(const ConfigData& configData) {
    const auto parsed =
        json::parse(std::string_view(reinterpret_cast<const char*>(configData.data()), configData.size()));
    if (!parsed || !parsed->is_object()) return {};
    const json::Json& j = *parsed;

    struct Transport {
        std::string_view cc, toggle, port;
    };
    // Each row pairs the keys for a controller and its toggle flag with the port they drive. The
    // result arrays below use the same row index.
    static constexpr std::array<Transport, 7> kTransport{{{"recordCC", "recordCCToggle", "record"},
                                                          {"playCC", "playCCToggle", "play"},
                                                          {"overdubCC", "overdubCCToggle", "overdub"},
                                                          {"stopCC", "stopCCToggle", "stop"},
                                                          {"clearCC", "clearCCToggle", "clear"},
                                                          {"undoCC", "undoCCToggle", "undo"},
                                                          {"redoCC", "redoCCToggle", "redo"}}};
    struct Knob {
        std::string_view cc, port;
        double low, high;
    };
    // Low and high become the value range of the binding, so transpose runs from -24 to 24 and the
    // others from 0 to 100.
    static constexpr std::array<Knob, 4> kKnobs{{{"swingCC", "swing", 0.0, 100.0},
                                                 {"probabilityCC", "probability", 0.0, 100.0},
                                                 {"feedbackCC", "feedback", 0.0, 100.0},
                                                 {"transposeCC", "transpose", -24.0, 24.0}}};

    // Decode every field first: one mistyped key fails the whole record.
    std::array<std::int64_t, 7> transportCC{};
    std::array<bool, 7> transportToggle{};
    std::array<std::int64_t, 4> knobCC{};
    for (std::size_t i = 0; i < kTransport.size(); ++i) {
        // Two levels of optional: an empty outer one means a mistyped field and ends the import,
        // an empty inner one means no value and falls back to 0 or false.
        auto cc = json::optional<std::int64_t>(j, kTransport[i].cc);
        auto toggle = json::optional<bool>(j, kTransport[i].toggle);
        if (!cc || !toggle) return {};
        transportCC[i] = cc->value_or(0);
        transportToggle[i] = toggle->value_or(false);
    }
    for (std::size_t i = 0; i < kKnobs.size(); ++i) {
        auto cc = json::optional<std::int64_t>(j, kKnobs[i].cc);
        if (!cc) return {};
        knobCC[i] = cc->value_or(0);
    }

    // Controller 0 counts as unassigned, which is also what an absent key was read as. The upper
    // bound keeps the cast to eight bits exact: 300 is skipped and doesn't wrap to 44.
    const auto usable = [](std::int64_t cc) { return cc >= 1 && cc <= 127; };
    MIDILearnBindingMap out;
    for (std::size_t i = 0; i < kTransport.size(); ++i) {
        if (!usable(transportCC[i])) continue;
        const std::string port(kTransport[i].port);
        out.insert_or_assign(port, MIDILearnBinding{static_cast<std::uint8_t>(transportCC[i]), port, 0.0, 1.0,
                                                    transportToggle[i] ? MIDILearnTriggerMode::toggle
                                                                       : MIDILearnTriggerMode::momentary});
    }
    for (std::size_t i = 0; i < kKnobs.size(); ++i) {
        if (!usable(knobCC[i])) continue;
        const std::string port(kKnobs[i].port);
        out.insert_or_assign(port, MIDILearnBinding{static_cast<std::uint8_t>(knobCC[i]), port, kKnobs[i].low,
                                                    kKnobs[i].high, MIDILearnTriggerMode::continuous});
    }
    return out;
}

// Nodes are written in canvas order, which loadSnapshot follows when it builds the order again. An
// id in the order without a node is passed over.
Doc::ModularSnapshot DocumentBridge::saveSnapshot(const CanvasState& canvas) {
    Doc::ModularSnapshot s;
    const auto& states = canvas.runtime().nodeStates;
    for (const auto& id : canvas.nodeOrderRef()) {
        const auto node = canvas.node(id);
        if (!node) continue;
        Doc::NodeSnapshot n;
        n.id = id;
        n.toolType = std::string(rawValue(node->toolType()));
        n.name = node->name();
        n.isEnabled = node->isEnabled();
        n.positionX = node->position().x;
        n.positionY = node->position().y;
        n.sizeWidth = node->size().width;
        n.sizeHeight = node->size().height;
        if (const auto& processor = node->processor()) {
            // The processor exports its configuration together with the live display values of its
            // node; a node without a runtime entry passes empty ones.
            const auto state = states.find(id);
            n.configData =
                processor->exportConfig(state == states.end() ? LiveDisplayValues{} : state->second.liveDisplayState);
        }
        // Bindings are fetched from the shared store by node id, so they must still be there when
        // a studio is saved. deactivateModular removes them.
        n.ccBindings = makeCCBindings(*midiLearnBindingsForNode(id));
        s.nodes.push_back(std::move(n));
    }
    for (const auto& [id, c] : canvas.connections()) s.connections.push_back({c.id, c.sourceNodeID, c.targetNodeID});
    for (const auto& [id, c] : canvas.valueConnections())
        s.valueConnections.push_back({c.id, c.sourceNodeID, c.targetNodeID, c.targetPortID});
    s.id = canvas.modularID();
    s.name = canvas.name();
    s.canvasPanX = canvas.pan().x;
    s.canvasPanY = canvas.pan().y;
    s.canvasZoom = canvas.zoom();
    return s;
}

// Stands in for saveSnapshot when there is no canvas: the Modular's own id, name and view, with no
// nodes or wires.
Doc::ModularSnapshot DocumentBridge::emptySnapshot(const Modular& modular) {
    Doc::ModularSnapshot s;
    s.id = modular.id();
    s.name = modular.name();
    s.canvasPanX = modular.canvasPan().x;
    s.canvasPanY = modular.canvasPan().y;
    s.canvasZoom = modular.canvasZoom();
    return s;
}

// Replaces everything the canvas and engine hold with the snapshot. The canvas must have a
// processor factory, since every node gets a new processor.
void DocumentBridge::loadSnapshot(const Doc::ModularSnapshot& snapshot, CanvasState& canvas, EngineThread& engine) {
    // 1-2: the nodes about to be replaced lose their bindings and HID devices.
    AllMIDILearnBindings bindings = allMIDILearnBindings();
    // This edits the local copy; the shared store stays as it is until the whole map is written
    // back further down.
    for (const auto& id : canvas.nodeOrderRef()) bindings.erase(id);
    releaseHIDNodes(canvas);

    // 3: empty the canvas; hover, the top-node request and the clipboard stay.
    canvas.setNodes({});
    canvas.setNodeOrder({});
    canvas.setConnections({});
    canvas.setValueConnections({});
    canvas.setSelectedNodeIDs({});
    canvas.setSelectedConnectionID(std::nullopt);
    canvas.setSelectedValueConnectionID(std::nullopt);
    // Has to come before the node loop, which enters a fresh runtime state for each node.
    canvas.resetRuntime();

    // 4: the studio fields.
    canvas.setModularID(snapshot.id);
    canvas.setPan(savedCanvasPan(snapshot));
    canvas.setZoom(usableZoom(snapshot.canvasZoom));
    canvas.setName(snapshot.name);

    // Posted ahead of every addNode, so the nodes of the snapshot are added after the graph is
    // loaded, not before.
    engine.post(C::LoadGraph{});

    // 6: nodes, configured here before the engine ever sees their processors.
    // The canvas takes them in one go: one copy per node would be quadratic.
    CanvasState::NodeMap nodes;
    std::vector<UUID> order;
    order.reserve(snapshot.nodes.size());
    for (const auto& saved : snapshot.nodes) {
        // A tool type this program doesn't know drops the node, and the rest still loads. Wires to
        // it are kept, as their ends aren't checked.
        const auto type = toolTypeFromRawValue(saved.toolType);
        if (!type) continue;
        auto processor = canvas.processorFactory()->makeProcessor(*type);
        processor->setEnabled(saved.isEnabled);
        if (saved.configData) processor->importConfig(*saved.configData);

        const CanvasPoint position{saved.positionX, saved.positionY};
        CanvasSize size{saved.sizeWidth, saved.sizeHeight};
        // A saved size of 400 by 200 becomes 580 by 344, and 700 by 500 becomes 700 by 344. Other
        // tools keep their saved size.
        if (*type == ToolType::playheads) size = {std::max(size.width, kPlayheadsMinWidth), kPlayheadsHeight};

        const auto ports = processor->valuePorts();
        auto node = CanvasNode::make(saved.id, *type, saved.name, position, size, toolHasMIDIInput(*type),
                                     toolHasMIDIOutput(*type), processor->hasValueOutput(),
                                     std::vector<ValuePort>(ports.begin(), ports.end()), processor);
        node->setEnabled(saved.isEnabled);
        node->setSelected(false);
        nodes.insert_or_assign(saved.id, node);
        canvas.runtime().nodeStates[saved.id] = {};
        order.push_back(saved.id);

        MIDILearnBindingMap nodeBindings;
        // The looper's own numbers go in first, and saved bindings then overwrite them port by
        // port. With recordCC 20 in the configuration and a saved binding of record to controller
        // 30, 30 wins, while a play binding found only in the configuration stays.
        if (*type == ToolType::looper && saved.configData) nodeBindings = importLooperBindings(*saved.configData);
        if (saved.ccBindings)
            for (const auto& [port, binding] : *saved.ccBindings)
                nodeBindings.insert_or_assign(port, binding.toMIDILearnBinding());
        // A node without bindings also loses any entry the store still has under its id, so it
        // can't pick up one that isn't in the snapshot.
        if (nodeBindings.empty())
            bindings.erase(saved.id);
        else
            bindings.insert_or_assign(saved.id, std::move(nodeBindings));

        // The processor is shared with the canvas node made above, not copied. It is fully
        // configured by now, because the engine may use it as soon as the command is taken.
        engine.post(
            C::AddNode{*type, saved.id, position, std::make_shared<const C::ProcessorBox>(C::ProcessorBox{processor})});
    }

    canvas.setNodes(std::move(nodes));
    canvas.setNodeOrder(std::move(order));

    // 7: one whole replacement of each store keeps other studios' entries.
    AllCCBindings ccBindings;
    // Built from the full map, other studios included, since setStore replaces everything. It must
    // also be done before bindings is moved away on the next line.
    for (const auto& [node, map] : bindings) ccBindings.emplace(node, makeCCBindings(map));
    replaceAllMIDILearnBindings(std::move(bindings));
    CCBinding::setStore(std::move(ccBindings));

    // 8-9: wires, without checking their ends.
    for (const auto& w : snapshot.connections) {
        canvas.setConnection({w.id, w.sourceNodeID, w.targetNodeID});
        engine.post(C::AddConnection{w.id, w.sourceNodeID, w.targetNodeID});
    }
    for (const auto& w : snapshot.valueConnections) {
        canvas.setValueConnection({w.id, w.sourceNodeID, w.targetNodeID, w.targetPortID});
        engine.post(C::AddValueConnection{w.id, w.sourceNodeID, w.targetNodeID, w.targetPortID});
    }

    // Sent once all nodes and wires are known, with the flag false where an undo sends true. The
    // single RebuildChains after the loop then covers the whole graph.
    for (const auto& id : canvas.nodeOrderRef()) engine.post(C::ToolConfigChanged{id, false});
    engine.post(C::RebuildChains{});
}

// Does nothing if an engine is already attached, so a second activation can't replace a running
// studio.
void DocumentBridge::activateModular(Modular& modular, const Doc::ModularSnapshot& snapshot) {
    if (modular.engineThread()) return;
    auto engine = makeStartedEngine();
    auto canvas = CanvasState::create();
    canvas->setModularID(modular.id());
    canvas->attach(engine);
    // The canvas is filled before the Modular gets it, so nobody reaching it through the Modular
    // finds it half loaded.
    loadSnapshot(snapshot, *canvas, *engine);
    modular.detach();
    modular.attach(canvas, std::make_shared<StudioEngine>(engine));
}

// HID registrations and bindings are released only when both canvas and engine are there;
// otherwise the Modular is merely detached. The nodes are walked while the canvas still has them,
// and a save has to happen before this call.
void DocumentBridge::deactivateModular(Modular& modular) {
    const auto canvas = canvasOf(modular);
    const auto engine = engineOf(modular);
    if (canvas && engine) {
        for (const auto& id : canvas->nodeOrder()) {
            const auto node = canvas->node(id);
            if (node && node->toolType() == ToolType::hid) releaseHIDNode(id);
            removeAllMIDILearnBindings(id);
        }
        (void)engine->stop();
        canvas->detach();
    }
    modular.detach();
}

// Swaps the engine for a new one and keeps the same CanvasState object, so pointers to the canvas
// stay valid. Its nodes and processors are made anew from the snapshot.
void DocumentBridge::rebuildModular(Modular& modular) {
    const auto canvas = canvasOf(modular);
    // Saved before anything is stopped or released, as the nodes, their live values and their
    // bindings are all read from the running state.
    Doc::ModularSnapshot snapshot = canvas ? saveSnapshot(*canvas) : emptySnapshot(modular);
    // The Modular's id and name override those on the canvas, and loadSnapshot writes them back to
    // it.
    snapshot.id = modular.id();
    snapshot.name = modular.name();
    if (!canvas) {
        activateModular(modular, snapshot);
        return;
    }
    releaseHIDNodes(*canvas);
    // The old engine is stopped and the canvas detached from it before the new one is created.
    if (const auto old = engineOf(modular)) (void)old->stop();
    canvas->detach();
    auto engine = makeStartedEngine();
    canvas->attach(engine);
    loadSnapshot(snapshot, *canvas, *engine);
    modular.detach();
    modular.attach(canvas, std::make_shared<StudioEngine>(engine));
}

}  // namespace qv
