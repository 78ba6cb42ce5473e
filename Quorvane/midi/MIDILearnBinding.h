// The MIDI-learn binding records: one controller number tied to one port of a
// studio node (a value port, a trigger port or the node's "isEnabled" state),
// with the value range and the way a control change acts on the port.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/UUID.h"

namespace qv {

// How a control change acts on a bound port. The raw texts are stored in
// documents and must not change.
enum class MIDILearnTriggerMode : std::uint8_t {
    continuous,  // the port takes the controller value mapped into the range
    momentary,   // fires once when the value rises to 64 or more from below 64
    toggle,      // fires once at every change of the value
};

std::string_view rawValue(MIDILearnTriggerMode mode);
// Exact, case-sensitive match of a raw text; none otherwise.
std::optional<MIDILearnTriggerMode> midiLearnTriggerModeFromRawValue(std::string_view text);

// The live binding, as the engine reads it for every control change.
struct MIDILearnBinding {
    std::uint8_t ccNumber = 0;  // controller number, 0 to 127
    std::string portID;         // port of the node's tool, or "isEnabled"
    double rangeLow = 0.0;      // port value for controller value 0
    double rangeHigh = 1.0;     // port value for controller value 127
    MIDILearnTriggerMode triggerMode = MIDILearnTriggerMode::continuous;

    bool operator==(const MIDILearnBinding&) const = default;
};

struct CCBinding;
// One node's saved bindings keyed by port id, and those of every node.
using CCBindingMap = std::map<std::string, CCBinding, std::less<>>;
using AllCCBindings = std::unordered_map<UUID, CCBindingMap>;

// The saved form of a binding, as documents and studio templates carry it.
struct CCBinding {
    using TriggerMode = MIDILearnTriggerMode;

    std::uint8_t ccNumber = 0;
    std::string portID;
    double rangeLow = 0.0;
    double rangeHigh = 1.0;
    TriggerMode triggerMode = TriggerMode::continuous;

    bool operator==(const CCBinding&) const = default;

    static CCBinding from(const MIDILearnBinding& b) {
        return {b.ccNumber, b.portID, b.rangeLow, b.rangeHigh, b.triggerMode};
    }
    MIDILearnBinding toMIDILearnBinding() const { return {ccNumber, portID, rangeLow, rangeHigh, triggerMode}; }

    // The process-wide store through which studio templates hand bindings to
    // the builder of a new studio. Callers copy it, change the copy and hand
    // it back; setStore then posts kCCBindingStoreDidChange with no object.
    static AllCCBindings store();
    static void setStore(AllCCBindings store);
};

inline constexpr std::string_view kCCBindingStoreDidChange = "CCBinding.storeDidChange";

// The port id that stands for the node's on/off state.
inline constexpr std::string_view kMIDILearnEnabledPortID = "isEnabled";

}  // namespace qv
