// TriggerPort: a named trigger input of a tool, fired by MIDI learn.
#pragma once

#include <string>

#include "Quorvane/midi/MIDILearnBinding.h"

namespace qv {

struct TriggerPort {
    std::string id;     // unique within its tool
    std::string label;  // caption shown in menus
    // Mode a new binding to this port starts with: momentary for one-shot
    // actions, toggle for on/off actions.
    MIDILearnTriggerMode defaultMode = MIDILearnTriggerMode::momentary;

    bool operator==(const TriggerPort&) const = default;
};

}  // namespace qv
