// CanvasNodeSnapshot: one canvas node as undo keeps it, enough to re-create
// the node under its own id after it was deleted. A plain value that holds
// no live object. Its configuration bytes and bindings are shared and never
// changed, so the many snapshots a long history keeps of an unchanged node
// point at one copy.
#pragma once

#include <memory>
#include <string>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/base/UUID.h"

namespace qv {

class CanvasNode;

// A processor's exported configuration; null when there is none.
using SharedConfigData = std::shared_ptr<const ConfigData>;

// Both absent, or both present with the same bytes (two empty ones are equal).
bool sameConfigData(const SharedConfigData& a, const SharedConfigData& b);
// The shared empty binding map.
const MIDILearnBindingSnapshot& noMIDILearnBindings();

struct CanvasNodeSnapshot {
    UUID id;  // a node re-created from the snapshot gets it back
    ToolType toolType = ToolType::midiIn;
    std::string name;
    bool isEnabled = true;  // the canvas node's own flag, not its processor's
    CanvasPoint position;
    CanvasSize size;
    SharedConfigData configData;                                  // null: no processor, or its export failed
    MIDILearnBindingSnapshot ccBindings = noMIDILearnBindings();  // never null

    // The node as it is now, with its processor's configuration (exported
    // without live display values) and its entry of the binding store. When
    // the export equals `previous` (an earlier snapshot's bytes of the same
    // node), those bytes are shared instead of kept twice.
    static CanvasNodeSnapshot of(const CanvasNode& node, const SharedConfigData& previous = nullptr);

    // Compares bytes and bindings by value.
    bool operator==(const CanvasNodeSnapshot& other) const;
};

}  // namespace qv
