/*
 * Turns a live canvas node into a plain value for undo and compares such values. Configuration
 * bytes that match an earlier snapshot's are shared by pointer, so comparing two snapshots of an
 * unchanged node can stop at the pointer test.
 */
#include "Quorvane/canvas/CanvasNodeSnapshot.h"

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

bool sameConfigData(const SharedConfigData& a, const SharedConfigData& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

// Built on first use, so default member initialisers can call it at any time during start-up.
const MIDILearnBindingSnapshot& noMIDILearnBindings() {
    static const MIDILearnBindingSnapshot empty = std::make_shared<const MIDILearnBindingMap>();
    return empty;
}

CanvasNodeSnapshot CanvasNodeSnapshot::of(const CanvasNode& node, const SharedConfigData& previous) {
    CanvasNodeSnapshot s;
    s.id = node.id();
    s.toolType = node.toolType();
    s.name = node.name();
    s.isEnabled = node.isEnabled();
    s.position = node.position();
    s.size = node.size();
    if (const auto& processor = node.processor()) {
        if (auto bytes = processor->exportConfig()) {
            // Compared by content, since the export has just produced its own bytes.
            if (previous && *previous == *bytes)
                s.configData = previous;
            else
                s.configData = std::make_shared<const ConfigData>(std::move(*bytes));
        }
    }
    // Without an entry the shared empty map stays in place; operator== dereferences both maps
    // unchecked, so null must never get in.
    if (auto bindings = midiLearnBindingsForNode(node.id())) s.ccBindings = std::move(bindings);
    return s;
}

bool CanvasNodeSnapshot::operator==(const CanvasNodeSnapshot& o) const {
    return id == o.id && toolType == o.toolType && name == o.name && isEnabled == o.isEnabled &&
           position == o.position && size == o.size && sameConfigData(configData, o.configData) &&
           *ccBindings == *o.ccBindings;
}

}  // namespace qv
