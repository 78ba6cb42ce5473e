// What a MIDI-learn decoration is for: one port of one node, its display
// name, the range a learned controller maps onto, the trigger mode a new
// binding gets, and where the decoration's dot sits.
#pragma once

#include <functional>
#include <string>

#include "Quorvane/midi/MIDILearnBinding.h"
#include "platform/base/UUID.h"

namespace qv {

// Which geometry the dot uses; the order is fixed.
enum class MIDILearnDotPlacement { picker, stepper, checkbox, knob, toggle, button };

// Horizontal offset of the dot from the right edge of its anchor rectangle.
constexpr double midiLearnDotOffset(MIDILearnDotPlacement placement) {
    return placement == MIDILearnDotPlacement::stepper || placement == MIDILearnDotPlacement::checkbox ? 4.0 : -2.0;
}

struct MIDILearnRange {
    double lower = 0;
    double upper = 1;
    bool operator==(const MIDILearnRange&) const = default;
};

struct MIDILearnDescriptor {
    UUID nodeID;
    std::string portID;
    std::string displayName;
    MIDILearnRange range;
    MIDILearnTriggerMode defaultTriggerMode = MIDILearnTriggerMode::continuous;
    MIDILearnDotPlacement placement = MIDILearnDotPlacement::picker;
    std::function<void()> clearLiveValue;  // after the user removes the binding; may be empty

    // Upper-case UUID text, ":", the port id: what the coordinator compares.
    std::string learnIdentifier() const { return nodeID.string() + ":" + portID; }
};

}  // namespace qv
