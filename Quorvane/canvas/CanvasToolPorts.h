// Which tool kinds show MIDI ports on the canvas. Loading a saved node and
// adding a new one both derive a node's port flags from these two sets.
#pragma once

#include "Quorvane/engine/ToolType.h"

namespace qv {

// False for midiIn, keyboard, keyboardInput, hid, constant, manipulator, logic and notes.
bool toolHasMIDIInput(ToolType type);
// False for constant, manipulator, logic, midiOut and notes.
bool toolHasMIDIOutput(ToolType type);

}  // namespace qv
