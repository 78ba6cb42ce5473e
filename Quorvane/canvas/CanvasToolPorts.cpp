/*
 * Each switch names the kinds without that port; constant, manipulator, logic and notes are in
 * both, so they show no MIDI port at all.
 */
#include "Quorvane/canvas/CanvasToolPorts.h"

namespace qv {

bool toolHasMIDIInput(ToolType type) {
    switch (type) {
        case ToolType::midiIn:
        case ToolType::keyboard:
        case ToolType::keyboardInput:
        case ToolType::hid:
        case ToolType::constant:
        case ToolType::manipulator:
        case ToolType::logic:
        case ToolType::notes:
            return false;
        // A kind not listed above gets the port, including one added to the enum later.
        default:
            return true;
    }
}

bool toolHasMIDIOutput(ToolType type) {
    switch (type) {
        case ToolType::constant:
        case ToolType::manipulator:
        case ToolType::logic:
        case ToolType::midiOut:
        case ToolType::notes:
            return false;
        default:
            return true;
    }
}

}  // namespace qv
