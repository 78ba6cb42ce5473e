// DocumentBridge: moves a studio between its saved form (a ModularSnapshot)
// and its live form (a CanvasState attached to the studio's engine thread),
// and alone creates and tears down a studio's engine thread and canvas: a
// studio has both or neither. A namespace of static operations; main thread.
#pragma once

#include <memory>

#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/processors/EngineMidiPorts.h"
#include "Quorvane/session/ModularDocument.h"

namespace qv {

class CanvasState;
class EngineThread;
class HIDMonitor;
class Modular;

class DocumentBridge {
public:
    DocumentBridge() = delete;

    // The shared engine context, filled once by the application's set-up
    // before any studio is activated and copied into every engine made here.
    static EngineMidiPorts::Setup& sharedEngineContext();
    static midi::ClientRef& sharedClientRef() { return sharedEngineContext().clientRef; }
    static EngineMidiPorts::RegisterVirtualInput& sharedRegisterVirtualInput() {
        return sharedEngineContext().registerVirtualInput;
    }
    static EngineMidiPorts::UnregisterVirtualInput& sharedUnregisterVirtualInput() {
        return sharedEngineContext().unregisterVirtualInput;
    }
    // The monitor HID nodes are released from; null: HIDMonitor::shared(),
    // made only when a HID node is released.
    static std::shared_ptr<HIDMonitor>& hidMonitor();

    // The canvas's saved form: nodes in node order with their configuration
    // (folding in live display values) and bindings, wires, pan and zoom.
    // Leaves canvas and engine unchanged.
    static ModularDocument::ModularSnapshot saveSnapshot(const CanvasState& canvas);
    // The studio with no nodes or wires, its pan and zoom.
    static ModularDocument::ModularSnapshot emptySnapshot(const Modular& modular);
    // Replaces the canvas content and the engine graph by the snapshot's. The
    // engine receives loadGraph (empty), addNode per node, addConnection per
    // wire, addValueConnection per value wire, toolConfigChanged per node and
    // rebuildChains, in that order. Nodes of unknown kinds are skipped; wires
    // naming them are still stored and posted.
    static void loadSnapshot(const ModularDocument::ModularSnapshot& snapshot, CanvasState& canvas,
                             EngineThread& engine);
    // Gives a studio without an engine a new started engine and a new canvas
    // loaded from the snapshot. Nothing when it already has an engine.
    static void activateModular(Modular& modular, const ModularDocument::ModularSnapshot& snapshot);
    // Releases the studio's per-node services, stops its engine, detaches its
    // canvas and clears both from the studio.
    static void deactivateModular(Modular& modular);
    // Replaces the studio's engine by a fresh one loaded from its own canvas;
    // activates a studio without a canvas.
    static void rebuildModular(Modular& modular);

    // Loading's helpers. The CC assignments older documents kept in a
    // looper's configuration, as bindings; nothing when the data does not
    // decode (a key of the wrong type fails it).
    static MIDILearnBindingMap importLooperBindings(const ConfigData& configData);
    static CCBindingMap makeCCBindings(const MIDILearnBindingMap& bindings);

    // The live halves of an active studio; null when inactive.
    static std::shared_ptr<CanvasState> canvasOf(const Modular& modular);
    static std::shared_ptr<EngineThread> engineOf(const Modular& modular);
};

}  // namespace qv
